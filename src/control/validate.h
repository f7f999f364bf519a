#pragma once
// Request validation: a bound record's `required` rule (see codec.h for how
// a record names its required members and what counts as zero), answered
// with one message per failing field in the chosen language.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/codec/codec.h"

namespace control {

// Path of a failing field ("LoginReq.usercode", "Bill.rows[2].qty") -> message.
using FieldErrors = std::map<std::string, std::string>;

// Chooses the language of the messages: "zh" (the default) or "en", any case.
// Returns "" or an error naming the locale.
std::string InitTrans(std::string_view locale);

// The message for a missing required field, in the chosen language:
// "usercode为必填字段" / "usercode is a required field".
std::string RequiredMessage(std::string_view field);

// Drops the record's type name from every key: the part up to and including
// the first "." goes; a key without "." stays whole.
FieldErrors removeTopStruct(const FieldErrors& fields);

namespace detail {

// The unqualified name of a type, from the compiler's own spelling.
std::string_view ShortTypeName(std::string_view pretty);

template <class T>
std::string_view TypeName() {
    return ShortTypeName(__PRETTY_FUNCTION__);
}

// The messages of the missing fields, keyed by their paths.
FieldErrors Messages(const std::vector<codec::MissingField>& missing);

}  // namespace detail

// All rule failures of a record, keyed by full path; empty when it is valid.
template <class T>
FieldErrors Validate(const T& v) {
    std::vector<codec::MissingField> missing;
    codec::Record<T>::CheckRequired(v, std::string(detail::TypeName<T>()), missing);
    return detail::Messages(missing);
}

}  // namespace control
