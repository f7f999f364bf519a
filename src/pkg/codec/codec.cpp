/*
 * Writes boost::json values as compact text and holds the out-of-line helpers of the template
 * codec in the header. write walks a value recursively: strings go through an escape scan that
 * passes eight bytes at a time, and doubles are written in their shortest round-trip form; the
 * detail::Write* wrappers expose these to the header's Append. ParseObject screens a request body
 * before it is decoded, and Err builds the failing member's path as decoding unwinds. Splicer
 * keeps a per-thread chain of active splicers, and SplicedText replays its text with the noted
 * pieces placed back at their offsets.
 */
#include "pkg/codec/codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace codec {
namespace {

// Whether any of the eight bytes of `w` is a control character, a quote or a
// backslash: the bytes a JSON string must escape. Bytes from 0x80 up (UTF-8)
// never count.
bool needsEscape(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    // Sets a byte's high bit when that byte is zero; a borrow can also mark the byte above a true
    // zero, which changes nothing since a real hit is already present.
    auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    // Subtracting 0x20 wraps each byte below 0x20 to a value with the high bit set, e.g. 0x0A
    // becomes 0xEA; `& ~w` keeps only bytes under 0x80.
    const uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
    // XOR with a repeated quote or backslash turns exactly those bytes into zero for zeroByte to
    // find.
    return (below20 | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\'))) != 0;
}

void writeString(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;  // start of the pending stretch that needs no escape
    for (size_t i = 0; i < s.size(); ++i) {
        // Most text needs no escape: pass it eight bytes at a time.
        while (i + 8 <= s.size()) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // Falls through to the byte-by-byte check starting at i.
            if (needsEscape(w)) break;
            i += 8;
        }
        // The eight-byte strides reached the end; the append after the loop flushes the pending
        // run.
        if (i >= s.size()) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A plain byte stays in the pending run and is copied later in one append.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void writeDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {  // JSON has no spelling for these
        out += "null";
        return;
    }
    char buf[64];
    const double a = std::fabs(d);
    // Plain notation for 0 and magnitudes in [1e-6, 1e21), scientific otherwise; to_chars without
    // a precision gives the shortest text that reads back to the same double, e.g. 1.5 gives "1.5"
    // and 1e21 gives "1e+21".
    const auto fmt = (a == 0 || (a >= 1e-6 && a < 1e21)) ? std::chars_format::fixed : std::chars_format::scientific;
    auto r = std::to_chars(buf, buf + sizeof buf, d, fmt);
    out.append(buf, r.ptr);
}

void write(std::string& out, const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: out += "null"; break;
        case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
        case boost::json::kind::int64: {
            // 24 bytes hold any 64-bit integer: at most 20 digits, or a sign and 19.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
            out.append(buf, r.ptr);
            break;
        }
        case boost::json::kind::uint64: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
            out.append(buf, r.ptr);
            break;
        }
        case boost::json::kind::double_: writeDouble(out, v.get_double()); break;
        case boost::json::kind::string: writeString(out, v.get_string()); break;
        case boost::json::kind::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v.get_array()) {
                if (!first) out += ',';
                first = false;
                write(out, e);
            }
            out += ']';
            break;
        }
        case boost::json::kind::object: {
            out += '{';
            bool first = true;
            for (const auto& kv : v.get_object()) {
                if (!first) out += ',';
                first = false;
                writeString(out, kv.key());
                out += ':';
                write(out, kv.value());
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

namespace detail {
void WriteString(std::string& out, std::string_view s) { writeString(out, s); }
void WriteDouble(std::string& out, double d) { writeDouble(out, d); }
void WriteInt(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}
void WriteUInt(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}
void WriteValue(std::string& out, const boost::json::value& v) { write(out, v); }
}  // namespace detail

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Serialize(const boost::json::value& v) {
    std::string out;
    out.reserve(256);
    write(out, v);
    return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
    // Folds ASCII letters only; every other byte, UTF-8 included, must match exactly.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string ParseObject(std::string_view body, boost::json::value& out) { return ParseObject(body, out, {}); }

std::string ParseObject(std::string_view body, boost::json::value& out, boost::json::storage_ptr sp) {
    // A body of whitespace alone is reported as empty rather than as a syntax error.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return "empty body";
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(boost::json::string_view(body.data(), body.size()), ec, std::move(sp));
    if (ec) return "invalid JSON: " + ec.message();
    // E.g. the body [1] gives "JSON body is an array, not an object".
    if (!v.is_object()) return std::string("JSON body is ") + detail::KindName(v.kind()) + ", not an object";
    // out is written only on success.
    out = std::move(v);
    return "";
}

namespace detail {

// The path grows innermost first: a failure at member qty of element 2 of member rows gives "qty",
// then PrefixIndex(2) makes "[2].qty", then Prefix("rows") makes "rows[2].qty".
void Err::Prefix(std::string_view name) {
    if (path.empty())
        path = std::string(name);
    else if (path[0] == '[')
        path = std::string(name) + path;
    else
        path = std::string(name) + "." + path;
}

void Err::PrefixIndex(size_t i) {
    std::string idx = "[" + std::to_string(i) + "]";
    if (path.empty() || path[0] == '[')
        path = idx + path;
    else
        path = idx + "." + path;
}

std::string Err::Text() const { return path.empty() ? msg : path + ": " + msg; }

const char* KindName(boost::json::kind k) {
    switch (k) {
        case boost::json::kind::null: return "null";
        case boost::json::kind::bool_: return "a boolean";
        case boost::json::kind::int64:
        case boost::json::kind::uint64:
        case boost::json::kind::double_: return "a number";
        case boost::json::kind::string: return "a string";
        case boost::json::kind::array: return "an array";
        case boost::json::kind::object: return "an object";
    }
    return "a value";
}

bool TypeErr(Err& err, const char* want, const boost::json::value& v) {
    err.msg = std::string("expected ") + want + ", got " + KindName(v.kind());
    return false;
}

}  // namespace detail
namespace {
// The innermost live Splicer on this thread; each one saves the splicer it replaces in outer_ and
// restores it when destroyed, so splicers must end in reverse order of creation.
thread_local Splicer* activeSplicer = nullptr;
}  // namespace

Splicer::Splicer(std::string& text) : text_(&text), outer_(activeSplicer) { activeSplicer = this; }

Splicer::~Splicer() { activeSplicer = outer_; }

SplicedText Splicer::Take() {
    SplicedText out{std::move(*text_), std::move(pieces_)};
    // Gives the moved-from text a defined empty state, since pieces noted after this take their
    // offsets from its new start.
    text_->clear();
    pieces_.clear();
    return out;
}

bool Splicer::Splice(const std::string& out, std::string_view text, std::shared_ptr<const void> keep) {
    Splicer* s = activeSplicer;
    // Only the innermost splicer counts, and only when `out` is its own text; the piece goes in at
    // out's current size, exactly where the copy would have gone.
    if (!s || s->text_ != &out || text.size() < kMinPiece) return false;
    s->pieces_.push_back({out.size(), text, std::move(keep)});
    return true;
}

size_t SplicedText::Size() const {
    size_t n = text.size();
    for (const auto& p : pieces) n += p.text.size();
    return n;
}

std::string SplicedText::Join() const {
    std::string out;
    out.reserve(Size());
    WriteParts([&out](std::string_view part) {
        out += part;
        return true;
    });
    return out;
}

// Writes the text from the previous offset up to each piece, then the piece; two pieces at one
// offset have nothing written between them. E.g. text "abcd" with a piece at 2 writes "ab", the
// piece, then "cd".
bool SplicedText::WriteParts(const std::function<bool(std::string_view)>& write) const {
    size_t from = 0;
    for (const auto& p : pieces) {
        if (p.at > from && !write(std::string_view(text).substr(from, p.at - from))) return false;
        if (!p.text.empty() && !write(p.text)) return false;
        from = p.at;
    }
    // The text after the last piece, if any is left.
    return from >= text.size() || write(std::string_view(text).substr(from));
}

bool SplicedText::WriteTo(const std::function<bool(std::string_view)>& write, size_t chunk) const {
    // With a chunk of 0 no byte would ever fit in the buffer and the inner loop would never end.
    chunk = std::max<size_t>(chunk, 1);
    std::string buf;
    // A text smaller than one chunk reserves only its own size.
    buf.reserve(std::min(chunk, Size()));
    // Copies each part through the buffer, handing the buffer on whenever it fills.
    const bool ok = WriteParts([&](std::string_view part) {
        while (!part.empty()) {
            const size_t n = std::min(part.size(), chunk - buf.size());
            buf.append(part.data(), n);
            part.remove_prefix(n);
            if (buf.size() == chunk) {
                if (!write(buf)) return false;
                buf.clear();
            }
        }
        return true;
    });
    // Flushes the partly filled buffer; an empty text makes no write at all.
    return ok && (buf.empty() || write(buf));
}

}  // namespace codec
