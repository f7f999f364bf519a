// What goes on the wire for an answer: the head of a handler's answer and
// of the engine's own, its body gathered into buffers or moved to a spool
// file, and the 500 that a failure outside the handler's recovery gets.
#include "net/answer.h"

#include "logger/logger.h"
#include "net/spool.h"

#include <boost/beast/http/status.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace net {

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// A part of an answer from a source shorter than this is copied into a
// block with its neighbours instead of going out as a buffer of its own.
constexpr size_t kSmallPart = 4 << 10;
// Small parts are gathered into blocks reserved at this size. A block takes parts until the next
// one would pass its capacity, so its data never moves and buffers pointing into it stay valid.
constexpr size_t kGatherBlock = 64 << 10;

// The Date header's value (IMF-fixdate), made once a second per thread.
const std::string& HttpDate() {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The cache is kept per thread and rebuilt only when the second changes; -1 forces the first
    // build. The returned reference stays valid until this thread calls again in a later second.
    thread_local std::time_t made = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != made) {
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        char buf[40];
        // The longest result, such as "Sun, 06 Nov 1994 08:49:37 GMT", is 29 characters, well
        // within the 40-byte buffer.
        std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                      kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        text = buf;
        made = now;
    }
    return text;
}

std::string StatusLine(int status) {
    const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    out.append(reason.data(), reason.size());
    out += "\r\n";
    return out;
}

}  // namespace

http::Response Failed(const std::exception& e) {
    logger::Error("serve request failed", {logger::Err(e.what())});
    http::Response res;
    res.status = 500;
    res.close = true;
    return res;
}

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

std::string AnswerHead(const http::Response& res, size_t length, bool keepAlive, std::chrono::seconds idle,
                       unsigned keepAliveMax, bool http10) {
    // The headers are copied so the response itself is unchanged, since each call to Buffers
    // builds the head again from res_.
    http::HeaderList h = res.headers;
    h.emplace_back("Date", HttpDate());
    if (keepAlive) {
        h.emplace_back("Keep-Alive", "timeout=" + std::to_string(idle.count()) + ", max=" + std::to_string(keepAliveMax));
        if (http10) h.emplace_back("Connection", "keep-alive");
    } else {
        h.emplace_back("Connection", "close");
    }
    if (StatusHasBody(res.status)) {
        // `length` is the declared length, not what the source gave. Content-Type is defaulted
        // only for a non-empty body, and a handler's own Content-Type is kept.
        if (length > 0 && !http::FindHeader(h, "Content-Type")) h.emplace_back("Content-Type", "text/plain");
        h.emplace_back("Content-Length", std::to_string(length));
    }
    auto lower = [](std::string s) {
        for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    // Names are compared in lower case, so the order ignores case. stable_sort keeps repeated
    // names in the order they were added.
    std::stable_sort(h.begin(), h.end(), [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
    std::string out = StatusLine(res.status);
    for (const auto& [k, v] : h) {
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::string BareAnswer(int status, std::string_view headers) {
    // The caller's header lines come after Date and are not sorted. The final CRLF ends the head,
    // so each caller line must already end in CRLF.
    return StatusLine(status) + "Connection: close\r\nContent-Length: 0\r\nDate: " + HttpDate() + "\r\n" +
           std::string(headers) + "\r\n";
}

Answer::Answer(http::Response res) : res_(std::move(res)) {
    // A status without a body gets length 0. Otherwise the length is the source's declared length,
    // or the in-memory body's size. For a source, total_ starts at 0 and grows in Add.
    length_ = !StatusHasBody(res_.status) ? 0 : res_.source ? res_.length : res_.body.size();
    total_ = res_.source ? 0 : res_.body.size();
}

Answer::~Answer() = default;

void Answer::Collect() {
    if (!res_.source) return;
    // The callback returns true to take every part the source offers. Add copies small parts but
    // only points at large ones.
    res_.source([this](std::string_view part) {
        Add(part);
        return true;
    });
}

bool Answer::MoveBodyTo(std::unique_ptr<SpoolFile> file, std::string& err) {
    // At most Sendable bytes are written, so a source that gave more than it declared is cut. For
    // example, length_ 100 with total_ 150 writes 100 bytes.
    size_t left = Sendable();
    auto put = [&](const char* data, size_t n) {
        n = std::min(n, left);
        left -= n;
        return n == 0 || file->Write(data, n, err);
    };
    bool ok = true;
    if (!res_.source) {
        ok = put(res_.body.data(), res_.body.size());
    } else {
        for (const auto& p : parts_)
            if (!(ok = put(static_cast<const char*>(p.data()), p.size()))) break;
    }
    // On failure nothing is released and the body stays in memory. The passed file is dropped when
    // it goes out of scope.
    if (!ok) return false;
    file_ = std::move(file);
    // Swapping with an empty string frees the body's capacity, which clear alone would keep.
    std::string().swap(res_.body);
    res_.source = nullptr;
    parts_.clear();
    blocks_.clear();
    return true;
}

void Answer::Add(std::string_view part) {
    if (part.empty()) return;
    total_ += part.size();
    // Parts of 4 KiB or more go out as their own buffer, pointing at the source's memory without a
    // copy.
    if (part.size() >= kSmallPart) {
        parts_.emplace_back(part.data(), part.size());
        return;
    }
    // A part is under 4 KiB, so it always fits a fresh 64 KiB block.
    if (blocks_.empty() || blocks_.back().size() + part.size() > blocks_.back().capacity()) {
        blocks_.emplace_back();
        blocks_.back().reserve(kGatherBlock);
    }
    std::string& b = blocks_.back();
    const char* at = b.data() + b.size();
    b.append(part);
    // Bytes that follow the last part in its block extend that part.
    if (!parts_.empty() && static_cast<const char*>(parts_.back().data()) + parts_.back().size() == at)
        parts_.back() = asio::const_buffer(parts_.back().data(), parts_.back().size() + part.size());
    else
        parts_.emplace_back(at, part.size());
}

const std::vector<asio::const_buffer>& Answer::Buffers(bool keepAlive, bool headOnly, std::chrono::seconds idle,
                                                        unsigned keepAliveMax, bool http10) {
    size_t length = Sendable();
    // The head announces the declared length even when the source gave less; the body still sends
    // only Sendable bytes.
    head_ = AnswerHead(res_, length_, keepAlive, idle, keepAliveMax, http10);
    out_.clear();
    out_.emplace_back(head_.data(), head_.size());
    // For HEAD, an empty body or a body in a file, only the head goes out here.
    if (headOnly || length == 0 || file_) return out_;
    if (!res_.source) {
        out_.emplace_back(res_.body.data(), length);
        return out_;
    }
    // Parts are trimmed to the sendable length. For example, parts of 3000 and 5000 bytes with a
    // length of 6000 give buffers of 3000 and 3000.
    for (const auto& p : parts_) {
        if (length == 0) break;
        const size_t n = std::min(length, p.size());
        out_.emplace_back(p.data(), n);
        length -= n;
    }
    return out_;
}

}  // namespace net
