/*
 * Parses PostgreSQL's text form of a column value into bool, integer, double and JSON members for
 * the row reader. Each parser returns "" on success, or an error that quotes at most 32 characters
 * of the input. ThrowColumn turns such an error into a pqxx::conversion_error that names the
 * column.
 */
#include "dao/pg/core/rowreader.h"

#include <charconv>
#include <cmath>

namespace pg::detail {

std::string ParseBool(std::string_view s, bool& out) {
    // PostgreSQL writes t/f; the other spellings are what it accepts as input.
    static const std::string_view yes[] = {"t", "true", "y", "yes", "on", "1"};
    static const std::string_view no[] = {"f", "false", "n", "no", "off", "0"};
    // Matching ignores case, so "TRUE" and "On" pass, but nothing is trimmed: " t" fails.
    for (auto w : yes)
        if (codec::EqualFold(s, w)) {
            out = true;
            return "";
        }
    for (auto w : no)
        if (codec::EqualFold(s, w)) {
            out = false;
            return "";
        }
    return "invalid boolean \"" + std::string(s.substr(0, 32)) + "\"";
}

std::string ParseInt(std::string_view s, int64_t& out) {
    if (!codec::ParseInt64Text(s, out)) return "invalid integer \"" + std::string(s.substr(0, 32)) + "\"";
    return "";
}

std::string ParseUInt(std::string_view s, uint64_t& out) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text that is empty, carries trailing characters ("12a"), has a minus sign or overflows 64
    // bits is rejected.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size())
        return "invalid integer \"" + std::string(s.substr(0, 32)) + "\"";
    out = v;
    return "";
}

std::string ParseDouble(std::string_view s, double& out) {
    double v = 0;
    // The whole text must parse: "1.5e3" gives 1500, "1.5x" fails.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size())
        return "invalid number \"" + std::string(s.substr(0, 32)) + "\"";
    out = v;
    return "";
}

std::string ParseJson(std::string_view s, boost::json::value& out) {
    boost::system::error_code ec;
    // The error code form reports bad JSON as text instead of throwing.
    auto v = boost::json::parse(boost::json::string_view(s.data(), s.size()), ec);
    if (ec) return "invalid JSON: " + ec.message();
    out = std::move(v);
    return "";
}

void ThrowColumn(const pqxx::field& f, const std::string& err) {
    // For example: column ts: invalid number "abc".
    throw pqxx::conversion_error("column " + std::string(f.name()) + ": " + err);
}

}  // namespace pg::detail
