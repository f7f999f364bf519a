// Seeded random requests against the engine over real sockets: valid
// requests split at random points and pipelined, random bytes and mutated
// requests, over-long lines and blocks, bodies that stop half-way. Every
// valid request is answered in order with what its route read; a broken one
// is refused with a 4xx or its connection ends, within the deadlines; the
// service keeps answering, spends no CPU while nothing arrives, and gives
// its connections, spool files and memory back.
//
// The seed comes from QV_RANDOM_SEED (else from the clock) and is printed at
// the start and with every failure, with the command that reruns it;
// QV_RANDOM_CASES sets the number of cases. A case is made from the seed and
// its own number alone: the same seed gives the same cases, whatever their
// number and whatever the timing of the run.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/response.h"
#include "logger/logger.h"
#include "pkg/jwt/jwt.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/rawconn.h"
#include "support/waits.h"

// The sanitizer builds compile this file with their flag. Under
// AddressSanitizer freed memory waits in a quarantine, and under
// ThreadSanitizer every byte the process touches has shadow memory and
// history: resident memory says nothing about leaks there, and the
// sanitizers bring their own operator new. The memory checks are left to the
// plain build (the sanitizers find leaks and races themselves).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QV_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harness::Answer;
using harness::Conn;

// --- settings of the run -----------------------------------------------------

constexpr int64_t kOpenLimit = 64 << 10;  // the open routes' body limit (the default)
constexpr int kHeaderTimeout = 2;         // seconds, set short here
constexpr size_t kDefaultCases = 1000;
// The I/O threads look at deadlines once a second; what a loaded or
// sanitized run (3-15 times slower) adds on top is a margin only a hang
// reaches.
constexpr auto kTick = 1s;
constexpr auto kSlack = harness::kHang;
// How long a connection may stay open after its client stopped sending:
// ended by the header deadline, the keep-alive idle time (4 s), the body
// rate (over 10 s), or at once (the end of the stream, a refusal).
constexpr auto kHeaderBound = std::chrono::seconds(kHeaderTimeout) + kTick + kSlack;
constexpr auto kIdleBound = 4s + kTick + kSlack;
constexpr auto kBodyBound = 10s + 2 * kTick + kSlack;
constexpr auto kPromptBound = kSlack;
// Fast cases run on this many client connections at once.
constexpr int kClients = 16;

uint64_t SeedFromEnv() {
    if (const char* s = std::getenv("QV_RANDOM_SEED"); s && *s) return std::strtoull(s, nullptr, 10);
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000000ull;
}

size_t CasesFromEnv() {
    if (const char* s = std::getenv("QV_RANDOM_CASES"); s && *s) return std::max<size_t>(1, std::strtoull(s, nullptr, 10));
    return kDefaultCases;
}

const uint64_t kSeed = SeedFromEnv();
const size_t kCases = CasesFromEnv();

std::string Rerun() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return "seed " + std::to_string(kSeed) + "; rerun: QV_RANDOM_SEED=" + std::to_string(kSeed) +
           " QV_RANDOM_CASES=" + std::to_string(kCases) + " " + (ec ? "parser_random_test" : exe.string());
}

// --- randomness ----------------------------------------------------------------

// SplitMix64: the same numbers for a seed with every compiler and library.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
    size_t Range(size_t lo, size_t hi) { return lo + Below(hi - lo + 1); }  // both ends included
    bool Chance(size_t percent) { return Below(100) < percent; }
    char Byte() { return static_cast<char>(Next() & 0xff); }
    template <class T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }

private:
    uint64_t s_;
};

// The generator of case `index` of lane `lane`.
Rng CaseRng(uint64_t lane, size_t index) {
    Rng mix(kSeed ^ (lane << 56));
    for (size_t i = 0; i < 2; ++i) mix.Next();
    return Rng(mix.Next() ^ (static_cast<uint64_t>(index) * 0x9e3779b97f4a7c15ull));
}

std::string Escaped(const std::string& s, size_t max = 1200) {
    auto esc = [](const std::string& part) {
        std::string out;
        for (unsigned char ch : part) {
            if (ch == '\r') out += "\\r";
            else if (ch == '\n') out += "\\n\n    ";
            else if (ch == '\\') out += "\\\\";
            else if (ch < 0x20 || ch >= 0x7f) {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02x", ch);
                out += b;
            } else out += static_cast<char>(ch);
        }
        return out;
    };
    if (s.size() <= max) return esc(s);
    return esc(s.substr(0, max * 2 / 3)) + " ...[" + std::to_string(s.size()) + " bytes in all]... " +
           esc(s.substr(s.size() - max / 3));
}

// --- requests --------------------------------------------------------------------

const std::string kBase = "/api/v1/randomtest";
const std::string kPingRequest = "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";

enum class Target { Echo, Upload, Guarded, Ping };
enum class Token { None, Forged, Signed };

// What one valid request must be answered with.
struct Expected {
    std::string what;       // for the failure message
    Target target = Target::Echo;
    int status = 200;
    int64_t size = 0;       // the body length the echo and upload routes answer
    std::string has;        // text the body contains (guarded, ping, refusals)
    bool closes = false;    // the connection ends after this answer
    bool early = false;     // refused on its header: answered before its body has arrived
};

// Requests one after another on a connection.
struct Pipeline {
    std::string bytes;
    std::vector<size_t> heads;  // where each request's header block ends
    std::vector<size_t> ends;   // where each request ends
    std::vector<Expected> answers;
};

const char kTchars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
const char kValueChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~!#$&'*+^`|/:;=?@()[]{},\"<>";

std::string Chars(Rng& r, size_t lo, size_t hi, const char* chars, size_t n) {
    std::string s(r.Range(lo, hi), ' ');
    for (auto& ch : s) ch = chars[r.Below(n)];
    return s;
}

// A field name as some client may write it.
std::string Cased(Rng& r, std::string name) {
    switch (r.Below(4)) {
        case 0:
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            break;
        case 1:
            for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            break;
        case 2:
            for (auto& ch : name)
                ch = static_cast<char>(r.Chance(50) ? std::toupper(static_cast<unsigned char>(ch))
                                                    : std::tolower(static_cast<unsigned char>(ch)));
            break;
        default:
            break;
    }
    return name;
}

// A field line with optional white space around its value.
std::string Field(Rng& r, const std::string& name, const std::string& value) {
    static const char* const kBefore[] = {"", " ", " ", "  ", "\t"};
    static const char* const kAfter[] = {"", "", " ", "\t"};
    return Cased(r, name) + ":" + r.Pick(kBefore) + value + r.Pick(kAfter) + "\r\n";
}

// Body bytes of one of a few kinds: text, any byte, JSON-like, and requests
// of their own (any answer to them would show the framing broken).
std::string BodyBytes(Rng& r, size_t n) {
    // Eight bytes from each number drawn (the tests are built unoptimised).
    auto fill = [&](size_t count, auto byte) {
        std::string s(count, ' ');
        for (size_t i = 0; i < count; i += 8) {
            uint64_t v = r.Next();
            for (size_t k = i; k < std::min(count, i + 8); ++k, v >>= 8) s[k] = byte(static_cast<unsigned char>(v & 0xff));
        }
        return s;
    };
    std::string s;
    switch (r.Below(4)) {
        case 0:
            s = fill(n, [](unsigned char b) { return static_cast<char>(0x20 + b % 95); });
            break;
        case 1:
            s = fill(n, [](unsigned char b) { return static_cast<char>(b); });
            break;
        case 2:
            s = "{\"k\":\"" + fill(n, [](unsigned char b) { return static_cast<char>('a' + b % 26); });
            s.resize(std::max<size_t>(n, 2) - 2);
            s += "\"}";
            break;
        default:
            while (s.size() < n)
                s += r.Chance(50) ? kPingRequest : "0\r\n\r\nPOST /ping HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
            break;
    }
    s.resize(n);
    return s;
}

std::string Hex(Rng& r, size_t n) {
    char b[32];
    std::snprintf(b, sizeof b, r.Chance(30) ? "%zX" : "%zx", n);
    return std::string(r.Chance(15) ? r.Range(1, 3) : 0, '0') + b;
}

// Chunk extensions, with the white space the grammar allows around ";" and "=".
std::string ChunkExtensions(Rng& r) {
    static const char* const kSpace[] = {"", "", "", " ", "\t"};
    std::string s;
    if (r.Chance(70)) return s;
    for (size_t i = r.Range(1, 3); i > 0; --i) {
        s += std::string(r.Pick(kSpace)) + ";" + r.Pick(kSpace) + Chars(r, 1, 8, kTchars, sizeof kTchars - 1);
        const std::string equals = std::string(r.Pick(kSpace)) + "=" + r.Pick(kSpace);
        switch (r.Below(3)) {
            case 0: break;
            case 1: s += equals + Chars(r, 1, 12, kTchars, sizeof kTchars - 1); break;
            default: s += equals + "\"" + Chars(r, 0, 12, kTchars, sizeof kTchars - 1) + " \\\"x\""; break;
        }
    }
    return s;
}

// A body in chunks of random sizes, with extensions and trailers.
std::string Chunked(Rng& r, const std::string& body) {
    static const size_t kMaxChunk[] = {1, 7, 100, 1000, 8192, 40000};
    const size_t most = r.Pick(kMaxChunk);
    std::string s;
    for (size_t at = 0; at < body.size();) {
        const size_t n = r.Range(1, std::min(most, body.size() - at));
        s += Hex(r, n) + ChunkExtensions(r) + "\r\n" + body.substr(at, n) + "\r\n";
        at += n;
    }
    s += (r.Chance(15) ? "000" : "0") + ChunkExtensions(r) + "\r\n";
    for (size_t i = r.Chance(60) ? 0 : r.Range(1, 3); i > 0; --i)
        s += Field(r, "X-Trailer-" + Chars(r, 1, 6, kTchars, sizeof kTchars - 1), Chars(r, 1, 30, kValueChars, sizeof kValueChars - 1));
    return s + "\r\n";
}

size_t BodySize(Rng& r, size_t most) {
    size_t n;
    switch (r.Below(10)) {
        case 0: n = 0; break;
        case 1: case 2: case 3: n = r.Range(1, 100); break;
        case 4: case 5: case 6: case 7: n = r.Range(100, 4000); break;
        default: n = r.Range(4000, std::max<size_t>(4000, most)); break;
    }
    return std::min(n, most);
}

// The path of a route as a client may send it: with a query, or with a
// letter of its last part percent-encoded.
std::string PathFor(Rng& r, const std::string& path) {
    std::string p = path;
    if (r.Chance(15)) {
        const size_t at = p.rfind('/') + 1 + r.Below(p.size() - p.rfind('/') - 1);
        char b[8];
        std::snprintf(b, sizeof b, r.Chance(50) ? "%%%02X" : "%%%02x", static_cast<unsigned char>(p[at]));
        p = p.substr(0, at) + b + p.substr(at + 1);
    }
    if (r.Chance(15)) p += "?" + Chars(r, 0, 30, kTchars, sizeof kTchars - 1) + "=" + Chars(r, 0, 10, kTchars, sizeof kTchars - 1);
    return p;
}

std::string SignedAuthorization() {
    static const std::string header = [] {
        std::string token;
        int64_t expiry = 0;
        jwt::GenToken(42, "u42", "1", token, expiry);
        return token;
    }();
    return "Bearer " + header;
}

// Appends one valid request. `last`: nothing follows it on the connection
// (it may then close it, or be refused); `most`: the largest body.
void AddRequest(Rng& r, Pipeline& p, bool last, size_t most, bool mayRefuse) {
    Expected e;
    std::string path;
    std::vector<std::string> fields;
    Token token = Token::None;
    switch (r.Below(20)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
            e.target = Target::Echo;
            path = kBase + "/echo";
            if (r.Chance(70)) fields.push_back(Field(r, "Content-Type", "application/json"));
            break;
        case 8: case 9: case 10: case 11: case 12:
            e.target = Target::Upload;
            path = kBase + "/upload";
            fields.push_back(Field(r, "Content-Type", "multipart/form-data; boundary=" + Chars(r, 1, 40, kTchars, sizeof kTchars - 1)));
            break;
        case 13: case 14: case 15: case 16:
            e.target = Target::Guarded;
            path = kBase + "/guarded";
            token = static_cast<Token>(r.Below(3));
            if (token == Token::Forged) fields.push_back(Field(r, "Authorization", "Bearer e30.e30.c2ln"));
            if (token == Token::Signed) fields.push_back(Field(r, "Authorization", SignedAuthorization()));
            if (token != Token::None) fields.push_back(Field(r, "XClientType", "tavrelweb"));
            // The session check's refusal: no token, a token that does not
            // hold, a signed one whose session is not found.
            e.has = token == Token::None ? "\"code\":1101" : token == Token::Forged ? "\"code\":1100" : "\"code\":1104";
            break;
        default:
            e.target = Target::Ping;
            path = "/ping";
            e.has = "globalpath";
            break;
    }
    // Beyond the open limit only uploads and a signed token are read.
    if (e.target != Target::Upload && token != Token::Signed) most = std::min<size_t>(most, kOpenLimit);
    const bool http10 = last && r.Chance(5);
    const bool http10KeepAlive = !last && r.Chance(3);  // HTTP/1.0 asking to keep the connection
    enum { kNone, kLength, kChunked } framing =
        r.Chance(10) ? kNone : r.Chance(35) && !http10 && !http10KeepAlive ? kChunked : kLength;
    // A guarded body that is chunked or past the open limit is read only
    // once the session check has let the request on; this token's session
    // does not exist, so the request is refused on its header, its body
    // unread, and the connection ends. Only the last request may be so.
    if (token == Token::Signed && !last) {
        most = std::min<size_t>(most, kOpenLimit);
        if (framing == kChunked) framing = kLength;
    }
    size_t size = framing == kNone ? 0 : BodySize(r, most);
    const bool checkedFirst = token == Token::Signed && (framing == kChunked || size > static_cast<size_t>(kOpenLimit));
    // A body the route does not take: refused before it is read (its length
    // declared) or once past the limit (chunked), and the connection ends.
    const bool refused = mayRefuse && last && framing != kNone &&
                         (e.target == Target::Echo || (e.target == Target::Guarded && token == Token::None)) &&
                         r.Chance(10);
    if (refused) size = kOpenLimit + r.Range(1, 100000);
    const std::string body = BodyBytes(r, refused && framing == kLength ? 0 : size);

    if (r.Chance(90)) fields.push_back(Field(r, "Host", r.Chance(50) ? "x" : "127.0.0.1:8080"));
    if (r.Chance(40)) fields.push_back(Field(r, "User-Agent", Chars(r, 1, 60, kValueChars, sizeof kValueChars - 1)));
    // Further fields: a few, some long, some with bytes beyond ASCII or no
    // value at all; now and then some hundred short ones.
    // (The block stays well under the 16 KiB header limit.)
    const bool many = r.Chance(10);
    for (size_t i = many ? r.Range(50, 300) : r.Below(5); i > 0; --i) {
        std::string value = !many && r.Chance(10) ? Chars(r, 100, 1500, kValueChars, sizeof kValueChars - 1)
                                                  : Chars(r, 0, many ? 10 : 40, kValueChars, sizeof kValueChars - 1);
        if (r.Chance(5)) value += "caf\xc3\xa9 \x80\xff";
        fields.push_back(Field(r, "X-" + Chars(r, 1, 20, kTchars, sizeof kTchars - 1), value));
    }
    if (http10) fields.push_back(Field(r, "Connection", r.Chance(50) ? "close" : "Close"));
    if (http10KeepAlive) fields.push_back(Field(r, "Connection", "keep-alive"));
    if (last && !http10 && r.Chance(15)) {
        fields.push_back(Field(r, "Connection", "close"));
        e.closes = true;
    } else if (!http10 && !http10KeepAlive && r.Chance(10)) {
        fields.push_back(Field(r, "Connection", "keep-alive"));
    }
    if (framing == kLength)
        fields.push_back(Field(r, "Content-Length", std::string(r.Chance(10) ? r.Range(1, 3) : 0, '0') + std::to_string(size)));
    if (framing == kChunked) fields.push_back(Field(r, "Transfer-Encoding", r.Chance(80) ? "chunked" : "Chunked"));
    for (size_t i = fields.size(); i > 1; --i) std::swap(fields[i - 1], fields[r.Below(i)]);

    std::string head = "POST " + PathFor(r, path) + (http10 || http10KeepAlive ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    for (const auto& f : fields) head += f;
    head += "\r\n";
    p.bytes += head;
    p.heads.push_back(p.bytes.size());
    p.bytes += framing == kChunked ? Chunked(r, body) : body;
    p.ends.push_back(p.bytes.size());

    e.size = static_cast<int64_t>(size);
    e.closes = e.closes || http10 || refused || checkedFirst;
    e.early = checkedFirst || (refused && framing == kLength);
    if (refused && e.target == Target::Echo) {
        e.status = 413;
        e.has = "";
    }
    e.what = std::string(e.target == Target::Echo     ? "echo"
                         : e.target == Target::Upload ? "upload"
                         : e.target == Target::Ping   ? "ping"
                         : token == Token::None       ? "guarded without token"
                         : token == Token::Forged     ? "guarded with a forged token"
                                                      : "guarded with a signed token") +
             (framing == kNone ? ", no body" : framing == kLength ? ", Content-Length " : ", chunked ") +
             (framing == kNone ? "" : std::to_string(size)) + (refused ? ", refused" : "") +
             (checkedFirst ? ", checked before its body" : "") +
             (http10 || http10KeepAlive ? ", HTTP/1.0" : "") + (http10KeepAlive ? " keep-alive" : "") +
             (e.closes ? ", closes" : "");
    p.answers.push_back(std::move(e));
}

Pipeline MakePipeline(Rng& r, size_t count, size_t most, bool mayRefuse) {
    Pipeline p;
    for (size_t i = 0; i < count; ++i) AddRequest(r, p, i + 1 == count, most, mayRefuse);
    return p;
}

// Random bytes of a few kinds: any byte, text with line ends, fragments of
// requests thrown together, lines of a real header shuffled.
std::string Noise(Rng& r) {
    static const char* const kFragments[] = {
        "POST", "GET", "HEAD", "PUT", "BREW", " ", "  ", "/", "/ping", "/api/v1/randomtest/echo", "*", "HTTP/1.1", "HTTP/1.0",
        "HTTP/2.0", "HTTP/1.1 ", "\r\n", "\r\n\r\n", "\n", "\r", ":", ": ", "Content-Length", "Transfer-Encoding",
        "chunked", "gzip", "0", "5", "-1", "18446744073709551616", "ffffffffffffffffff", ";", "=", "\"", "\t", "Host",
        "x", "", "%", "%00", "%u0041", "Connection", "close", "a"};
    const size_t n = r.Range(1, 3000);
    std::string s;
    switch (r.Below(4)) {
        case 0:
            while (s.size() < n) s += r.Byte();
            break;
        case 1:
            while (s.size() < n) s += r.Chance(8) ? (r.Chance(50) ? "\r\n" : "\n") : std::string(1, static_cast<char>(r.Range(0x20, 0x7e)));
            break;
        case 2:
            while (s.size() < n) {
                const std::string fragment = r.Pick(kFragments);
                s += fragment.empty() ? std::string(1, '\0') : fragment;  // "" stands for a NUL byte
            }
            break;
        default: {
            Pipeline p = MakePipeline(r, 1, 200, false);
            std::vector<std::string> lines;
            for (size_t at = 0; at < p.bytes.size();) {
                size_t e = p.bytes.find("\r\n", at);
                e = e == std::string::npos ? p.bytes.size() : e + 2;
                lines.push_back(p.bytes.substr(at, e - at));
                at = e;
            }
            for (size_t i = r.Range(1, 30); i > 0; --i) s += lines[r.Below(lines.size())];
            break;
        }
    }
    return s;
}

// Changes a few bytes of `s`: replaced, inserted, deleted, repeated, line
// ends cut short. `first` becomes the lowest offset changed.
std::string Mutate(Rng& r, std::string s, size_t& first) {
    static const char* const kInserts[] = {"\r\n", "\n", "\r", " ", "\t", ":", "\r\n\r\n", "0", "9", "f", ";", "\"", "%"};
    first = s.size();
    for (size_t k = r.Range(1, 4); k > 0; --k) {
        // Mostly where the header blocks are: the first bytes, or near a line end.
        size_t at = r.Below(s.size() + 1);
        if (r.Chance(50)) {
            const size_t crlf = s.find("\r\n", r.Below(s.size() + 1));
            if (crlf != std::string::npos) at = std::min(s.size(), crlf + r.Range(0, 3) - std::min<size_t>(crlf, 1));
        }
        switch (r.Below(6)) {
            case 0:
                if (at < s.size()) s[at] = r.Byte();
                break;
            case 1: {
                std::string ins;
                for (size_t i = r.Range(1, 8); i > 0; --i) ins += r.Chance(50) ? std::string(1, r.Byte()) : std::string(r.Pick(kInserts));
                s.insert(at, ins);
                break;
            }
            case 2:
                s.erase(at, r.Range(1, 16));
                break;
            case 3:
                if (at < s.size()) s.insert(at, s.substr(at, r.Range(1, 40)));
                break;
            case 4:
                if (const size_t crlf = s.find("\r\n", at); crlf != std::string::npos) {
                    s.erase(crlf, 1);
                    at = crlf;
                }
                break;
            default:
                s.insert(at, std::string(1, static_cast<char>(r.Range('0', '9'))));
                break;
        }
        first = std::min(first, at);
    }
    return s;
}

// --- cases -------------------------------------------------------------------

enum class Kind { Valid, Noise, Mutated, Overlong, HalfwayClose, Cut, HalfwayWait, NoiseWait, Resume };

// After the last byte is sent: the client reads the answers and closes
// itself, ends its sending side, or waits for the server to end the connection.
enum class Ending { Close, HalfClose, Wait };

// What may be answered after the expected answers.
enum class Tail {
    Nothing,     // no byte more
    Refusals,    // 4xx answers only
    BelowFive,   // anything but a 5xx (mutated bytes may still make a valid request)
};

struct Write {
    size_t size;
    int pauseUs;
};

struct Case {
    Kind kind;
    size_t index;
    std::string what;
    std::string bytes;
    std::vector<Write> writes;
    std::vector<Expected> answers;  // the first answers, exactly
    Tail tail = Tail::Nothing;
    Ending ending = Ending::Close;
    std::chrono::milliseconds bound{kPromptBound};  // from the last byte sent to the end of the connection
    bool mustTake = true;  // the server takes every byte
};

const char* KindName(Kind k) {
    switch (k) {
        case Kind::Valid: return "valid";
        case Kind::Noise: return "noise";
        case Kind::Mutated: return "mutated";
        case Kind::Overlong: return "over-long";
        case Kind::HalfwayClose: return "body stops half-way, client closes";
        case Kind::Cut: return "stream stops, client waits";
        case Kind::HalfwayWait: return "body stops half-way, client waits";
        case Kind::NoiseWait: return "noise or mutated, client waits";
        case Kind::Resume: return "header stops, client sends on after its deadline";
    }
    return "";
}

// The bytes in writes of random sizes with small random pauses.
std::vector<Write> Writes(Rng& r, size_t total) {
    std::vector<size_t> cuts;
    switch (r.Below(4)) {
        case 0:
            break;
        case 1:
            for (size_t i = r.Range(1, 12); i > 0; --i) cuts.push_back(r.Below(total + 1));
            break;
        case 2: {
            const size_t bytes = std::min<size_t>(total, r.Range(1, 64));  // one byte a write
            for (size_t i = 1; i <= bytes; ++i) cuts.push_back(i);
            for (size_t i = r.Range(0, 4); i > 0; --i) cuts.push_back(r.Below(total + 1));
            break;
        }
        default:
            for (size_t i = r.Range(10, 40); i > 0; --i) cuts.push_back(r.Below(total + 1));
            break;
    }
    cuts.push_back(total);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<Write> out;
    size_t at = 0;
    for (size_t c : cuts) {
        if (c == at) continue;
        out.push_back({c - at, r.Chance(25) ? static_cast<int>(r.Range(0, 2000)) : 0});
        at = c;
    }
    return out;
}

std::string Describe(const std::vector<Expected>& answers) {
    std::string s;
    for (size_t i = 0; i < answers.size(); ++i) s += (i ? "; " : "") + answers[i].what;
    return s;
}

// The expected answers of the requests that end at or before `offset`, and
// of one refused on its header when that header ends before it.
std::vector<Expected> AnswersBefore(const Pipeline& p, size_t offset) {
    std::vector<Expected> out;
    for (size_t i = 0; i < p.ends.size(); ++i) {
        if (p.ends[i] <= offset || (p.answers[i].early && p.heads[i] <= offset)) out.push_back(p.answers[i]);
        if (p.ends[i] > offset) break;
    }
    return out;
}

// Over-long request lines, header lines, header blocks, chunk-size lines,
// chunk extensions and trailers, after 0-2 valid requests.
void MakeOverlong(Rng& r, Case& c) {
    Pipeline before = MakePipeline(r, r.Below(3), 2000, false);
    c.answers = before.answers;
    c.bytes = before.bytes;
    const std::string echo = kBase + "/echo";
    const size_t head = r.Range(16 << 10, 40 << 10);       // past the header limit (16 KiB)
    const size_t line = r.Range(81 << 10, 120 << 10);      // past the read buffer (16 + 64 KiB)
    const std::string chunkedHead = "POST " + echo + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string what;
    switch (r.Below(7)) {
        case 0:
            what = "request line";
            c.bytes += "POST " + echo + "?" + std::string(head, 'q') + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
            break;
        case 1:
            what = "header line";
            c.bytes += "POST " + echo + " HTTP/1.1\r\nHost: x\r\nX-Long: " + Chars(r, head, head, kValueChars, sizeof kValueChars - 1) +
                       "\r\nContent-Length: 0\r\n\r\n";
            break;
        case 2: {
            what = "header block";
            std::string fields;
            for (size_t i = 0; fields.size() <= head; ++i) fields += "X-Fill-" + std::to_string(i) + ": " + std::string(r.Range(1, 200), 'v') + "\r\n";
            c.bytes += "POST " + echo + " HTTP/1.1\r\nHost: x\r\n" + fields + "Content-Length: 0\r\n\r\n";
            break;
        }
        case 3:
            what = "chunk-size line of leading zeros";
            c.bytes += chunkedHead + std::string(line, '0') + "1\r\na\r\n0\r\n\r\n";
            break;
        case 4:
            what = "chunk extension";
            c.bytes += chunkedHead + "1;" + std::string(line, 'e') + "\r\na\r\n0\r\n\r\n";
            break;
        case 5: {
            what = "chunk extensions, many";
            std::string ext;
            while (ext.size() < line) ext += ";e" + std::to_string(ext.size()) + "=v";
            c.bytes += chunkedHead + "1" + ext + "\r\na\r\n0\r\n\r\n";
            break;
        }
        default: {
            what = r.Chance(50) ? "trailer line" : "trailer block";
            std::string trailers;
            if (what == "trailer line") trailers = "X-Trailer: " + std::string(line, 't') + "\r\n";
            else
                for (size_t i = 0; trailers.size() <= line; ++i) trailers += "X-T" + std::to_string(i) + ": " + std::string(100, 't') + "\r\n";
            c.bytes += chunkedHead + "1\r\na\r\n0\r\n" + trailers + "\r\n";
            break;
        }
    }
    c.what = "over-long " + what + " after [" + Describe(c.answers) + "]";
    c.tail = Tail::Refusals;
    c.ending = Ending::Wait;
    c.bound = kHeaderBound;
    c.mustTake = false;
}

// Where in a pipeline a cut falls, and so which deadline ends the connection.
std::chrono::milliseconds BoundOfCut(const Pipeline& p, size_t cut, std::string& where) {
    if (cut == 0) {
        where = "nothing sent";
        return kHeaderBound;
    }
    for (size_t i = 0; i < p.ends.size(); ++i) {
        const size_t start = i == 0 ? 0 : p.ends[i - 1];
        if (cut == start) break;
        if (cut < p.heads[i]) {
            where = "in header " + std::to_string(i + 1);
            return kHeaderBound;
        }
        if (cut < p.ends[i]) {
            where = "in body " + std::to_string(i + 1) + " at " + std::to_string(cut - p.heads[i]) + " of " +
                    std::to_string(p.ends[i] - p.heads[i]) + " bytes";
            return kBodyBound;
        }
    }
    where = "between requests";
    return kIdleBound;
}

// A cut inside a body of the pipeline (not at its first byte, nor after its
// last); 0 when no request has a body of two bytes or more.
size_t CutInBody(Rng& r, const Pipeline& p) {
    std::vector<size_t> withBody;
    for (size_t i = 0; i < p.ends.size(); ++i)
        if (p.ends[i] - p.heads[i] >= 2) withBody.push_back(i);
    if (withBody.empty()) return 0;
    const size_t i = withBody[r.Below(withBody.size())];
    return p.heads[i] + r.Range(1, p.ends[i] - p.heads[i] - 1);
}

// A cut in a header block, between requests, or anywhere (mostly in a body,
// where most bytes are); never after the last byte.
size_t CutAnywhere(Rng& r, const Pipeline& p) {
    const size_t i = r.Below(p.ends.size());
    const size_t start = i == 0 ? 0 : p.ends[i - 1];
    switch (r.Below(3)) {
        case 0: return r.Range(start, p.heads[i] - 1);
        case 1: return start;
        default: return r.Below(p.bytes.size());
    }
}

// A header that stops part-way, and whose client, once its deadline has
// passed and the 408 is on its way, sends on: the rest of the pipeline and
// noise, in small writes over a second or two. Whatever it sends then lands
// in the lingering close's drain.
void MakeResume(Rng& r, Case& c) {
    Pipeline p = MakePipeline(r, r.Range(1, 4), 8000, false);
    const size_t i = r.Below(p.ends.size());
    const size_t start = i == 0 ? 0 : p.ends[i - 1];
    const size_t cut = r.Range(start + 1, p.heads[i] - 1);  // at least one byte of the header
    c.bytes = p.bytes + Noise(r);
    c.answers = AnswersBefore(p, cut);
    c.writes = Writes(r, cut);
    // Past the deadline and the tick that sees it.
    const int pauseUs = (kHeaderTimeout * 1000 + 1500 + static_cast<int>(r.Below(1000))) * 1000;
    size_t at = cut, sent = 0;
    for (bool first = true; at < c.bytes.size(); first = false) {
        const size_t n = std::min(c.bytes.size() - at, r.Range(1, 2000));
        c.writes.push_back({n, first ? pauseUs : static_cast<int>(r.Range(20, 150)) * 1000});
        at += n;
        if (++sent == 20) break;
    }
    c.bytes.resize(at);
    c.what = "header " + std::to_string(i + 1) + " stops at " + std::to_string(cut - start) + " bytes, then " +
             std::to_string(at - cut) + " more after its deadline, of [" + Describe(p.answers) + "]";
    c.tail = Tail::Refusals;
    c.ending = Ending::Wait;
    c.bound = kHeaderBound;
    c.mustTake = false;
}

// Lane 0: cases that end at once; lane 1: cases that wait for a deadline.
Case MakeCase(uint64_t lane, size_t index) {
    Rng r = CaseRng(lane, index);
    Case c;
    c.index = index;
    const size_t roll = r.Below(100);
    if (lane == 0) {
        c.kind = roll < 35 ? Kind::Valid : roll < 50 ? Kind::Noise : roll < 75 ? Kind::Mutated : roll < 85 ? Kind::Overlong
                                                                                                      : Kind::HalfwayClose;
    } else {
        c.kind = roll < 30   ? Kind::Cut
                 : roll < 45 ? Kind::Resume
                 : roll < 65 ? Kind::HalfwayWait
                 : roll < 85 ? Kind::NoiseWait
                             : Kind::Overlong;
    }
    switch (c.kind) {
        case Kind::Valid: {
            Pipeline p = MakePipeline(r, r.Range(1, 6), r.Chance(20) ? 150000 : 20000, true);
            c.bytes = p.bytes;
            c.answers = p.answers;
            c.what = "[" + Describe(p.answers) + "]";
            c.ending = r.Chance(50) ? Ending::Close : Ending::HalfClose;
            c.bound = kPromptBound;
            c.mustTake = !p.answers.back().closes;
            break;
        }
        case Kind::Noise:
        case Kind::Mutated:
        case Kind::NoiseWait: {
            const bool noise = c.kind == Kind::Noise || (c.kind == Kind::NoiseWait && r.Chance(40));
            Pipeline p = MakePipeline(r, noise ? r.Below(3) : r.Range(1, 4), 2000, true);
            size_t first = p.bytes.size();
            if (noise) {
                c.bytes = p.bytes + Noise(r);
            } else {
                c.bytes = Mutate(r, p.bytes, first);
            }
            c.answers = AnswersBefore(p, first);
            c.what = std::string(noise ? "noise" : "mutated at " + std::to_string(first)) + " after [" +
                     Describe(c.answers) + "] of [" + Describe(p.answers) + "]";
            c.tail = Tail::BelowFive;
            c.ending = c.kind == Kind::NoiseWait ? Ending::Wait : Ending::HalfClose;
            c.bound = c.kind == Kind::NoiseWait ? kBodyBound : kPromptBound;
            c.mustTake = false;
            break;
        }
        case Kind::Overlong:
            MakeOverlong(r, c);
            break;
        case Kind::HalfwayClose:
        case Kind::HalfwayWait:
        case Kind::Cut: {
            const size_t most = r.Chance(20) ? 150000 : 8000;
            Pipeline p = MakePipeline(r, r.Range(1, 4), most, false);
            size_t cut = c.kind == Kind::Cut ? CutAnywhere(r, p) : CutInBody(r, p);
            while (cut == 0 && c.kind != Kind::Cut) {  // no request with a body: another pipeline
                p = MakePipeline(r, r.Range(1, 4), most, false);
                cut = CutInBody(r, p);
            }
            std::string where;
            c.bound = BoundOfCut(p, cut, where);
            c.bytes = p.bytes.substr(0, cut);
            c.answers = AnswersBefore(p, cut);
            c.what = "cut " + where + " of [" + Describe(p.answers) + "]";
            c.tail = c.kind == Kind::HalfwayClose ? Tail::Nothing : Tail::Refusals;
            c.ending = c.kind == Kind::HalfwayClose ? Ending::Close : Ending::Wait;
            if (c.kind == Kind::HalfwayClose) c.bound = kPromptBound;
            c.mustTake = c.answers.empty() || !c.answers.back().closes;
            break;
        }
        case Kind::Resume:
            MakeResume(r, c);
            return c;
    }
    c.writes = Writes(r, c.bytes.size());
    return c;
}

// --- running a case ----------------------------------------------------------------

// Checks an answer against what its request must be answered with; "" when it holds.
std::string Check(const Answer& a, const Expected& e) {
    if (a.status != e.status) return "status " + std::to_string(a.status);
    if (e.closes != (a.Header("connection") == "close")) return "Connection: " + a.Header("connection");
    if (e.status != 200) return "";
    if (e.target == Target::Echo) {
        boost::system::error_code ec;
        const boost::json::value v = boost::json::parse(a.body, ec);
        const boost::json::value* data = v.is_object() ? v.as_object().if_contains("data") : nullptr;
        if (ec || !data || !data->is_int64() || data->as_int64() != e.size) return "body " + a.body.substr(0, 200);
    } else if (e.target == Target::Upload) {
        if (a.body != std::to_string(e.size)) return "body " + a.body.substr(0, 200);
    } else if (a.body.find(e.has) == std::string::npos) {
        return "body " + a.body.substr(0, 200);
    }
    return "";
}

std::string Millis(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// What the cases saw, for the summary at the end.
struct Seen {
    std::mutex mu;
    size_t answers = 0;                  // expected answers that matched
    std::map<std::string, size_t> ends;  // how broken requests ended: a status, or "closed"
    void Answered(size_t n) {
        std::lock_guard<std::mutex> lk(mu);
        answers += n;
    }
    void Ended(const std::string& how) {
        std::lock_guard<std::mutex> lk(mu);
        ++ends[how];
    }
    std::string Text() {
        std::lock_guard<std::mutex> lk(mu);
        std::string s = std::to_string(answers) + " valid answers; after them:";
        for (const auto& [how, n] : ends) s += " " + how + " x" + std::to_string(n);
        return s;
    }
};
Seen seen;

// Runs one case on a connection of its own from `from`; "" when every check
// holds. `sent` is called once every byte has been sent.
std::string RunCase(const Case& c, int port, const std::string& from, const std::function<void()>& sent = {}) {
    Conn conn(port, from);
    if (!conn.Connected()) {
        if (sent) sent();
        return "no connection";
    }
    conn.SendAtOnce(kBodyBound);
    bool taken = true;
    size_t at = 0;
    for (const auto& w : c.writes) {
        if (w.pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(w.pauseUs));
        // A client that sends on after its header's deadline does so once
        // the 408 has come (or the connection has ended), however late a
        // loaded machine sees the deadline: its read was pending then.
        if (c.kind == Kind::Resume && w.pauseUs >= kHeaderTimeout * 1000000) {
            const auto until = Clock::now() + kHeaderBound;
            while (conn.Extra(0ms).find("HTTP/1.1 408 ") == std::string::npos && Clock::now() < until &&
                   conn.TakeSome(65536, 100ms)) {
            }
        }
        taken = conn.Send(c.bytes.substr(at, w.size));
        at += w.size;
        if (!taken) break;
    }
    if (sent) sent();
    const auto end = Clock::now();
    if (!taken && c.mustTake) return "the server stopped taking bytes after " + std::to_string(at) + " of them";
    if (c.ending == Ending::HalfClose) conn.EndSending();

    try {
        if (c.ending == Ending::Close) {
            // The answers, then nothing: the connection stays open unless the
            // last answer ends it.
            for (size_t i = 0; i < c.answers.size(); ++i) {
                auto a = conn.Read(std::chrono::duration_cast<std::chrono::milliseconds>(end + c.bound - Clock::now()));
                if (!a) return "answer " + std::to_string(i + 1) + " (" + c.answers[i].what + ") did not come";
                if (std::string bad = Check(*a, c.answers[i]); !bad.empty())
                    return "answer " + std::to_string(i + 1) + " (" + c.answers[i].what + "): " + bad;
            }
            seen.Answered(c.answers.size());
            if (!c.answers.empty() && c.answers.back().closes) {
                if (!conn.ClosedByServer(c.bound)) return "the connection stayed open after an answer that closes it";
                if (std::string more = conn.Extra(0ms); !more.empty()) return "more bytes than answers: " + Escaped(more, 300);
                return "";
            }
            if (std::string more = conn.Extra(20ms); !more.empty()) return "more bytes than answers: " + Escaped(more, 300);
            if (!conn.Quiet()) return "the connection was closed while it waited for more";
            // The client goes at once, or after a moment (0, 5 or 10 ms).
            std::this_thread::sleep_for(std::chrono::microseconds(c.index % 3 * 5000));
            return "";
        }

        // Everything until the server ends the connection.
        const bool closed = conn.ClosedByServer(std::chrono::duration_cast<std::chrono::milliseconds>(end + c.bound - Clock::now()));
        const auto took = Clock::now() - end;
        std::vector<Answer> got;
        while (auto a = conn.Read(0ms)) got.push_back(std::move(*a));
        const std::string rest = conn.Extra(0ms);
        for (size_t i = 0; i < c.answers.size(); ++i) {
            if (i >= got.size()) {
                return "answer " + std::to_string(i + 1) + " (" + c.answers[i].what + ") did not come; " +
                       std::to_string(got.size()) + " answers";
            }
            if (std::string bad = Check(got[i], c.answers[i]); !bad.empty())
                return "answer " + std::to_string(i + 1) + " (" + c.answers[i].what + "): " + bad;
        }
        for (size_t i = c.answers.size(); i < got.size(); ++i) {
            const int s = got[i].status;
            // A body behind the session check whose session has ended is
            // refused by the session check itself, once it has been waited
            // for a while: its answer closes the connection.
            const bool sessionRefused = s == 200 && got[i].body.find("\"code\":1104") != std::string::npos &&
                                        got[i].Header("connection") == "close";
            const bool ok = c.tail == Tail::BelowFive ? s >= 100 && s < 500
                                                      : c.tail == Tail::Refusals && ((s >= 400 && s < 500) || sessionRefused);
            if (!ok)
                return "answer " + std::to_string(i + 1) + " after the valid ones has status " + std::to_string(s) + ": " +
                       Escaped(got[i].body, 200);
        }
        if (!rest.empty()) return "bytes that are no answer: " + Escaped(rest, 300);
        seen.Answered(std::min(got.size(), c.answers.size()));
        for (size_t i = c.answers.size(); i < got.size(); ++i) seen.Ended(std::to_string(got[i].status));
        if (got.size() <= c.answers.size()) seen.Ended("closed");
        if (!closed)
            return "the connection was still open " + Millis(took) + " after the last byte sent (" +
                   std::to_string(got.size()) + " answers)";
        return "";
    } catch (const std::exception& e) {
        return std::string("an answer that cannot be read: ") + e.what();
    }
}

// --- the service ----------------------------------------------------------------

// CPU time of this process (service and test together).
std::chrono::milliseconds CpuTime() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000 + t.tv_usec / 1000; };
    return std::chrono::milliseconds(ms(ru.ru_utime) + ms(ru.ru_stime));
}

// The CPU this process spends in the quietest of three seconds, and that
// second's length. A thread that spins burns every one of them, while work
// left over from what came before (a sanitizer's own, a log being written)
// ends: on a slow machine it can fill one second, not all three.
struct CpuSecond {
    int64_t spent = 0, wall = 1;
};
CpuSecond QuietestSecond() {
    std::optional<CpuSecond> least;
    for (int i = 0; i < 3; ++i) {
        const auto cpu = CpuTime();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const CpuSecond s{(CpuTime() - cpu).count(),
                          std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())};
        if (!least || double(s.spent) / double(s.wall) < double(least->spent) / double(least->wall)) least = s;
    }
    return *least;
}

// Bytes that C++ code of this process (service and test) holds through
// operator new: the allocator's caches and what it keeps mapped do not
// count, so a leak shows however the allocator behaves.
std::atomic<int64_t> liveBytes{0};

int64_t LiveKiB() { return liveBytes.load() / 1024; }

int Sockets() {
    return harness::OpenDescriptors([](const std::string& t) { return t.rfind("socket:", 0) == 0; });
}

class ParserRandomTest : public ::testing::Test {
protected:
    static inline fs::path logDir, spoolDir;
    static inline int port = 0;

    static void SetUpTestSuite() {
        std::cout << "[ seed     ] " << Rerun() << std::endl;
        logDir = fs::temp_directory_path() / ("qv-parser-random-" + std::to_string(::getpid()));
        spoolDir = logDir / "spool";
        fs::remove_all(logDir);
        fs::create_directories(spoolDir);
        setting::Conf = harness::EngineConfig("quorvane-parser-random", logDir.string());
        setting::Conf.TokenSecret = "parser-random-token-secret";
        setting::Conf.Http.HeaderTimeout = kHeaderTimeout;
        setting::Conf.Http.UploadSpoolDir = spoolDir.string();
        // Room enough that a mutated length never makes a valid upload wait.
        setting::Conf.Http.UploadSpoolBytes = int64_t{1} << 50;
        port = harness::StartEngine([](route::Engine& engine) {
            auto t = engine.Root().Sub(kBase);
            // The length of the body it read, in the JSON envelope.
            t.Post("/echo", [](http::Context& c) {
                control::ResponseSuccess(c, pub::StatusOK, static_cast<int64_t>(c.Body().size()));
            });
            // The size of the spooled body.
            t.Upload("/upload", [](http::Context& c) {
                c.Write(200, "text/plain",
                        std::to_string(c.File() ? c.File()->Size() : static_cast<int64_t>(c.Body().size())));
            });
            t.Post("/guarded", [](http::Context& c) { c.Write(200, "text/plain", std::to_string(c.Body().size())); },
                   route::Guard::Session);
        });
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite() { harness::StopEngine(logDir.string()); }

    static int SpoolFiles() {
        return harness::OpenDescriptors(
            [](const std::string& t) { return t.find(spoolDir.string()) != std::string::npos; });
    }

    // Log lines that tell of a fault caught inside the engine.
    static std::vector<std::string> EngineFaults() {
        logger::Flush();
        std::ifstream in(logDir / "app.log");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            if (l.find("\"M\":\"http engine step failed\"") != std::string::npos ||
                l.find("\"M\":\"serve request failed\"") != std::string::npos ||
                l.find("\"M\":\"upload spool failed\"") != std::string::npos)
                out.push_back(l);
        return out;
    }

    // Runs the cases on kClients connections at once, each client from an
    // address of its own (the service serves one client's requests a few at
    // a time, and drops those that waited their turn once their client has
    // ended its side); reports each failure.
    static void RunAll(const std::vector<Case>& cases, const char* pass) {
        std::vector<std::string> failures(cases.size());
        std::atomic<size_t> next{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] {
                const std::string from = "127.0.1." + std::to_string(1 + i);
                for (size_t k; (k = next++) < cases.size();) failures[k] = RunCase(cases[k], port, from);
            });
        for (auto& t : clients) t.join();
        Report(cases, failures, pass);
    }

    static void Report(const std::vector<Case>& cases, const std::vector<std::string>& failures, const char* pass) {
        size_t failed = 0;
        for (size_t k = 0; k < cases.size(); ++k) {
            if (failures[k].empty()) continue;
            if (++failed > 10) continue;
            const Case& c = cases[k];
            ADD_FAILURE() << pass << ", case " << c.index << " (" << KindName(c.kind) << "): " << failures[k] << "\n  "
                          << c.what << "\n  " << Rerun() << "\n  bytes (" << c.bytes.size() << ", in " << c.writes.size()
                          << " writes):\n    " << Escaped(c.bytes);
        }
        if (failed > 10) ADD_FAILURE() << pass << ": " << failed << " cases failed in all; " << Rerun();
    }
};

// /ping from another address on a fresh connection, answered within a few
// seconds; false when not.
bool Pings(int port) {
    Conn c(port, "127.0.0.2");
    if (!c.Connected() || !c.Send(kPingRequest)) return false;
    auto a = c.Read(harness::kHang);
    return a && a->status == 200 && a->body.find("globalpath") != std::string::npos;
}

TEST_F(ParserRandomTest, RandomRequestsAreAnsweredOrRefusedAndCostNothingOnceDone) {
    SCOPED_TRACE(Rerun());
    // The cases are made first: their own memory is there before anything is measured.
    std::vector<Case> fast, slow;
    for (size_t i = 0; i < kCases; ++i) fast.push_back(MakeCase(0, i));
    for (size_t i = 0; i < std::clamp<size_t>(kCases / 10, 8, 100); ++i) slow.push_back(MakeCase(1, i));

    // Warm-up, the fast cases once: every I/O thread and worker has met
    // every kind of request and made the buffers it keeps (the largest
    // answer, what lingering connections read) before memory is measured.
    // The service's own sockets (those it listens on), before any client.
    const int socketsBefore = Sockets();
    auto passStart = Clock::now();
    RunAll(fast, "warm-up");
    const auto warmUp = Clock::now() - passStart;
    ASSERT_TRUE(Pings(port));
    // Every connection of the warm-up is gone, its lingering close too.
    auto settle = [&](int sockets) { return harness::Eventually([&] { return Sockets() <= sockets; }); };
    ASSERT_TRUE(settle(socketsBefore)) << Sockets() << " sockets open after the warm-up, " << socketsBefore
                                       << " before it";
    const int64_t rssBefore = harness::StatusKiB("VmRSS"), liveBefore = LiveKiB();

    // Cases that wait for a deadline all run at once, from here to the end.
    std::vector<std::string> slowFailures(slow.size());
    std::atomic<size_t> slowSent{0};
    std::vector<std::jthread> waiting;
    for (size_t k = 0; k < slow.size(); ++k)
        waiting.emplace_back([&, k] {
            slowFailures[k] = RunCase(slow[k], port, "127.0.2." + std::to_string(1 + k % 250), [&] { ++slowSent; });
        });

    // While they wait, and nothing arrives, the service spends no CPU: not
    // a tenth of the time, where one thread spinning would take all of it
    // (clients that resume after their deadline send for a few seconds
    // first).
    EXPECT_TRUE(harness::Eventually([&] { return slowSent.load() == slow.size(); }));
    std::this_thread::sleep_for(200ms);
    {
        const auto cpu = QuietestSecond();
        EXPECT_LT(cpu.spent, cpu.wall / 10)
            << cpu.spent << " ms of CPU in " << cpu.wall << " ms with " << slow.size() << " connections waiting";
        std::cout << "[ cpu      ] " << cpu.spent << " ms in " << cpu.wall << " ms with " << slow.size()
                  << " connections waiting" << std::endl;
    }

    // The fast cases twice, with /ping answered all the while.
    std::atomic<int> pingFailures{0}, pings{0};
    std::jthread pinger([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            ++pings;
            if (!Pings(port)) ++pingFailures;
            std::this_thread::sleep_for(250ms);
        }
    });
    passStart = Clock::now();
    RunAll(fast, "first pass");
    const auto firstPass = Clock::now() - passStart;
    EXPECT_TRUE(Pings(port));
    settle(socketsBefore + static_cast<int>(2 * slow.size()));
    const int64_t rssFirst = harness::StatusKiB("VmRSS"), liveFirst = LiveKiB();
    passStart = Clock::now();
    RunAll(fast, "second pass");
    const auto secondPass = Clock::now() - passStart;
    EXPECT_TRUE(Pings(port));
    settle(socketsBefore + static_cast<int>(2 * slow.size()));
    const int64_t rssSecond = harness::StatusKiB("VmRSS"), liveSecond = LiveKiB();
    pinger.request_stop();
    pinger.join();
    EXPECT_EQ(pingFailures.load(), 0) << "of " << pings.load() << " pings while the cases ran";

    waiting.clear();
    Report(slow, slowFailures, "waiting cases");
    EXPECT_TRUE(Pings(port));

    // Every connection and spool file is given back, nothing burns CPU, and
    // the engine caught no fault of its own.
    EXPECT_TRUE(settle(socketsBefore)) << Sockets() << " sockets left open, " << socketsBefore << " before the cases";
    EXPECT_TRUE(harness::Eventually([] { return SpoolFiles() == 0; })) << SpoolFiles() << " spool files left open";
    {
        const auto cpu = QuietestSecond();
        EXPECT_LT(cpu.spent, cpu.wall / 10) << cpu.spent << " ms of CPU in " << cpu.wall << " ms with every connection closed";
        std::cout << "[ cpu      ] " << cpu.spent << " ms in " << cpu.wall << " ms with every connection closed" << std::endl;
    }
    for (const auto& l : EngineFaults()) ADD_FAILURE() << "the engine logged: " << l;

    const int64_t rssAfter = harness::StatusKiB("VmRSS"), liveAfter = LiveKiB();
    std::cout << "[ cases    ] " << fast.size() << " three times (" << Millis(warmUp) << ", " << Millis(firstPass) << ", "
              << Millis(secondPass) << ") and " << slow.size() << " waiting: " << seen.Text() << std::endl;
    std::cout << "[ memory   ] VmRSS after warm-up " << rssBefore << " KiB, after the first pass " << rssFirst
              << ", after the second " << rssSecond << ", at the end " << rssAfter << "; held through operator new "
              << liveBefore << ", " << liveFirst << ", " << liveSecond << ", " << liveAfter << " KiB" << std::endl;
#ifndef QV_SANITIZED
    // Resident memory. The system allocator the tests run on keeps freed
    // memory mapped, and its per-thread caches and arenas fill and fragment
    // with the traffic: without any leak, VmRSS here grows 10-25 MiB over the
    // warm-up with 1,000-3,000 cases, 4-11 MiB of it on the second pass, and
    // keeps creeping a few MiB a pass (the live memory below stays flat). So
    // these bounds only catch a gross leak, and grow with the cases run.
    const int64_t more = static_cast<int64_t>(kCases > kDefaultCases ? kCases - kDefaultCases : 0);
    EXPECT_LT(rssAfter - rssBefore, (32 << 10) + 8 * more) << "KiB of resident memory more than after the warm-up";
    EXPECT_LT(rssSecond - rssFirst, (16 << 10) + 4 * more)
        << "KiB of resident memory more after the second pass than after the first";
    // What the code holds is the sharp measure: it does not move by more than
    // some KiB between passes (a worker's buffer sized by a larger answer),
    // while a leak of half a KiB a connection adds more than the bound on
    // every pass of the default 1,000 cases (a leak of 4 KiB a connection
    // added 4 MiB).
    EXPECT_LT(liveSecond - liveFirst, 512) << "KiB held after the second pass more than after the first";
    EXPECT_LT(liveAfter - liveBefore, 1 << 10) << "KiB held at the end more than after the warm-up";
#endif
}

}  // namespace

#ifndef QV_SANITIZED
// The global allocation functions, counting what they hand out. The other
// forms (arrays, sized, nothrow) forward to these in the standard library.
namespace {
void* Counted(void* p) {
    if (!p) throw std::bad_alloc();
    liveBytes.fetch_add(static_cast<int64_t>(::malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
void Uncount(void* p) {
    if (p) liveBytes.fetch_sub(static_cast<int64_t>(::malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t n) { return Counted(std::malloc(n ? n : 1)); }
void* operator new(std::size_t n, std::align_val_t a) {
    const auto align = static_cast<std::size_t>(a);
    return Counted(std::aligned_alloc(align, (std::max<std::size_t>(n, 1) + align - 1) / align * align));
}
void operator delete(void* p) noexcept {
    Uncount(p);
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    Uncount(p);
    std::free(p);
}
#endif
