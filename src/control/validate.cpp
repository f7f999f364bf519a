/*
 * Holds the message language in an atomic, builds required-field messages in it, and turns codec's
 * missing-field list into path-to-message maps, taking a type's short name from the compiler's
 * spelling of a function.
 */
#include "control/validate.h"

#include <atomic>

namespace control {
namespace {

enum class Lang { zh, en };

// Set once at start-up, read by every request afterwards.
std::atomic<Lang> gLang{Lang::zh};

}  // namespace

std::string InitTrans(std::string_view locale) {
    // Only ASCII letters are lowered, so "EN" matches; an unknown locale leaves the language as it
    // was.
    std::string lower(locale);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "zh") {
        gLang = Lang::zh;
    } else if (lower == "en") {
        gLang = Lang::en;
    } else {
        return "no validation messages for locale \"" + std::string(locale) + "\"";
    }
    return "";
}

std::string RequiredMessage(std::string_view field) {
    if (gLang.load() == Lang::en) return std::string(field) + " is a required field";
    return std::string(field) + "为必填字段";
}

FieldErrors removeTopStruct(const FieldErrors& fields) {
    FieldErrors out;
    for (const auto& [key, msg] : fields) {
        const auto dot = key.find('.');
        // For example "Bill.rows[2].qty" becomes "rows[2].qty"; if two keys shorten alike, the
        // later in key order overwrites the earlier.
        out[dot == std::string::npos ? key : key.substr(dot + 1)] = msg;
    }
    return out;
}

namespace detail {

FieldErrors Messages(const std::vector<codec::MissingField>& missing) {
    FieldErrors out;
    // emplace keeps the first message when two missing fields share a path.
    for (const auto& m : missing) out.emplace(m.path, RequiredMessage(m.name));
    return out;
}

// GCC/Clang spell it "... [with T = ns::Outer::Name; ...]".
std::string_view ShortTypeName(std::string_view pretty) {
    auto start = pretty.find("T = ");
    if (start == std::string_view::npos) return "Struct";
    start += 4;
    auto end = pretty.find_first_of(";]", start);
    std::string_view name = pretty.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Drop qualifiers before the last "::" that is outside template arguments.
    int depth = 0;
    size_t cut = 0;
    // Counting angle brackets skips "::" inside template arguments: "ns::Outer::Name" gives
    // "Name", "std::vector<ns::X>" gives "vector<ns::X>".
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>') --depth;
        else if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') cut = i + 2;
    }
    name = name.substr(cut);
    return name.empty() ? "Struct" : name;
}

}  // namespace detail
}  // namespace control
