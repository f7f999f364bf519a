#include "route/server.h"

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "logger/logger.h"
#include "pkg/taskpool/taskpool.h"
#include "http/clientip.h"
#include "route/engine.h"

namespace route {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsStream = asio::ssl::stream<tcp::socket>;

// The largest request header block; a larger one is answered 431.
constexpr size_t kHeaderLimit = 16 << 10;
// Requests one connection serves before it closes (said in Keep-Alive).
constexpr unsigned kKeepAliveMax = 10000;
// Bytes asked of the socket at once while a body arrives.
constexpr size_t kBodyRead = 64 << 10;
// Bytes of a streamed body read ahead of its handler; reading waits (and
// its rate clock stops) while this much is unread.
constexpr size_t kStreamAhead = 1 << 20;
// A part of an answer from a source shorter than this is copied into a
// block with its neighbours instead of going out as a write of its own.
constexpr size_t kSmallPart = 4 << 10;
constexpr size_t kGatherBlock = 64 << 10;

// Methods the engine takes; any other is answered 400.
bool KnownMethod(std::string_view m) {
    static constexpr std::string_view kMethods[] = {"GET",     "HEAD",  "POST",  "PUT", "DELETE",
                                                    "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    return std::find(std::begin(kMethods), std::end(kMethods), m) != std::end(kMethods);
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The path of a request target, percent-decoded ("%2e" and "%u002e" alike);
// a "%" that starts no escape stays as it is.
std::string DecodePath(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::string out;
    out.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%') {
            if (i + 5 < target.size() && target[i + 1] == 'u') {
                unsigned cp = 0;
                bool ok = true;
                for (size_t k = 2; k < 6; ++k) {
                    int d = HexDigit(target[i + k]);
                    ok = ok && d >= 0;
                    cp = cp * 16 + static_cast<unsigned>(d);
                }
                if (ok) {
                    AppendUtf8(out, cp);
                    i += 5;
                    continue;
                }
            } else if (i + 2 < target.size()) {
                int hi = HexDigit(target[i + 1]), lo = HexDigit(target[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
        }
        out += target[i];
    }
    return out;
}

// How a request frames its body (RFC 9112 section 6), as far as the engine
// reads it.
struct Framing {
    bool hasBody = false;   // the request declares one
    bool readable = false;  // ... and its end can be found, for a method whose body is read
    int64_t declared = -1;  // Content-Length; -1 when chunked, absent or not a number
    bool closes = false;    // both framing headers: the connection does not outlive the request
};

// The Content-Length of a request: every value the same run of digits; -1
// when a value is not one, or the values differ.
int64_t ContentLength(const http::HeaderList& headers) {
    int64_t out = -1;
    for (const auto& [k, v] : headers) {
        if (!http::IEquals(k, "Content-Length")) continue;
        if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](unsigned char ch) { return std::isdigit(ch); }))
            return -1;
        int64_t n = std::stoll(v);
        if (out >= 0 && n != out) return -1;
        out = n;
    }
    return out;
}

Framing FramingOf(const http::Request& req) {
    Framing f;
    size_t codings = 0;
    const std::string* coding = nullptr;
    bool length = false;
    for (const auto& [k, v] : req.headers) {
        if (http::IEquals(k, "Transfer-Encoding")) {
            ++codings;
            coding = &v;
        } else if (http::IEquals(k, "Content-Length")) {
            length = true;
        }
    }
    if (codings > 0) {
        // Only a body whose one transfer coding is chunked has an end to find;
        // with a length beside it the connection ends after the request.
        f.hasBody = true;
        f.readable = codings == 1 && http::IEquals(*coding, "chunked") && req.method != "DELETE";
        f.closes = length;
    } else if (length) {
        f.declared = ContentLength(req.headers);
        f.hasBody = f.declared != 0;
        f.readable = f.declared > 0;
    }
    // Bodies are read for the methods that carry one; any other request's
    // body is left, and the connection ends with the answer.
    const std::string& m = req.method;
    if (!(m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE")) f.readable = false;
    return f;
}

// A header block whose framing headers Beast refuses (a Content-Length that
// is no number, both framing headers) is read once more with their names
// set aside: the request is still answered, its body unread, and the
// connection then ends. The names come back in the request as sent.
constexpr std::string_view kMask = "x-engine-unframed-";

std::string MaskFraming(std::string_view block) {
    std::string out;
    out.reserve(block.size() + 64);
    size_t start = 0;
    bool first = true;
    while (start < block.size()) {
        size_t end = block.find("\r\n", start);
        end = end == std::string_view::npos ? block.size() : end + 2;
        std::string_view line = block.substr(start, end - start);
        if (!first) {
            std::string_view name = line.substr(0, line.find(':'));
            if (http::IEquals(name, "Content-Length") || http::IEquals(name, "Transfer-Encoding")) out += kMask;
        }
        out += line;
        first = false;
        start = end;
    }
    return out;
}

// Beast's parser filling the engine's own request; the body goes to `sink`.
class RequestParser final : public bhttp::basic_parser<true> {
public:
    explicit RequestParser(http::Request& req, bool unmask = false) : req_(req), unmask_(unmask) {
        header_limit(kHeaderLimit);
        body_limit(boost::none);  // the engine counts body bytes itself
        eager(false);             // stop after the header
    }

    // Takes a piece of the (decoded) body; false refuses it.
    std::function<bool(std::string_view)> sink;

private:
    void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                         beast::error_code&) override {
        req_.method.assign(method.data(), method.size());
        req_.target.assign(target.data(), target.size());
        req_.version = "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
        std::string_view n(name.data(), name.size());
        if (unmask_ && n.substr(0, kMask.size()) == kMask) n.remove_prefix(kMask.size());
        req_.headers.emplace_back(std::string(n), std::string(value.data(), value.size()));
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override { return Take(body, ec); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
        return Take(body, ec);
    }
    void on_finish_impl(beast::error_code&) override {}

    std::size_t Take(beast::string_view body, beast::error_code& ec) {
        if (sink && !sink(std::string_view(body.data(), body.size()))) {
            ec = bhttp::error::body_limit;
            return 0;
        }
        return body.size();
    }

    http::Request& req_;
    const bool unmask_;
};

// A streamed body between the I/O thread that reads it and the worker whose
// handler takes it.
class StreamChannel final : public http::BodyReader {
public:
    explicit StreamChannel(std::function<void()> resume) : resume_(std::move(resume)) {}

    // I/O side. Queues a piece; false when enough is queued for now: reading
    // then waits until the handler takes some and `resume` is called.
    bool Push(std::string piece) {
        std::lock_guard<std::mutex> lk(mu_);
        buffered_ += piece.size();
        pieces_.push_back(std::move(piece));
        const bool full = buffered_ >= kStreamAhead;
        if (full) waiting_ = true;
        cv_.notify_one();
        return !full;
    }
    // The body is complete, or will not be.
    void End(bool complete) {
        std::lock_guard<std::mutex> lk(mu_);
        (complete ? ended_ : failed_) = true;
        cv_.notify_one();
    }

    bool Read(const std::function<bool(const char*, size_t)>& receiver) override {
        std::unique_lock<std::mutex> lk(mu_);
        while (true) {
            cv_.wait(lk, [&] { return !pieces_.empty() || ended_ || failed_; });
            if (failed_) return false;
            if (pieces_.empty()) return true;
            std::string piece = std::move(pieces_.front());
            pieces_.pop_front();
            buffered_ -= piece.size();
            const bool wake = waiting_ && buffered_ <= kStreamAhead / 2;
            if (wake) waiting_ = false;
            lk.unlock();
            if (wake) resume_();
            if (!receiver(piece.data(), piece.size())) return false;
            lk.lock();
        }
    }

private:
    const std::function<void()> resume_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> pieces_;
    size_t buffered_ = 0;
    bool ended_ = false, failed_ = false, waiting_ = false;
};

// The parts of an answer from a source, sent from where they lie; short
// parts are copied together so that they do not each cost a write.
class Gather {
public:
    void Clear() {
        parts_.clear();
        blocks_.clear();
        total_ = 0;
    }
    void Add(std::string_view part) {
        if (part.empty()) return;
        total_ += part.size();
        if (part.size() >= kSmallPart) {
            parts_.emplace_back(part.data(), part.size());
            return;
        }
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
    const std::vector<asio::const_buffer>& Parts() const { return parts_; }
    size_t Total() const { return total_; }

private:
    std::vector<asio::const_buffer> parts_;
    std::vector<std::string> blocks_;  // their bytes never move: each is reserved whole, and moves keep them
    size_t total_ = 0;
};

// Bytes of a body that arrived in each of the last seconds spent waiting for
// it; the body keeps up when, over the whole window, they reach the rate.
class RateMeter {
public:
    void Start(int64_t minRate, std::chrono::seconds window) {
        minRate_ = minRate;
        buckets_.assign(static_cast<size_t>(std::max<int64_t>(1, window.count())), 0);
        ticks_ = 0;
        current_ = 0;
    }
    void Add(size_t n) { current_ += static_cast<int64_t>(n); }
    // A second has passed; false when the body fell behind.
    bool Tick() {
        buckets_[ticks_ % buckets_.size()] = current_;
        current_ = 0;
        if (++ticks_ < buckets_.size()) return true;
        int64_t sum = 0;
        for (int64_t b : buckets_) sum += b;
        return minRate_ <= 0 || sum >= minRate_ * static_cast<int64_t>(buckets_.size());
    }

private:
    int64_t minRate_ = 0;
    std::vector<int64_t> buckets_;
    size_t ticks_ = 0;
    int64_t current_ = 0;
};

// The status line, the answer's headers sorted by name (a header added
// twice keeps its order), and the framing headers of the engine.
std::string AnswerHead(const http::Response& res, size_t length, bool keepAlive, bool head, std::chrono::seconds idle) {
    http::HeaderList h = res.headers;
    if (keepAlive)
        h.emplace_back("Keep-Alive", "timeout=" + std::to_string(idle.count()) + ", max=" + std::to_string(kKeepAliveMax));
    else h.emplace_back("Connection", "close");
    if (length > 0 && !http::FindHeader(h, "Content-Type")) h.emplace_back("Content-Type", "text/plain");
    h.emplace_back("Content-Length", std::to_string(length));
    if (head && !http::FindHeader(h, "Accept-Ranges")) h.emplace_back("Accept-Ranges", "bytes");
    auto lower = [](std::string s) {
        for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    std::stable_sort(h.begin(), h.end(), [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
    const beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(res.status));
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " ";
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& [k, v] : h) {
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

// An answer of the engine's own, before any handler: the connection ends with it.
std::string BareAnswer(int status) {
    const beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) +
           "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Descriptors enough for the connection limit, as far as the hard limit allows.
void RaiseOpenFileLimit(size_t want) {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= want) return;
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min<rlim_t>(want, rl.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &rl);
}

// The address a peer is counted and known by: IPv4-mapped peers by their IPv4 form.
std::string PeerAddress(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

class ConnBase {
public:
    virtual ~ConnBase() = default;
    // The server stops: a connection waiting for a request closes, one with a
    // request in progress closes after its answer.
    virtual void Stop() = 0;
    // Its handler has answered.
    virtual void OnAnswer() = 0;
};

// One I/O thread with its own event loop, and the connections it serves.
struct IoThread {
    asio::io_context ctx{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(ctx);
    std::thread thread;

    void Add(ConnBase* c, std::weak_ptr<ConnBase> w) {
        std::lock_guard<std::mutex> lk(connsMu);
        conns.emplace(c, std::move(w));
    }
    void Remove(ConnBase* c) {
        std::lock_guard<std::mutex> lk(connsMu);
        conns.erase(c);
    }
    std::vector<std::shared_ptr<ConnBase>> Connections() {
        std::lock_guard<std::mutex> lk(connsMu);
        std::vector<std::shared_ptr<ConnBase>> out;
        for (auto& [_, w] : conns)
            if (auto c = w.lock()) out.push_back(std::move(c));
        return out;
    }

    // Hands an answered connection back from its worker. Answers that come
    // while the loop has not yet taken the earlier ones go with them: the
    // loop is woken once for the lot, not once per answer.
    void Answered(std::shared_ptr<ConnBase> c) {
        bool wake;
        {
            std::lock_guard<std::mutex> lk(answeredMu);
            wake = answered.empty();
            answered.push_back(std::move(c));
        }
        if (!wake) return;
        asio::post(ctx, [this] {
            std::vector<std::shared_ptr<ConnBase>> batch;
            {
                std::lock_guard<std::mutex> lk(answeredMu);
                batch.swap(answered);
            }
            for (auto& c : batch) c->OnAnswer();
        });
    }

private:
    std::mutex answeredMu;
    std::vector<std::shared_ptr<ConnBase>> answered;
    std::mutex connsMu;
    std::unordered_map<ConnBase*, std::weak_ptr<ConnBase>> conns;
};

}  // namespace

struct Server::Impl {
    ServerOptions opt;
    std::unique_ptr<Engine> engine;
    std::vector<std::unique_ptr<IoThread>> io;
    std::optional<asio::ssl::context> tls;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> acceptPause;
    size_t nextIo = 0;
    std::unique_ptr<taskpool::Pool> pool;
    int port = 0;

    std::atomic<size_t> open{0};  // connections admitted and not yet closed
    std::mutex addrMu;
    std::unordered_map<std::string, size_t> perAddress;

    std::atomic<bool> stopping{false};
    bool stopped = false;
    std::mutex liveMu;
    std::condition_variable liveCv;
    size_t live = 0;  // connection objects in existence (a worker may hold one)

    void Accept();
    void OnAccept(IoThread& on, const boost::system::error_code& ec, tcp::socket sock);
    void Release(const std::string& addr, bool counted) {
        if (counted) {
            std::lock_guard<std::mutex> lk(addrMu);
            auto it = perAddress.find(addr);
            if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
        }
        open.fetch_sub(1, std::memory_order_relaxed);
    }
    void Born() {
        std::lock_guard<std::mutex> lk(liveMu);
        ++live;
    }
    void Died() {
        std::lock_guard<std::mutex> lk(liveMu);
        if (--live == 0) liveCv.notify_all();
    }
};

namespace {

template <class Stream>
class Connection final : public ConnBase, public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(Server::Impl& srv, IoThread& io, Stream stream, std::string peer, bool counted)
        : srv_(srv), io_(io), stream_(std::move(stream)), timer_(io.ctx), buf_(kHeaderLimit + kBodyRead),
          peer_(std::move(peer)), counted_(counted), accepted_(Clock::now()) {
        srv_.Born();
    }
    ~Connection() override { srv_.Died(); }

    void Start() {
        std::lock_guard<std::mutex> lk(mu_);
        io_.Add(this, this->weak_from_this());
        if (srv_.stopping.load()) {
            Close();
            return;
        }
        if constexpr (kTls) {
            SetWait(Wait::Start, accepted_ + srv_.opt.headerTimeout);
            stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](auto ec) {
                std::lock_guard<std::mutex> lk(self->mu_);
                if (self->closed_) return;
                if (ec) return self->Close();
                self->BeginRequest();
            });
        } else {
            // Answers are written at once where the socket takes them.
            boost::system::error_code ignored;
            stream_.non_blocking(true, ignored);
            BeginRequest();
        }
    }

    void Stop() override {
        std::lock_guard<std::mutex> lk(mu_);
        stopping_ = true;
        if (phase_ == Phase::Header || phase_ == Phase::Body || phase_ == Phase::Start) Close();
        // Otherwise the answer in progress says "Connection: close".
        keepAlive_ = false;
    }

    void OnAnswer() override {
        std::lock_guard<std::mutex> lk(mu_);
        Answered();
    }

private:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    enum class Phase { Start, Header, Body, Handler, Drain, Write, Closed };
    // What the deadline is for.
    enum class Wait { None, Start, Idle, Header, Body, Write };
    // How body bytes are taken.
    enum class Mode { Memory, Streamed, Drain };
    // What follows a finished write.
    enum class After { NextRequest, Close, Body };

    auto& Lowest() { return beast::get_lowest_layer(stream_); }

    // --- deadlines ---------------------------------------------------------

    void SetWait(Wait w, Clock::time_point at = {}) {
        wait_ = w;
        deadline_ = at;
        if (w == Wait::None) return;  // a pending wait that fires finds nothing to do
        if (timerSet_ && timerAt_ <= at) return;  // it fires early enough and waits on
        timerSet_ = true;
        timerAt_ = at;
        timer_.expires_at(at);  // cancels the pending wait, if any
        timer_.async_wait([self = this->shared_from_this(), seq = ++timerSeq_](const boost::system::error_code&) {
            std::lock_guard<std::mutex> lk(self->mu_);
            self->OnTimer(seq);
        });
    }

    void OnTimer(uint64_t seq) {
        if (seq != timerSeq_) return;  // replaced by an earlier deadline
        timerSet_ = false;
        if (closed_ || wait_ == Wait::None) return;
        if (Clock::now() < deadline_) {
            SetWait(wait_, deadline_);
            return;
        }
        switch (wait_) {
            case Wait::None:
                return;
            case Wait::Start:
            case Wait::Idle:
            case Wait::Write:
                return Close();
            case Wait::Header:
                // The client has sent part of a header and no more in time.
                return Reply(408);
            case Wait::Body:
                if (!rate_.Tick()) return Close();
                SetWait(Wait::Body, deadline_ + std::chrono::seconds(1));
                return;
        }
    }

    // --- reading -----------------------------------------------------------

    void ReadMore(size_t want) {
        // A header is read in small steps (most fit the first), so that a
        // connection that waits costs little memory.
        const size_t room = buf_.max_size() - buf_.size();
        const size_t n = std::min(room, want);
        stream_.async_read_some(buf_.prepare(n), [self = this->shared_from_this()](const boost::system::error_code& ec,
                                                                                  size_t got) {
            std::lock_guard<std::mutex> lk(self->mu_);
            self->OnRead(ec, got);
        });
    }

    size_t HeaderReadSize() const { return std::clamp<size_t>(buf_.capacity() - buf_.size(), 1024, 8192); }

    void OnRead(const boost::system::error_code& ec, size_t n) {
        if (closed_) return;
        if (ec) return Close();
        buf_.commit(n);
        switch (phase_) {
            case Phase::Header:
                if (wait_ == Wait::Idle) SetWait(Wait::Header, (firstRequest_ ? accepted_ : Clock::now()) + srv_.opt.headerTimeout);
                return ParseHeader();
            case Phase::Body:
            case Phase::Drain:
                rate_.Add(n);
                return Pump();
            case Phase::Handler:
                if (mode_ == Mode::Streamed && streaming_) {
                    rate_.Add(n);
                    return Pump();
                }
                return;
            case Phase::Start:
            case Phase::Write:
            case Phase::Closed:
                return;  // a body's bytes that nobody reads any more: the connection closes
        }
    }

    void BeginRequest() {
        phase_ = Phase::Header;
        req_ = http::Request{};
        req_.peer = peer_;
        res_ = http::Response{};
        parser_.emplace(req_);
        parser_->sink = [this](std::string_view d) { return TakeBody(d); };
        headerAt_ = 0;
        if (buf_.size() > 0) {
            // The next request came with the last one.
            SetWait(Wait::Header, Clock::now() + srv_.opt.headerTimeout);
            return ParseHeader();
        }
        Clock::time_point idleEnd = Clock::now() + srv_.opt.idleTimeout;
        if (firstRequest_) idleEnd = std::min(idleEnd, accepted_ + srv_.opt.headerTimeout);
        SetWait(Wait::Idle, idleEnd);
        ReadMore(HeaderReadSize());
    }

    void ParseHeader() {
        // Beast takes the request line as soon as it has arrived and the
        // fields once the whole block has: what it took is skipped, not
        // consumed, so that the block stays whole until it is read.
        const auto data = buf_.data();
        const char* p = static_cast<const char*>(data.data());
        beast::error_code ec;
        headerAt_ += parser_->put(asio::buffer(p + headerAt_, data.size() - headerAt_), ec);
        if (ec == bhttp::error::need_more) {
            if (data.size() > kHeaderLimit) return Reply(431);
            return ReadMore(HeaderReadSize());
        }
        bool unframed = false;
        if (ec == bhttp::error::bad_content_length || ec == bhttp::error::multiple_content_length ||
            ec == bhttp::error::bad_transfer_encoding) {
            headerAt_ = ParseUnframed();
            if (headerAt_ == 0) return Reply(400);
            unframed = true;
        } else if (ec == bhttp::error::header_limit || (!ec && headerAt_ > kHeaderLimit)) {
            return Reply(431);
        } else if (ec) {
            return Reply(400);
        }
        buf_.consume(headerAt_);
        headerAt_ = 0;
        OnHeader(unframed);
    }

    // Reads the header block once more with its framing headers set aside;
    // the bytes of the block, or 0 when it cannot be read so either.
    size_t ParseUnframed() {
        const auto data = buf_.data();
        std::string_view all(static_cast<const char*>(data.data()), data.size());
        const size_t end = all.find("\r\n\r\n");
        if (end == std::string_view::npos) return 0;
        const std::string masked = MaskFraming(all.substr(0, end + 4));
        req_ = http::Request{};
        req_.peer = peer_;
        parser_.emplace(req_, true);
        beast::error_code ec;
        parser_->put(asio::buffer(masked), ec);
        if (ec || !parser_->is_header_done()) return 0;
        return end + 4;
    }

    void OnHeader(bool unframed) {
        if (!KnownMethod(req_.method)) return Reply(400);
        req_.path = DecodePath(req_.target);
        const Framing f = FramingOf(req_);
        req_.declared = f.declared;
        req_.framingCloses = f.closes || unframed;
        keepAlive_ = parser_->keep_alive() && !stopping_ && requests_ + 1 < kKeepAliveMax;
        if (!f.hasBody) return Dispatch();
        if (!f.readable || unframed) {
            req_.bodyState = http::BodyState::Unreadable;
            return Dispatch();
        }
        const Engine::BodyPlan plan = srv_.engine->PlanBody(req_.method, req_.path);
        if (!plan.stream && plan.limit > 0 && f.declared > plan.limit) {
            req_.bodyState = http::BodyState::TooLarge;
            return Dispatch();
        }
        mode_ = plan.stream ? Mode::Streamed : Mode::Memory;
        bodyLimit_ = plan.limit;
        const std::string* expect = req_.Header("Expect");
        if (expect && *expect == "100-continue") return WriteRaw(kContinue, After::Body);
        StartBody();
    }

    void StartBody() {
        bodySeen_ = 0;
        parser_->eager(true);
        rate_.Start(srv_.opt.minBodyRate, srv_.opt.rateWindow);
        rate_.Add(buf_.size());
        SetWait(Wait::Body, Clock::now() + std::chrono::seconds(1));
        if (mode_ == Mode::Memory) {
            phase_ = Phase::Body;
            // Room for what is declared, up to a megabyte: a client that
            // declares a large body and sends little holds little memory.
            if (req_.declared > 0) req_.body.reserve(static_cast<size_t>(std::min<int64_t>(req_.declared, 1 << 20)));
            return Pump();
        }
        // The handler starts now and reads the body as it comes.
        std::weak_ptr<Connection> weak = this->shared_from_this();
        IoThread* io = &io_;
        channel_ = std::make_shared<StreamChannel>([weak, io] {
            asio::post(io->ctx, [weak] {
                if (auto self = weak.lock()) {
                    std::lock_guard<std::mutex> lk(self->mu_);
                    self->ResumeStream();
                }
            });
        });
        req_.bodyState = http::BodyState::Stream;
        req_.reader = channel_.get();
        streaming_ = true;
        Dispatch();
        Pump();
    }

    bool TakeBody(std::string_view d) {
        bodySeen_ += static_cast<int64_t>(d.size());
        switch (mode_) {
            case Mode::Memory:
                if (bodyLimit_ > 0 && bodySeen_ > bodyLimit_) return false;
                req_.body.append(d);
                return true;
            case Mode::Streamed:
                piece_.append(d);
                return true;
            case Mode::Drain:
                return bodySeen_ <= drainLimit_;
        }
        return false;
    }

    // Parses the body bytes at hand, then reads on until the body is done.
    void Pump() {
        while (buf_.size() > 0) {
            beast::error_code ec;
            const size_t used = parser_->put(buf_.data(), ec);
            buf_.consume(used);
            if (mode_ == Mode::Streamed && !piece_.empty() && !channel_->Push(std::exchange(piece_, {}))) paused_ = true;
            if (ec == bhttp::error::need_more) break;
            if (ec) return BodyEnded(false, ec);
            if (parser_->is_done()) return BodyEnded(true, ec);
            if (paused_) {
                SetWait(Wait::None);
                return;
            }
            if (used == 0) break;
        }
        ReadMore(kBodyRead);
    }

    void ResumeStream() {
        if (closed_ || !paused_) return;
        paused_ = false;
        if (!streaming_ && phase_ != Phase::Drain) return;
        SetWait(Wait::Body, Clock::now() + std::chrono::seconds(1));
        Pump();
    }

    void BodyEnded(bool complete, const beast::error_code& ec) {
        switch (mode_) {
            case Mode::Memory:
                if (complete) {
                    req_.bodyState = http::BodyState::Read;
                } else {
                    req_.bodyState = ec == bhttp::error::body_limit ? http::BodyState::TooLarge : http::BodyState::Broken;
                    std::string().swap(req_.body);
                }
                return Dispatch();
            case Mode::Streamed:
                streaming_ = false;
                SetWait(Wait::None);
                if (!complete) bodyFailed_ = true;
                channel_->End(complete);
                return;
            case Mode::Drain:
                if (!complete) keepAlive_ = false;
                return WriteAnswer();
        }
    }

    // --- the handler -------------------------------------------------------

    void Dispatch() {
        phase_ = Phase::Handler;
        if (!streaming_) SetWait(Wait::None);
        srv_.pool->Post([self = this->shared_from_this()]() mutable {
            try {
                self->srv_.engine->Serve(self->req_, self->res_);
            } catch (const std::exception& e) {
                logger::Error("serve request failed", {logger::Err(e.what())});
                self->res_ = http::Response{};
                self->res_.status = 500;
                self->res_.close = true;
            }
            self->gather_.Clear();
            if (self->res_.source) {
                Connection* c = self.get();
                self->res_.source([c](std::string_view part) {
                    c->gather_.Add(part);
                    return true;
                });
            }
            if constexpr (kTls) {
                // A TLS stream's steps all run on its I/O thread.
                IoThread& io = self->io_;
                io.Answered(std::move(self));
            } else {
                // The answer is written from here, and the next request
                // awaited, without waking the I/O thread for it.
                self->OnAnswer();
            }
        });
    }

    void Answered() {
        if (closed_) return;
        if (res_.close || stopping_) keepAlive_ = false;
        if (mode_ == Mode::Streamed && channel_) {
            channel_->End(false);  // nobody reads it any more
            channel_.reset();
            if (streaming_) {
                // The handler left part of its body unread.
                streaming_ = false;
                if (res_.drain >= 0 && !bodyFailed_ && keepAlive_) {
                    mode_ = Mode::Drain;
                    phase_ = Phase::Drain;
                    drainLimit_ = res_.drain;
                    if (bodySeen_ > drainLimit_) {
                        keepAlive_ = false;
                        return WriteAnswer();
                    }
                    SetWait(Wait::Body, Clock::now() + std::chrono::seconds(1));
                    if (paused_) {
                        paused_ = false;
                        Pump();
                    }
                    return;  // a read is pending; Pump goes on from it
                }
                keepAlive_ = false;
            } else if (bodyFailed_) {
                keepAlive_ = false;
            }
        }
        WriteAnswer();
    }

    // --- writing -----------------------------------------------------------

    void WriteAnswer() {
        phase_ = Phase::Write;
        const bool head = req_.method == "HEAD";
        size_t length = res_.source ? res_.length : res_.body.size();
        // A source that gave less than it said leaves the client to see the
        // connection end.
        if (res_.source && gather_.Total() < length) keepAlive_ = false;
        head_ = AnswerHead(res_, length, keepAlive_, head,
                           std::chrono::duration_cast<std::chrono::seconds>(srv_.opt.idleTimeout));
        out_.clear();
        out_.emplace_back(head_.data(), head_.size());
        if (!head) {
            if (!res_.source) {
                if (!res_.body.empty()) out_.emplace_back(res_.body.data(), res_.body.size());
            } else {
                for (const auto& p : gather_.Parts()) {
                    if (length == 0) break;
                    const size_t n = std::min(length, p.size());
                    out_.emplace_back(p.data(), n);
                    length -= n;
                }
            }
        }
        StartWrite(keepAlive_ ? After::NextRequest : After::Close);
    }

    // A short answer of the engine's own, before or instead of a handler's.
    void WriteRaw(const std::string& text, After after) {
        phase_ = Phase::Write;
        out_.clear();
        out_.emplace_back(text.data(), text.size());
        StartWrite(after);
    }

    void Reply(int status) {
        keepAlive_ = false;
        head_ = BareAnswer(status);
        WriteRaw(head_, After::Close);
    }

    void StartWrite(After after) {
        after_ = after;
        outAt_ = 0;
        outLeft_ = 0;
        for (const auto& b : out_) outLeft_ += b.size();
        WriteSome();
    }

    void WriteSome() {
        while (true) {
            // The next buffers from where the last write stopped, as many as
            // one write takes.
            batch_.clear();
            for (size_t i = outAt_; i < out_.size() && batch_.size() < 64; ++i) batch_.push_back(out_[i]);
            if constexpr (!kTls) {
                // What the socket takes now goes at once; the rest waits for room.
                boost::system::error_code ec;
                const size_t n = stream_.write_some(batch_, ec);
                if (ec != asio::error::would_block) {
                    if (ec) return Close();
                    if (!Wrote(n)) continue;
                    return AfterWrite();
                }
            }
            SetWait(Wait::Write, Clock::now() + srv_.opt.writeTimeout);
            stream_.async_write_some(batch_, [self = this->shared_from_this()](const boost::system::error_code& ec, size_t n) {
                std::lock_guard<std::mutex> lk(self->mu_);
                self->OnWrite(ec, n);
            });
            return;
        }
    }

    void OnWrite(const boost::system::error_code& ec, size_t n) {
        if (closed_) return;
        if (ec) return Close();
        if (!Wrote(n)) return WriteSome();
        AfterWrite();
    }

    // Takes `n` written bytes off the buffers; true once all are written.
    bool Wrote(size_t n) {
        outLeft_ -= n;
        while (n > 0) {
            asio::const_buffer& b = out_[outAt_];
            if (n >= b.size()) {
                n -= b.size();
                ++outAt_;
            } else {
                b += n;
                n = 0;
            }
        }
        return outLeft_ == 0;
    }

    void AfterWrite() {
        SetWait(Wait::None);
        switch (after_) {
            case After::Close:
                return Close();
            case After::Body:
                return StartBody();
            case After::NextRequest:
                ++requests_;
                firstRequest_ = false;
                EndRequest();
                return BeginRequest();
        }
    }

    // Lets go of what the last request held.
    void EndRequest() {
        parser_.reset();
        req_ = http::Request{};
        res_ = http::Response{};
        gather_.Clear();
        channel_.reset();
        mode_ = Mode::Memory;
        bodyFailed_ = false;
        paused_ = false;
        streaming_ = false;
        std::string().swap(head_);
        std::string().swap(piece_);
        out_.clear();
        if (buf_.size() == 0 && buf_.capacity() > 4096) buf_.shrink_to_fit();
    }

    void Close() {
        if (closed_) return;
        closed_ = true;
        phase_ = Phase::Closed;
        wait_ = Wait::None;
        timer_.cancel();
        boost::system::error_code ignored;
        Lowest().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest().close(ignored);
        if (channel_) channel_->End(false);
        io_.Remove(this);
        srv_.Release(peer_, counted_);
    }

    // Held by every step: the connection's I/O thread takes most, the worker
    // that answered the request writes its answer.
    std::mutex mu_;
    Server::Impl& srv_;
    IoThread& io_;
    Stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buf_;
    const std::string peer_;
    const bool counted_;
    const Clock::time_point accepted_;

    Phase phase_ = Phase::Start;
    bool closed_ = false;
    bool stopping_ = false;
    bool keepAlive_ = true;
    bool firstRequest_ = true;
    unsigned requests_ = 0;

    Wait wait_ = Wait::None;
    Clock::time_point deadline_;
    bool timerSet_ = false;
    Clock::time_point timerAt_;
    uint64_t timerSeq_ = 0;

    http::Request req_;
    http::Response res_;
    std::optional<RequestParser> parser_;
    size_t headerAt_ = 0;  // bytes of the header block the parser has taken
    Mode mode_ = Mode::Memory;
    int64_t bodyLimit_ = 0;
    int64_t bodySeen_ = 0;
    int64_t drainLimit_ = -1;
    RateMeter rate_;
    std::shared_ptr<StreamChannel> channel_;
    std::string piece_;
    bool streaming_ = false;  // the body is read on beside its handler
    bool paused_ = false;     // ... and waits for the handler to take what is read
    bool bodyFailed_ = false;

    Gather gather_;
    std::string head_;
    std::vector<asio::const_buffer> out_, batch_;
    size_t outAt_ = 0, outLeft_ = 0;
    After after_ = After::Close;
};

}  // namespace

void Server::Impl::Accept() {
    IoThread& on = *io[nextIo++ % io.size()];
    acceptor->async_accept(on.ctx, [this, &on](const boost::system::error_code& ec, tcp::socket sock) {
        OnAccept(on, ec, std::move(sock));
    });
}

void Server::Impl::OnAccept(IoThread& on, const boost::system::error_code& ec, tcp::socket sock) {
    if (stopping.load()) return;
    if (ec) {
        if (ec == asio::error::operation_aborted) return;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
            // Out of descriptors: try again shortly rather than spin.
            acceptPause->expires_after(std::chrono::milliseconds(100));
            acceptPause->async_wait([this](const boost::system::error_code& e) {
                if (!e && !stopping.load()) Accept();
            });
            return;
        }
        return Accept();
    }
    Accept();

    boost::system::error_code e;
    const tcp::endpoint remote = sock.remote_endpoint(e);
    if (e) return;  // gone already
    if (open.load(std::memory_order_relaxed) >= opt.maxConnections) return;  // closed unread
    const std::string addr = PeerAddress(remote.address());
    http::IPAddr ip;
    const bool counted = !(http::ParseIP(addr, ip) && http::TrustedProxies().Contains(ip));
    if (counted) {
        std::lock_guard<std::mutex> lk(addrMu);
        size_t& n = perAddress[addr];
        if (n >= opt.maxConnectionsPerAddress) {
            if (n == 0) perAddress.erase(addr);
            return;
        }
        ++n;
    }
    open.fetch_add(1, std::memory_order_relaxed);
    sock.set_option(tcp::no_delay(true), e);
    if (tls) {
        auto c = std::make_shared<Connection<TlsStream>>(*this, on, TlsStream(std::move(sock), *tls), addr, counted);
        asio::post(on.ctx, [c] { c->Start(); });
    } else {
        auto c = std::make_shared<Connection<tcp::socket>>(*this, on, std::move(sock), addr, counted);
        asio::post(on.ctx, [c] { c->Start(); });
    }
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    // Requests that did not finish own the server: it is left to the process's end.
    if (impl_ && !impl_->stopped && !Stop(std::chrono::seconds(5))) (void)impl_.release();
}

int Server::Port() const { return impl_->port; }

size_t Server::Threads() const { return impl_->io.size() + impl_->pool->Workers(); }

std::unique_ptr<Server> Server::Start(std::unique_ptr<Engine> engine, const ServerOptions& options, std::string& err) {
    auto impl = std::make_unique<Impl>();
    impl->opt = options;
    impl->engine = std::move(engine);
    RaiseOpenFileLimit(options.maxConnections + 1024);

    if (options.tls) {
        boost::system::error_code ec;
        impl->tls.emplace(asio::ssl::context::tls_server);
        auto& ctx = *impl->tls;
        ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_compression,
                        ec);
        SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_1_VERSION);
        if (!ec) ctx.use_certificate_chain_file(options.certificateFile, ec);
        if (!ec) ctx.use_private_key_file(options.privateKeyFile, asio::ssl::context::pem, ec);
        if (ec || SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
            err = "cannot load the certificate or the private key";
            return nullptr;
        }
    }

    const size_t threads = options.ioThreads > 0 ? options.ioThreads : std::max(1u, std::thread::hardware_concurrency());
    for (size_t i = 0; i < threads; ++i) impl->io.push_back(std::make_unique<IoThread>());
    auto& first = impl->io.front()->ctx;

    // Every interface: IPv6 taking IPv4-mapped peers where the host has IPv6,
    // else IPv4 alone.
    auto listen = [&](const tcp::endpoint& at, bool v6) {
        boost::system::error_code ec;
        auto a = std::make_unique<tcp::acceptor>(first);
        a->open(at.protocol(), ec);
        if (!ec && v6) a->set_option(asio::ip::v6_only(false), ec);
        if (!ec) a->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) a->bind(at, ec);
        if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            err = "listen tcp :" + std::to_string(options.port) + ": bind: " + ec.message();
            return std::unique_ptr<tcp::acceptor>();
        }
        return a;
    };
    const auto port = static_cast<unsigned short>(options.port);
    impl->acceptor = listen(tcp::endpoint(asio::ip::address_v6::any(), port), true);
    if (!impl->acceptor) {
        std::string v6err = err;
        impl->acceptor = listen(tcp::endpoint(asio::ip::address_v4::any(), port), false);
        if (!impl->acceptor) return nullptr;
        err.clear();
    }
    impl->port = impl->acceptor->local_endpoint().port();
    impl->acceptPause = std::make_unique<asio::steady_timer>(first);
    impl->pool = std::make_unique<taskpool::Pool>(options.workers, 2 * std::max(1u, std::thread::hardware_concurrency()));

    for (auto& t : impl->io) {
        IoThread* io = t.get();
        io->thread = std::thread([io] {
            // A fault in one connection's step must not end the thread that
            // serves the others.
            while (true) {
                try {
                    io->ctx.run();
                    return;
                } catch (const std::exception& e) {
                    logger::Error("http engine step failed", {logger::Err(e.what())});
                }
            }
        });
    }
    Impl* raw = impl.get();
    asio::post(first, [raw] { raw->Accept(); });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

bool Server::Stop(std::chrono::milliseconds grace) {
    Impl& s = *impl_;
    if (s.stopped) return true;
    const auto deadline = Clock::now() + grace;
    s.stopping = true;
    asio::post(s.io.front()->ctx, [&s] {
        boost::system::error_code ignored;
        s.acceptor->close(ignored);
        s.acceptPause->cancel();
    });
    for (auto& t : s.io) {
        IoThread* io = t.get();
        asio::post(io->ctx, [io] {
            for (auto& c : io->Connections()) c->Stop();
        });
    }
    {
        std::unique_lock<std::mutex> lk(s.liveMu);
        if (!s.liveCv.wait_until(lk, deadline, [&s] { return s.live == 0; })) return false;
    }
    s.pool->Shutdown();
    for (auto& t : s.io) {
        t->guard.reset();
        t->ctx.stop();
    }
    for (auto& t : s.io)
        if (t->thread.joinable()) t->thread.join();
    s.acceptor.reset();
    s.acceptPause.reset();
    s.stopped = true;
    return true;
}

}  // namespace route
