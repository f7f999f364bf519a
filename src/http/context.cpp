#include "http/context.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdint>
#include <random>
#include <utility>

#include "http/clientip.h"

namespace http {

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (IEquals(k, name)) return &v;
    return nullptr;
}

Context::Context(const Request& req, Response& res)
    : req_(req), res_(res), started_(std::chrono::steady_clock::now()) {}

Context::~Context() = default;

const std::string& Context::Method() const { return req_.method; }
const std::string& Context::Path() const { return req_.path; }

bool Context::BodyTooLarge() const { return tooLarge_ || req_.bodyState == BodyState::TooLarge; }

const std::string& Context::Body() {
    if (req_.bodyState == BodyState::Read) return req_.body;
    if (req_.bodyState != BodyState::Spooled || bodyTaken_) return body_;
    bodyTaken_ = true;
    const int64_t size = req_.file->Size();
    if (limit_ > 0 && size > limit_) {
        tooLarge_ = true;
        return body_;
    }
    body_.resize(static_cast<size_t>(size));
    int64_t at = 0;
    while (at < size) {
        const ssize_t n = ::pread(req_.file->Fd(), body_.data() + at, static_cast<size_t>(size - at), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Part of a body is no body.
            std::string().swap(body_);
            break;
        }
        at += n;
    }
    return body_;
}

std::string_view Context::RawQuery() const {
    std::string_view t = req_.target;
    auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::string Context::Header(const std::string& name) const {
    const std::string* v = req_.Header(name);
    return v ? *v : std::string();
}
bool Context::HasHeader(const std::string& name) const { return req_.Header(name) != nullptr; }

const std::string& Context::ClientIP() {
    if (!clientIPDone_) {
        clientIP_ = ClientIPOf(req_);
        clientIPDone_ = true;
    }
    return clientIP_;
}

const std::any* Context::Get(const std::string& key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : &it->second;
}

namespace {

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

void EraseHeader(HeaderList& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return IEquals(h.first, name); });
}

// The body and type of an answer written whole; a later answer replaces an
// earlier one, also one sent from a source.
void SetContent(Response& res, int status, std::string body, std::string_view contentType) {
    res.status = status;
    res.source = nullptr;
    res.length = 0;
    res.body = std::move(body);
    EraseHeader(res.headers, "Content-Type");
    if (!contentType.empty()) res.headers.emplace_back("Content-Type", std::string(contentType));
}

// One byte range of a file: from `first`, `length` bytes.
struct Span {
    size_t first = 0, length = 0;
};

// The spans a Range header asks for within `size` bytes. False when the
// header is no byte-range set: another unit, or a range that does not parse
// or ends before it starts; the header is then ignored, as if not sent.
// Otherwise `spans` holds the ranges that lie in the file; none: the set
// cannot be satisfied.
bool ParseRanges(std::string_view header, size_t size, std::vector<Span>& spans) {
    const size_t eq = header.find('=');
    if (eq == std::string_view::npos || !IEquals(header.substr(0, eq), "bytes")) return false;
    header.remove_prefix(eq + 1);
    // A run of digits; one too long for a number stands for the largest.
    auto number = [](std::string_view s, int64_t& out) {
        if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isdigit(ch); }))
            return false;
        out = s.size() > 18 ? INT64_MAX : std::stoll(std::string(s));
        return true;
    };
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    const auto n = static_cast<int64_t>(size);
    bool any = false;
    while (!header.empty()) {
        const size_t comma = header.find(',');
        const std::string_view item = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        if (item.empty()) continue;  // empty list elements are allowed
        const size_t dash = item.find('-');
        if (dash == std::string_view::npos) return false;
        const std::string_view from = item.substr(0, dash), to = item.substr(dash + 1);
        int64_t first = 0, last = 0;
        if (from.empty()) {  // the last `last` bytes
            if (!number(to, last)) return false;
            any = true;
            if (last == 0 || n == 0) continue;
            spans.push_back({static_cast<size_t>(std::max<int64_t>(0, n - last)),
                             static_cast<size_t>(std::min(last, n))});
            continue;
        }
        if (!number(from, first)) return false;
        if (to.empty()) last = INT64_MAX;
        else if (!number(to, last) || last < first) return false;
        any = true;
        if (first >= n) continue;
        last = std::min(last, n - 1);
        spans.push_back({static_cast<size_t>(first), static_cast<size_t>(last - first + 1)});
    }
    return any;
}

// More parts than this, once overlapping and adjacent ones are merged, and
// the file is sent whole: many small parts would only multiply the framing.
constexpr size_t kMaxRanges = 16;

// The spans in file order, overlapping and adjacent ones merged into one: no
// byte of the file is sent twice.
std::vector<Span> Merged(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (!out.empty() && s.first <= out.back().first + out.back().length) {
            Span& last = out.back();
            last.length = std::max(last.first + last.length, s.first + s.length) - last.first;
        } else {
            out.push_back(s);
        }
    }
    return out;
}

std::string ContentRange(const Span& s, size_t size) {
    return "bytes " + std::to_string(s.first) + "-" + std::to_string(s.first + s.length - 1) + "/" +
           std::to_string(size);
}

std::string RandomBoundary() {
    static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string out = "qv-byteranges-";
    for (int i = 0; i < 16; ++i) out += kChars[pick(gen)];
    return out;
}

}  // namespace

void Context::SetHeader(const std::string& name, const std::string& value) {
    // A line break would let a value that comes from the request start
    // headers of its own.
    if (HasLineBreak(name) || HasLineBreak(value)) return;
    res_.headers.emplace_back(name, value);
}

void Context::Write(int status, std::string_view contentType, std::string body) {
    status_ = status;
    size_ = static_cast<int64_t>(body.size());
    SetContent(res_, status, std::move(body), contentType);
}

void Context::WriteFrom(int status, std::string_view contentType, size_t length, Source source) {
    status_ = status;
    size_ = static_cast<int64_t>(length);
    SetContent(res_, status, {}, contentType);
    res_.source = std::move(source);
    res_.length = length;
}

void Context::WriteStatus(int status) {
    status_ = status;
    size_ = 0;
    SetContent(res_, status, {}, "");
}

void Context::WriteFile(std::string_view contentType, std::string body) {
    size_ = static_cast<int64_t>(body.size());
    const std::string* range = req_.Header("Range");
    std::vector<Span> spans;
    const size_t size = body.size();
    if (!range || !ParseRanges(*range, size, spans)) {
        status_ = 200;
        SetContent(res_, status_, std::move(body), contentType);
        return;
    }
    if (spans.empty()) {
        status_ = 416;
        SetContent(res_, status_, {}, "");
        res_.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    spans = Merged(std::move(spans));
    if (spans.size() > kMaxRanges) {
        status_ = 200;
        SetContent(res_, status_, std::move(body), contentType);
        return;
    }
    status_ = 206;
    if (spans.size() == 1) {
        SetContent(res_, status_, body.substr(spans[0].first, spans[0].length), contentType);
        res_.headers.emplace_back("Content-Range", ContentRange(spans[0], size));
        return;
    }
    // Several ranges: one part each, in file order.
    const std::string boundary = RandomBoundary();
    std::string out;
    for (const Span& s : spans) {
        out += "--" + boundary + "\r\n";
        if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
        out += "Content-Range: " + ContentRange(s, size) + "\r\n\r\n";
        out.append(body, s.first, s.length);
        out += "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    SetContent(res_, status_, std::move(out), "multipart/byteranges; boundary=" + boundary);
}

}  // namespace http
