#pragma once
// The compiled entry points of one described record: what the codec
// (codec.h) does with a record as a whole. Every use of a record (binding a
// body, answering, caching a copy, a record nested in another) goes through
// them, so a record's header can declare them compiled elsewhere,
//
//   extern template struct codec::Record<pg::RiskLevel>;
//
// and the file that owns the record compiles them once, with codec.h:
//
//   template struct codec::Record<pg::RiskLevel>;
//
// A file that binds or answers the record then compiles calls, not the
// record's tree of members. A record without these lines is compiled where
// it is used, as any template. This header is light on purpose: record
// headers include it, and it names Boost.JSON only by declaration.
#include <boost/json/fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace codec {

namespace detail {
struct Err;
}  // namespace detail

// A required member left at its zero value: its path ("LoginReq.usercode",
// "Bill.rows[2].qty") and its name.
struct MissingField {
    std::string path;
    std::string_view name;
};

template <class T>
struct Record {
    // Decodes a JSON object into the record (see codec.h for the rules).
    static bool Decode(const boost::json::value& v, T& out, detail::Err& err);
    // Appends the record's compact JSON text.
    static void Append(std::string& out, const T& v);
    // The record as a JSON object.
    static boost::json::value ToValue(const T& v);
    // Whether every member holds its zero value.
    static bool IsZero(const T& v);
    // Notes every required member at its zero value, nested records included;
    // `path` names the record itself.
    static void CheckRequired(const T& v, const std::string& path, std::vector<MissingField>& out);
};

}  // namespace codec
