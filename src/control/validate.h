#pragma once
// Request validation. A record names the members that carry the `required`
// rule in a static list of their JSON names:
//
//   struct LoginReq {
//       std::string usercode;
//       std::string password;
//       static constexpr std::string_view Required[] = {"usercode", "password"};
//   };
//   BOOST_DESCRIBE_STRUCT(LoginReq, (), (usercode, password))
//
// A required member fails when it holds its zero value: 0, "", false, an empty
// list, map or optional, the zero time, JSON null, or a nested record whose
// members are all zero. Nested records, optional records and lists of records
// are checked with their own rules.
#include <map>
#include <string>
#include <string_view>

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

template <class T>
bool IsRequired(std::string_view name) {
    if constexpr (requires { std::size(T::Required); }) {
        for (std::string_view r : T::Required)
            if (r == name) return true;
    }
    return false;
}

template <class T>
bool IsZero(const T& v) {
    using namespace codec::detail;
    if constexpr (std::is_same_v<T, bool>) {
        return !v;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return v == 0;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return v.empty();
    } else if constexpr (std::is_same_v<T, codec::Timestamp>) {
        return v.IsZero();
    } else if constexpr (std::is_same_v<T, codec::Int64Text>) {
        return v.value == 0;
    } else if constexpr (std::is_same_v<T, boost::json::value>) {
        switch (v.kind()) {
            case boost::json::kind::null: return true;
            case boost::json::kind::bool_: return !v.get_bool();
            case boost::json::kind::int64: return v.get_int64() == 0;
            case boost::json::kind::uint64: return v.get_uint64() == 0;
            case boost::json::kind::double_: return v.get_double() == 0;
            case boost::json::kind::string: return v.get_string().empty();
            case boost::json::kind::array: return v.get_array().empty();
            case boost::json::kind::object: return v.get_object().empty();
        }
        return false;
    } else if constexpr (IsOptional<T>::value) {
        return !v.has_value();
    } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
        return v.empty();
    } else if constexpr (IsDescribed<T>) {
        bool zero = true;
        boost::mp11::mp_for_each<Members<T>>([&](auto D) { zero = zero && IsZero(v.*D.pointer); });
        return zero;
    } else if constexpr (IsShared<T>::value) {
        return v.id == 0 && IsZero(v.get());
    } else {
        static_assert(kUnsupported<T>, "validate: member type not supported");
        return false;
    }
}

template <class T>
void check(const T& v, const std::string& path, FieldErrors& out);

// Descends into members that hold records of their own.
template <class T>
void dive(const T& v, const std::string& path, FieldErrors& out) {
    using namespace codec::detail;
    if constexpr (IsDescribed<T>) {
        check(v, path, out);
    } else if constexpr (IsShared<T>::value) {
        if (v.filled()) check(v.get(), path, out);
    } else if constexpr (IsOptional<T>::value) {
        if (v) dive(*v, path, out);
    } else if constexpr (IsVector<T>::value) {
        if constexpr (IsDescribed<typename T::value_type> || IsOptional<typename T::value_type>::value ||
                      IsVector<typename T::value_type>::value) {
            for (size_t i = 0; i < v.size(); ++i) dive(v[i], path + "[" + std::to_string(i) + "]", out);
        }
    }
}

template <class T>
void check(const T& v, const std::string& path, FieldErrors& out) {
    boost::mp11::mp_for_each<codec::detail::Members<T>>([&](auto D) {
        const auto& m = v.*D.pointer;
        std::string sub = path + "." + D.name;
        if (IsRequired<T>(D.name) && IsZero(m)) {
            out.emplace(std::move(sub), RequiredMessage(D.name));
            return;
        }
        dive(m, sub, out);
    });
}

}  // namespace detail

// All rule failures of a record, keyed by full path; empty when it is valid.
template <class T>
FieldErrors Validate(const T& v) {
    FieldErrors out;
    detail::check(v, std::string(detail::TypeName<T>()), out);
    return out;
}

}  // namespace control
