#include "dao/pg/core/filter.h"
#include "pkg/codec/codec.h"

#include <algorithm>
#include <charconv>

namespace pg {

namespace {

struct OpInfo {
    std::string_view text;
    bool stringOnly;  // the contain tests
    bool operand;     // false for the null tests
};

// Indexed by FilterOp.
constexpr OpInfo kOps[] = {
    {"=", false, true},         {"!=", false, true},        {"<", false, true},
    {">", false, true},         {"<=", false, true},        {">=", false, true},
    {"ilike", true, true},      {"not ilike", true, true},  {"is null", false, false},
    {"is not null", false, false},
};

const OpInfo& Info(FilterOp op) { return kOps[static_cast<size_t>(op)]; }

// The cast that fixes a placeholder's type by the field's kind. A string
// placeholder takes its column's type, so text columns compare as text and a
// date-time column parses the digits itself.
std::string_view Cast(FieldKind k) {
    switch (k) {
        case FieldKind::Int:
        case FieldKind::Object: return "::bigint";
        case FieldKind::Number: return "::numeric";
        case FieldKind::String: break;
    }
    return "";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Token {
    std::string_view text;  // a quoted token without its quotes
    bool quoted = false;
};

// Splits at runs of blanks. A token that opens with a single quote runs to
// the next single quote followed by a blank or the end of the text (the
// client does not escape quotes inside a value). "" or why it fails.
std::string Tokenize(std::string_view s, std::vector<Token>& out) {
    size_t i = 0;
    const size_t n = s.size();
    while (true) {
        while (i < n && IsBlank(s[i])) ++i;
        if (i == n) return "";
        if (s[i] == '\'') {
            size_t j = i + 1;
            while (true) {
                j = s.find('\'', j);
                if (j == std::string_view::npos) return "unterminated quoted value";
                if (j + 1 == n || IsBlank(s[j + 1])) break;
                ++j;
            }
            out.push_back({s.substr(i + 1, j - i - 1), true});
            i = j + 1;
        } else {
            size_t j = i;
            while (j < n && !IsBlank(s[j])) ++j;
            out.push_back({s.substr(i, j - i), false});
            i = j;
        }
    }
}

bool IsWord(const Token& t, std::string_view w) { return !t.quoted && t.text == w; }
bool IsLogic(const Token& t) { return IsWord(t, "and") || IsWord(t, "or"); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters of UTF-8 text: every byte but the continuation bytes.
size_t Characters(std::string_view s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A signed decimal integer within 64 bits, in canonical form.
bool ReadInt(std::string_view s, std::string& out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), IsDigit)) return false;
    // Parse the digits with the sign so that the lowest value fits too.
    std::string digits = neg ? "-" : "";
    digits.append(s);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size()) return false;
    out = std::to_string(v);
    return true;
}

// A decimal number: optional sign, digits with an optional fraction.
bool ReadNumber(std::string_view s, std::string& out) {
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    const size_t dot = body.find('.');
    const std::string_view whole = body.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : body.substr(dot + 1);
    if (whole.empty() && frac.empty()) return false;
    if (!std::all_of(whole.begin(), whole.end(), IsDigit) || !std::all_of(frac.begin(), frac.end(), IsDigit))
        return false;
    out.assign(s);
    return true;
}

const Field* Find(FieldSet fields, std::string_view name) {
    for (const Field& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// Reads the operator at tokens[i], advancing i past it.
bool ReadOp(const std::vector<Token>& t, size_t& i, FilterOp& op) {
    auto at = [&](size_t k, std::string_view w) { return k < t.size() && IsWord(t[k], w); };
    for (size_t k = 0; k < static_cast<size_t>(FilterOp::ILike) + 1; ++k) {
        if (at(i, kOps[k].text)) {
            op = static_cast<FilterOp>(k);
            ++i;
            return true;
        }
    }
    if (at(i, "not") && at(i + 1, "ilike")) {
        op = FilterOp::NotILike;
        i += 2;
        return true;
    }
    if (at(i, "is") && at(i + 1, "null")) {
        op = FilterOp::IsNull;
        i += 2;
        return true;
    }
    if (at(i, "is") && at(i + 1, "not") && at(i + 2, "null")) {
        op = FilterOp::IsNotNull;
        i += 3;
        return true;
    }
    return false;
}

}  // namespace

std::string Condition::Sql(int first) const {
    std::string out;
    out.reserve(terms_.size() * 32);
    int n = first;
    for (size_t i = 0; i < terms_.size(); ++i) {
        const Term& t = terms_[i];
        if (i > 0) out += t.orBefore ? " or " : " and ";
        out.append(t.field).append(" ").append(Info(t.op).text);
        if (Info(t.op).operand) out.append(" $").append(std::to_string(n++)).append(Cast(t.kind));
    }
    return out;
}

void Condition::Add(const Field& field, FilterOp op, std::string value, bool orBefore) {
    terms_.push_back({orBefore && !terms_.empty(), op, field.kind, field.name});
    if (Info(op).operand) params_.push_back(std::move(value));
}

namespace {

std::string ReadTerms(std::string_view text, FieldSet fields, Condition& out) {
    std::vector<Token> t;
    if (auto e = Tokenize(text, t); !e.empty()) return e;

    size_t i = 0;
    bool orBefore = false;
    std::string value;
    size_t contains = 0;
    while (i < t.size()) {
        if (!out.Empty()) {
            if (!IsLogic(t[i])) return "expected and/or at \"" + std::string(t[i].text) + "\"";
            orBefore = t[i].text == "or";
            if (++i == t.size()) return "condition ends after a logic word";
        }
        if (out.TermCount() == kMaxConditionTerms)
            return "more than " + std::to_string(kMaxConditionTerms) + " terms";
        const Token& name = t[i++];
        const Field* f = name.quoted ? nullptr : Find(fields, name.text);
        if (!f) return "unknown field \"" + std::string(name.text) + "\"";

        FilterOp op{};
        if (!ReadOp(t, i, op)) return "no comparison after " + std::string(f->name);
        const OpInfo& info = Info(op);
        if (info.stringOnly && f->kind != FieldKind::String)
            return std::string(info.text) + " does not apply to " + std::string(f->name);
        if (info.stringOnly && ++contains > kMaxContainTests)
            return "more than " + std::to_string(kMaxContainTests) + " contain tests";

        value.clear();
        if (info.operand) {
            if (i == t.size()) return "no value after " + std::string(f->name) + " " + std::string(info.text);
            const Token& v = t[i++];
            bool fits = false;
            switch (f->kind) {
                case FieldKind::String:
                    fits = v.quoted;
                    if (fits) value.assign(v.text);
                    break;
                case FieldKind::Int:
                case FieldKind::Object: fits = !v.quoted && ReadInt(v.text, value); break;
                case FieldKind::Number: fits = !v.quoted && ReadNumber(v.text, value); break;
            }
            if (!fits) return "value does not fit " + std::string(f->name);
            if (info.stringOnly && Characters(value) > kMaxContainChars)
                return "contain test longer than " + std::to_string(kMaxContainChars) + " characters";
        } else if (i < t.size() && !IsLogic(t[i])) {
            ++i;  // the empty value the client still writes after a null test
        }
        out.Add(*f, op, std::move(value), orBefore);
    }
    return "";
}

}  // namespace

std::string ReadCondition(std::string_view text, FieldSet fields, Condition& out) {
    out = Condition{};
    if (text.size() > kMaxConditionBytes) return "longer than " + std::to_string(kMaxConditionBytes) + " bytes";
    // Built aside: a refused text leaves `out` empty.
    Condition cond;
    if (auto e = ReadTerms(text, fields, cond); !e.empty()) return e;
    out = std::move(cond);
    return "";
}


std::string JoinCondition(std::string_view base, const Condition& cond, int baseParams) {
    std::string out(base);
    if (!cond.Empty()) out.append(" and (").append(cond.Sql(baseParams + 1)).append(")");
    return out;
}

PageServed ServePage(int32_t page, int32_t perpage, int64_t count) {
    PageServed p;
    if (perpage < 1) return p;
    int64_t want = page < 0 ? 0 : page;
    if (count < perpage) {
        want = 0;
    } else {
        const int64_t pages = (count + perpage - 1) / perpage;
        if (pages < want + 1) want = pages - 1;
    }
    p.page = static_cast<int32_t>(want);
    p.offset = want * static_cast<int64_t>(perpage);
    return p;
}

}  // namespace pg

// The codec of the records of filter.h.
template struct codec::Record<pg::QueryParams>;
template struct codec::Record<pg::PagingQueryParams>;
