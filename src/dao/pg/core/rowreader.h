#pragma once
// Maps result columns to the members of a described record by name, without
// regard to case (an exact spelling wins). Columns without a member are
// ignored; members without a column keep their value; SQL NULL gives the
// member its zero value. Alias a column whose name differs from the member
// ("create_time as createdate"); a dotted alias reaches into a nested record
// ("createuserid as \"createuser.id\""); a codec::Shared link takes its id
// alone ("udf1 as \"udf1.id\"").
//
// Column values are read from PostgreSQL's text form into: bool, integers of
// any width (smallint/int/bigint), double/float (also numeric), std::string
// (text/varchar/anything), codec::Timestamp (timestamptz/timestamp/date),
// codec::Int64Text, boost::json::value (json/jsonb) and std::optional of these.
// Members of other types (records, lists) take no column of their own name.
//
// Timestamp and Int64Text can also be passed as statement parameters as they are.
//
// A value that does not fit its member (text into an integer, 70000 into a
// smallint) throws pqxx::conversion_error naming the column, so the data
// layer's catch of database errors covers it.
#include <functional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/pg/core/rows.h"
#include "pkg/codec/codec.h"

namespace pg {
namespace detail {

template <class T>
constexpr bool IsColumnValue() {
    using namespace codec::detail;
    if constexpr (IsOptional<T>::value)
        return IsColumnValue<typename T::value_type>();
    else
        return std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, codec::Timestamp> ||
               std::is_same_v<T, codec::Int64Text> || std::is_same_v<T, boost::json::value>;
}

// Each returns "" or an error text.
std::string ParseBool(std::string_view s, bool& out);
std::string ParseInt(std::string_view s, int64_t& out);
std::string ParseUInt(std::string_view s, uint64_t& out);
std::string ParseDouble(std::string_view s, double& out);
std::string ParseJson(std::string_view s, boost::json::value& out);

template <class T>
std::string readText(std::string_view s, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        return ParseBool(s, out);
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>) {
            int64_t n = 0;
            if (auto e = ParseInt(s, n); !e.empty()) return e;
            if (!std::in_range<T>(n)) return "value " + std::string(s) + " out of range";
            out = static_cast<T>(n);
        } else {
            uint64_t n = 0;
            if (auto e = ParseUInt(s, n); !e.empty()) return e;
            if (!std::in_range<T>(n)) return "value " + std::string(s) + " out of range";
            out = static_cast<T>(n);
        }
        return "";
    } else if constexpr (std::is_floating_point_v<T>) {
        double d = 0;
        if (auto e = ParseDouble(s, d); !e.empty()) return e;
        out = static_cast<T>(d);
        return "";
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.assign(s.data(), s.size());
        return "";
    } else if constexpr (std::is_same_v<T, codec::Timestamp>) {
        return codec::Timestamp::Parse(s, out);
    } else if constexpr (std::is_same_v<T, codec::Int64Text>) {
        return ParseInt(s, out.value);
    } else if constexpr (std::is_same_v<T, boost::json::value>) {
        return ParseJson(s, out);
    } else if constexpr (codec::detail::IsOptional<T>::value) {
        typename T::value_type v{};
        if (auto e = readText(s, v); !e.empty()) return e;
        out = std::move(v);
        return "";
    } else {
        static_assert(codec::detail::kUnsupported<T>, "row reader: member type not supported");
        return "";
    }
}

[[noreturn]] void ThrowColumn(const pqxx::field& f, const std::string& err);

template <class T>
void readField(const pqxx::field& f, T& out) {
    if (f.is_null()) {
        out = T{};
        return;
    }
    if (auto e = readText(std::string_view(f.c_str(), f.size()), out); !e.empty()) ThrowColumn(f, e);
}

template <class T>
using Setter = typename RowReader<T>::Setter;

}  // namespace detail

template <class T>
typename RowReader<T>::Setter RowReader<T>::Resolve(std::string_view column) {
    using namespace codec::detail;
    using detail::IsColumnValue;
    using detail::readField;
    const auto dot = column.find('.');
    const std::string_view head = column.substr(0, dot);
    const std::string_view rest = dot == std::string_view::npos ? std::string_view{} : column.substr(dot + 1);
    Setter out;
    bool matched = false;
    auto pass = [&](bool exact) {
        boost::mp11::mp_for_each<Members<T>>([&](auto D) {
            if (matched || (exact ? head != D.name : !codec::EqualFold(head, D.name))) return;
            matched = true;
            using Desc = decltype(D);
            using M = std::remove_cvref_t<decltype(std::declval<T&>().*Desc::pointer)>;
            // Plain setters go in as function pointers: one wrapper per
            // record instead of one per member.
            if (dot == std::string_view::npos) {
                if constexpr (IsColumnValue<M>())
                    out = +[](T& t, const pqxx::field& f) { readField(f, t.*Desc::pointer); };
            } else if constexpr (IsDescribed<M>) {
                if (auto inner = RowReader<M>::Resolve(rest))
                    out = [inner = std::move(inner)](T& t, const pqxx::field& f) { inner(t.*Desc::pointer, f); };
            } else if constexpr (IsShared<M>::value) {
                // A shared link takes its id only; a fill reads the rest.
                if (rest == "id") out = +[](T& t, const pqxx::field& f) { readField(f, (t.*Desc::pointer).id); };
            }
        });
    };
    pass(true);
    if (!matched) pass(false);
    return out;
}

namespace detail {

template <class T>
using Plan = std::vector<std::pair<pqxx::row::size_type, Setter<T>>>;

// One field moved along the row, columns in ascending order: a field made
// afresh for each column (row[col]) copies the result's shared handle.
template <class T>
void apply(const Plan<T>& plan, const pqxx::row& row, T& out) {
    auto f = row.begin();
    pqxx::row::size_type at = 0;
    for (const auto& [col, set] : plan) {
        f += static_cast<pqxx::row::difference_type>(col - at);
        at = col;
        set(out, *f.operator->());
    }
}

}  // namespace detail

template <class T>
void ReadRow(const pqxx::row& row, T& out) {
    detail::Plan<T> plan;
    for (pqxx::row::size_type i = 0; i < row.size(); ++i)
        if (auto set = RowReader<T>::Resolve(row[i].name())) plan.emplace_back(i, std::move(set));
    detail::apply(plan, row, out);
}

template <class T>
std::vector<T> ReadRows(const pqxx::result& result) {
    detail::Plan<T> plan;
    for (pqxx::row::size_type i = 0; i < result.columns(); ++i)
        if (auto set = RowReader<T>::Resolve(result.column_name(i))) plan.emplace_back(i, std::move(set));
    std::vector<T> out;
    out.reserve(result.size());
    // Read in place: records that embed people and linked records are costly to move.
    for (const auto& row : result) detail::apply(plan, row, out.emplace_back());
    return out;
}

}  // namespace pg

// Statement parameters: a Timestamp goes as text PostgreSQL takes for
// timestamptz, an Int64Text as its number.
namespace pqxx {

template <>
struct string_traits<codec::Timestamp> {
    static constexpr const char* name() noexcept { return "codec::Timestamp"; }
    static constexpr bool has_null() noexcept { return false; }
    static bool is_null(const codec::Timestamp&) { return false; }
    [[noreturn]] static codec::Timestamp null() { internal::throw_null_conversion(name()); }
    static void from_string(const char s[], codec::Timestamp& out) {
        if (auto e = codec::Timestamp::Parse(s, out); !e.empty()) throw conversion_error(e);
    }
    static std::string to_string(const codec::Timestamp& t) { return t.PGText(); }
};

template <>
struct string_traits<codec::Int64Text> {
    static constexpr const char* name() noexcept { return "codec::Int64Text"; }
    static constexpr bool has_null() noexcept { return false; }
    static bool is_null(const codec::Int64Text&) { return false; }
    [[noreturn]] static codec::Int64Text null() { internal::throw_null_conversion(name()); }
    static void from_string(const char s[], codec::Int64Text& out) {
        if (!codec::ParseInt64Text(s, out.value)) throw conversion_error("invalid integer text");
    }
    static std::string to_string(const codec::Int64Text& v) { return std::to_string(v.value); }
};

}  // namespace pqxx
