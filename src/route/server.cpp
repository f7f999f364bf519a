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
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "http/clientip.h"
#include "logger/logger.h"
#include "pkg/taskpool/taskpool.h"
#include "route/answer.h"
#include "route/engine.h"
#include "route/request_reader.h"
#include "route/room.h"
#include "route/spool.h"
#include "route/tcp_acked.h"

namespace route {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Requests one connection serves before it closes (said in Keep-Alive).
constexpr unsigned kKeepAliveMax = 10000;
// Bytes asked of the socket at once while a body arrives; the buffer holds
// at most a header and this much. Reads start smaller and grow while the
// client fills them, so that a slow client keeps a small buffer.
constexpr size_t kBodyRead = 64 << 10;
constexpr size_t kFirstBodyRead = 4 << 10;
// A refused or unread request's connection lingers this long at most, and
// less once the client has sent nothing for kLingerQuiet.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr auto kLingerQuiet = std::chrono::seconds(2);
// What lingering connections read is dropped into one buffer per thread.
constexpr size_t kScratch = 64 << 10;
// How often a connection looks at its deadline or its rate.
constexpr auto kTick = std::chrono::seconds(1);
// Most seconds of the send rate that bytes a client took ahead pay for.
constexpr auto kSendAhead = std::chrono::seconds(60);

// Bytes that moved in each of the last seconds spent waiting for the client;
// it keeps up when, over the whole window, they reach the rate, or while
// bytes it took ahead of the rate last (`ahead`: how many seconds of the
// rate they may pay for at most).
class RateMeter {
public:
    void Start(int64_t minRate, std::chrono::seconds window, std::chrono::seconds ahead = {}) {
        minRate_ = minRate;
        buckets_.assign(static_cast<size_t>(std::max<int64_t>(1, window.count())), 0);
        ticks_ = 0;
        current_ = 0;
        credit_ = 0;
        maxCredit_ = std::max<int64_t>(0, minRate) * ahead.count();
    }
    void Add(size_t n) { current_ += static_cast<int64_t>(n); }
    // A second has passed; false when the client fell behind.
    bool Tick() {
        buckets_[ticks_ % buckets_.size()] = current_;
        credit_ = std::clamp<int64_t>(credit_ + current_ - minRate_, 0, maxCredit_);
        current_ = 0;
        if (++ticks_ < buckets_.size()) return true;
        int64_t sum = 0;
        for (int64_t b : buckets_) sum += b;
        return minRate_ <= 0 || sum >= minRate_ * static_cast<int64_t>(buckets_.size()) || credit_ > 0;
    }

private:
    int64_t minRate_ = 0;
    std::vector<int64_t> buckets_;
    size_t ticks_ = 0;
    int64_t current_ = 0;
    int64_t credit_ = 0;  // bytes taken beyond the rate, not yet spent
    int64_t maxCredit_ = 0;
};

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

// The request asks to be told to send its body.
bool ExpectsContinue(const http::Request& req) {
    const std::string* expect = req.Header("Expect");
    return expect && http::IEquals(*expect, "100-continue");
}

// The answer to a request whose handling failed outside the handler's own
// recovery: logged, an empty 500, and the connection closes.
http::Response Failed(const std::exception& e) {
    logger::Error("serve request failed", {logger::Err(e.what())});
    http::Response res;
    res.status = 500;
    res.close = true;
    return res;
}

class SessionBase {
public:
    virtual ~SessionBase() = default;
    // The server stops: a connection waiting for its client closes; one whose
    // request is with a worker or whose answer is being written closes after it.
    virtual void Stop() = 0;
    // The stop's grace is over: the connection closes at once, without its
    // answer (one being written is dropped).
    virtual void Cut() = 0;
};

// One I/O thread with its own event loop, and the connections it serves.
struct IoThread {
    asio::io_context ctx{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(ctx);
    std::thread thread;
    // Touched on this thread alone.
    std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
    std::string staged;  // pieces of an upload on their way to its file, within one read
    std::unique_ptr<char[]> scratch = std::make_unique<char[]>(kScratch);
};

// On the I/O thread: `fn` on each of its sessions, all held meanwhile (a
// session that closes leaves the map).
template <class Fn>
void EachSession(IoThread& io, Fn fn) {
    std::vector<std::shared_ptr<SessionBase>> all;
    for (auto& [_, w] : io.sessions)
        if (auto c = w.lock()) all.push_back(std::move(c));
    for (auto& c : all) fn(*c);
}

}  // namespace

struct Server::Impl {
    ServerOptions opt;
    std::unique_ptr<Engine> engine;

    // Sessions in existence (a worker may hold one). Declared ahead of the
    // loops, so that a session destroyed with its loop still finds them.
    std::mutex liveMu;
    std::condition_variable liveCv;
    size_t live = 0;

    std::unique_ptr<UploadSpool> spool;
    std::shared_ptr<Room> bodies;  // the memory request bodies hold
    std::unique_ptr<taskpool::Pool> pool;
    std::vector<std::unique_ptr<IoThread>> io;
    std::optional<asio::ssl::context> tls;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> acceptPause;
    size_t nextIo = 0;
    int port = 0;

    std::atomic<size_t> open{0};  // connections admitted and not yet closed
    std::mutex addrMu;
    std::unordered_map<std::string, size_t> perAddress;

    std::atomic<bool> stopping{false};
    bool stopped = false;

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

// One connection. Everything of it (socket, parser, buffer, timer) is
// touched on its I/O thread alone; a worker gets the complete request, runs
// the handler and posts the finished answer back.
template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(Server::Impl& srv, IoThread& io, Stream stream, std::string peer, bool counted)
        : srv_(srv), io_(io), stream_(std::move(stream)), timer_(io.ctx), buf_(kHeaderLimit + kBodyRead),
          peer_(std::move(peer)), counted_(counted), accepted_(Clock::now()) {
        srv_.Born();
    }
    ~Session() override { srv_.Died(); }

    void Start() {
        io_.sessions.emplace(this, this->weak_from_this());
        if (srv_.stopping.load()) return Close();
        Tick();
        if constexpr (kTls) {
            state_ = State::Handshake;
            deadline_ = accepted_ + srv_.opt.headerTimeout;
            stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](auto ec) {
                if (self->state_ == State::Closed) return;
                if (ec) return self->Close();
                self->BeginRequest();
            });
        } else {
            BeginRequest();
        }
    }

    void Stop() override {
        switch (state_) {
            case State::Handshake:
            case State::Idle:
            case State::Header:
            case State::Continue:
            case State::Body:
            case State::Linger:
                return Close();
            case State::Admit:
            case State::Handler:
            case State::Write:
                keepAlive_ = false;
                return;
            case State::Closed:
                return;
        }
    }

    void Cut() override { Close(state_ == State::Write); }

private:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    // Where the connection stands; the timer and every completion look here.
    enum class State {
        Handshake,  // TLS handshake, by the header deadline
        Idle,       // no byte of the next request yet, by the idle deadline
        Header,     // part of a header, by the header deadline
        Admit,      // the route's checks run on a worker before the body is read
        Continue,   // telling the client to send its body, at the send rate
        Body,       // reading the body, at the body rate
        Handler,    // the request is with a worker
        Write,      // writing the answer, at the send rate
        Linger,     // the answer is out; what the client still sends is read and dropped, for a bounded time
        Closed,
    };

    auto& Lowest() { return beast::get_lowest_layer(stream_); }

    // --- deadlines ---------------------------------------------------------

    // Every second, the deadline or the rate of the state at hand.
    void Tick() {
        timer_.expires_after(kTick);
        timer_.async_wait([self = this->shared_from_this()](const boost::system::error_code&) { self->OnTick(); });
    }

    void OnTick() {
        const auto now = Clock::now();
        switch (state_) {
            case State::Closed:
                return;
            case State::Handshake:
            case State::Idle:
                if (now >= deadline_) return Close();
                break;
            case State::Header:
                // The client has sent part of a header and no more in time.
                if (now >= deadline_) return Reply(408);
                break;
            case State::Continue:
            case State::Write:
                CountAcked();
                [[fallthrough]];
            case State::Body:
                // What the kernel still holds for a client this slow goes too.
                if (!rate_.Tick()) return Close(true);
                break;
            case State::Linger:
                if (now >= deadline_ || now - heard_ >= kLingerQuiet) return Close();
                break;
            case State::Admit:
            case State::Handler:
                break;
        }
        Tick();
    }

    // --- reading -----------------------------------------------------------

    // Reads at most `n` bytes into the buffer.
    void Read(size_t n) {
        asked_ = n;
        stream_.async_read_some(buf_.prepare(n), [self = this->shared_from_this()](const boost::system::error_code& ec,
                                                                                  size_t got) {
            self->OnRead(ec, got);
        });
    }

    // A header is read in small steps (most fit the first), so that a
    // connection that waits costs little memory.
    size_t HeaderReadSize() const { return std::clamp<size_t>(buf_.capacity() - buf_.size(), 1024, 8192); }

    void OnRead(const boost::system::error_code& ec, size_t n) {
        if (state_ == State::Closed) return;
        if (ec) return Close();
        buf_.commit(n);
        switch (state_) {
            case State::Idle:
                state_ = State::Header;
                deadline_ = (requests_ == 0 ? accepted_ : Clock::now()) + srv_.opt.headerTimeout;
                return ParseHeader();
            case State::Header:
                return ParseHeader();
            case State::Body:
                rate_.Add(n);
                if (direct_) return TakeBuffered();
                // A client that fills what is asked gets larger reads; one
                // that trickles keeps a small buffer.
                if (n == asked_) bodyRead_ = std::min(2 * bodyRead_, kBodyRead);
                return Pump();
            default:
                return;  // reads are made in the states above alone
        }
    }

    void BeginRequest() {
        req_ = std::make_shared<http::Request>();
        req_->peer = peer_;
        parser_.emplace(*req_);
        headerAt_ = 0;
        unread_ = false;
        if (buf_.size() > 0) {
            // The next request came with the last one.
            state_ = State::Header;
            deadline_ = Clock::now() + srv_.opt.headerTimeout;
            return ParseHeader();
        }
        state_ = State::Idle;
        deadline_ = Clock::now() + srv_.opt.idleTimeout;
        if (requests_ == 0) deadline_ = std::min(deadline_, accepted_ + srv_.opt.headerTimeout);
        Read(HeaderReadSize());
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
            return Read(HeaderReadSize());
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
        req_ = std::make_shared<http::Request>();
        req_->peer = peer_;
        parser_.emplace(*req_, true);
        beast::error_code ec;
        parser_->put(asio::buffer(masked), ec);
        if (ec || !parser_->is_header_done()) return 0;
        return end + 4;
    }

    void OnHeader(bool unframed) {
        http::Request& req = *req_;
        if (!KnownMethod(req.method)) return Reply(400);
        req.path = DecodePath(req.target);
        const Framing f = FramingOf(req);
        req.declared = f.declared;
        keepAlive_ = parser_->keep_alive() && !f.closes && !unframed && requests_ + 1 < kKeepAliveMax;
        http10_ = req.version == "HTTP/1.0";
        headOnly_ = req.method == "HEAD";
        if (!f.hasBody) return Dispatch(http::BodyState::None);
        if (!f.readable || unframed) return Dispatch(http::BodyState::Unreadable);
        plan_ = srv_.engine->PlanBody(req);
        if (plan_.limit > 0 && f.declared > plan_.limit)
            return Dispatch(plan_.tokenless ? http::BodyState::Unread : http::BodyState::TooLarge);
        // A client that asks before it sends its body is told to go on only
        // when the body will be taken; HTTP/1.0 clients are never told.
        asks_ = req.version == "HTTP/1.1" && ExpectsContinue(req);
        if (asks_ && (!plan_.found || plan_.tokenless)) return Dispatch(http::BodyState::Unread);
        if (plan_.admit) return AskAdmission();
        Admitted(plan_.user);
    }

    // The route's checks run on a worker, on the header alone; nothing of
    // the request is touched here until their verdict comes back.
    void AskAdmission() {
        state_ = State::Admit;
        srv_.pool->Post([self = this->shared_from_this(), req = req_]() mutable {
            http::Response res;
            int32_t user = 0;
            bool admitted = false;
            try {
                admitted = self->srv_.engine->Admit(*req, res, user);
            } catch (const std::exception& e) {
                res = Failed(e);
            }
            std::unique_ptr<Answer> refusal;
            if (!admitted) {
                refusal = std::make_unique<Answer>(std::move(res));
                refusal->Collect();
            }
            req.reset();
            asio::io_context& ctx = self->io_.ctx;
            asio::post(ctx, [self = std::move(self), admitted, user, refusal = std::move(refusal)]() mutable {
                self->OnAdmitted(admitted, user, std::move(refusal));
            });
        });
    }

    void OnAdmitted(bool admitted, int32_t user, std::unique_ptr<Answer> refusal) {
        if (state_ == State::Closed) return;
        // A stop that came meanwhile ends the connection before its body, as
        // it ends one whose body is arriving.
        if (srv_.stopping.load()) return Close();
        if (admitted) return Admitted(user);
        // The refusal answers the request; its body stays unread.
        unread_ = true;
        keepAlive_ = false;
        parser_.reset();
        OnAnswer(std::move(refusal));
    }

    // The body will be taken: room for it, where it is to wait, then its bytes.
    void Admitted(int32_t user) {
        const Holder holder{counted_ ? peer_ : std::string(), user};
        const int64_t declared = req_->declared;
        if (plan_.spool) {
            UploadSpool::Refusal refusal;
            std::string err;
            spool_ = srv_.spool->Open(holder, declared, refusal, err);
            if (!spool_) {
                if (refusal == UploadSpool::Refusal::Failed) logger::Error("upload spool failed", {logger::Err(err)});
                return Dispatch(refusal == UploadSpool::Refusal::TooLarge ? http::BodyState::TooLarge
                                                                          : http::BodyState::SpoolFull);
            }
        } else {
            // A body of known length takes its room at once, so that one
            // that cannot have it is refused before it is sent; memory then
            // grows only as its bytes arrive.
            Room::Refusal refusal;
            claim_ = srv_.bodies->Take(holder, std::max<int64_t>(declared, 0), refusal);
            if (!claim_)
                return Dispatch(refusal == Room::Refusal::TooLarge ? http::BodyState::TooLarge
                                                                   : http::BodyState::MemoryFull);
        }
        if (!asks_) return StartBody();
        state_ = State::Continue;
        Send({asio::buffer(kContinue.data(), kContinue.size())});
    }

    void StartBody() {
        state_ = State::Body;
        rate_.Start(srv_.opt.minBodyRate, srv_.opt.rateWindow);
        rate_.Add(buf_.size());
        // Reads start in the room the header left, so that a client that
        // trickles its body keeps the buffer it came with.
        bodyRead_ = std::clamp<size_t>(buf_.capacity() - buf_.size(), 1024, kFirstBodyRead);
        // A body of known length held in memory needs no decoding: it is
        // read straight into the request.
        direct_ = !spool_ && req_->declared > 0;
        if (direct_) {
            remaining_ = static_cast<size_t>(req_->declared);
            return TakeBuffered();
        }
        parser_->eager(true);
        if (plan_.limit > 0) parser_->body_limit(static_cast<uint64_t>(plan_.limit));
        parser_->sink = [this](std::string_view d) { return Take(d); };
        Pump();
    }

    // --- a body of known length, into memory -------------------------------

    // Moves what the buffer holds of the body into the request, then reads on.
    void TakeBuffered() {
        const size_t n = std::min(buf_.size(), remaining_);
        if (n > 0) {
            std::string& body = req_->body;
            Reserve(body, body.size() + n);
            body.append(static_cast<const char*>(buf_.data().data()), n);
            buf_.consume(n);
            remaining_ -= n;
        }
        if (remaining_ == 0) return Dispatch(http::BodyState::Read);
        ReadDirect();
    }

    // Reads the body's next bytes, never past its end, so that whatever
    // follows stays in the socket.
    void ReadDirect() {
        std::string& body = req_->body;
        // The first bytes land in the buffer the header came in: a client
        // that declares a body and sends nothing holds no more than an idle
        // connection does.
        if (body.empty()) return Read(std::min(remaining_, std::max<size_t>(buf_.capacity() - buf_.size(), 1024)));
        // Then the body grows to twice what has arrived, at most to what was
        // declared.
        const size_t have = body.size();
        const size_t want = std::min(remaining_, std::max(have, kFirstBodyRead));
        Reserve(body, have + want);
        body.resize(have + want);
        stream_.async_read_some(asio::buffer(body.data() + have, want),
                                [self = this->shared_from_this(), have](const boost::system::error_code& ec, size_t got) {
                                    self->OnDirect(ec, have, got);
                                });
    }

    void OnDirect(const boost::system::error_code& ec, size_t have, size_t got) {
        if (state_ == State::Closed) return;
        if (ec) return Close();
        req_->body.resize(have + got);
        rate_.Add(got);
        remaining_ -= got;
        if (remaining_ == 0) return Dispatch(http::BodyState::Read);
        ReadDirect();
    }

    // Room in `s` for `need` bytes, never more than the request declared (or
    // its limit, when it declared none): twice what it holds, or just what
    // is needed. A string that would grow past that bound is copied into one
    // of its exact size instead (the usual growth could double it).
    void Reserve(std::string& s, size_t need) const {
        if (s.capacity() >= need) return;
        const size_t cap = req_->declared > 0 ? static_cast<size_t>(req_->declared)
                                        : plan_.limit > 0 ? static_cast<size_t>(plan_.limit) : SIZE_MAX;
        const size_t target = std::max(need, std::min(cap, std::max(2 * s.capacity(), kFirstBodyRead)));
        if (target >= 2 * s.capacity()) return s.reserve(target);
        std::string fresh;
        fresh.reserve(target);
        fresh.append(s);
        s.swap(fresh);
    }

    // --- a body that is decoded or spooled ---------------------------------

    // A piece of the body: into the request, or staged for the upload's
    // file. Staged pieces go to the file in one write per read, however
    // small the chunks they came in; a large piece with nothing staged
    // ahead of it is written as it lies.
    bool Take(std::string_view d) {
        if (spool_) {
            std::string& staged = io_.staged;
            if (staged.empty() && d.size() >= kFirstBodyRead) return WriteSpool(d);
            staged.append(d);
            return true;
        }
        std::string& body = req_->body;
        const size_t need = body.size() + d.size();
        if (need > body.capacity()) {
            Reserve(body, need);
            const auto room = static_cast<int64_t>(body.capacity());
            Room::Refusal refusal;
            if (room > claim_->Size() && !claim_->Grow(room - claim_->Size(), refusal)) {
                refusal_ = refusal == Room::Refusal::TooLarge ? http::BodyState::TooLarge : http::BodyState::MemoryFull;
                return false;
            }
        }
        body.append(d);
        return true;
    }

    // Writes bytes to the upload's file; false when it has no room left or
    // the write failed (`refusal_` says how to answer).
    bool WriteSpool(std::string_view d) {
        std::string err;
        if (spool_->Write(d.data(), d.size(), err)) return true;
        if (!err.empty()) logger::Error("upload spool failed", {logger::Err(err)});
        refusal_ = http::BodyState::SpoolFull;
        return false;
    }

    // Writes what was staged for the upload's file.
    bool FlushStaged() {
        std::string& staged = io_.staged;
        if (staged.empty()) return true;
        const bool ok = WriteSpool(staged);
        staged.clear();
        return ok;
    }

    // Parses the body bytes at hand, then reads on until the body is done.
    void Pump() {
        // Nothing stays staged past this call: the stage is the thread's.
        struct Unstage {
            std::string& s;
            ~Unstage() { s.clear(); }
        } unstage{io_.staged};
        refusal_ = http::BodyState::None;
        while (buf_.size() > 0) {
            beast::error_code ec;
            const size_t used = parser_->put(buf_.data(), ec);
            buf_.consume(used);
            if (ec == bhttp::error::need_more) break;
            if (ec == bhttp::error::body_limit) {
                // The parser's limit, or the sink's refusal: no room for it.
                if (refusal_ != http::BodyState::None) return Dispatch(refusal_);
                return Dispatch(plan_.tokenless ? http::BodyState::Unread : http::BodyState::TooLarge);
            }
            if (ec) return Dispatch(http::BodyState::Broken);
            if (parser_->is_done()) {
                if (!spool_) return Dispatch(http::BodyState::Read);
                if (!FlushStaged()) return Dispatch(refusal_);
                req_->file = std::move(spool_);
                return Dispatch(http::BodyState::Spooled);
            }
            if (used == 0) break;
        }
        if (spool_ && !FlushStaged()) return Dispatch(refusal_);
        // A chunk-size line, its extensions or a trailer that fills the
        // buffer can never end: the request is refused rather than read on.
        const size_t room = buf_.max_size() - buf_.size();
        if (room == 0) return Reply(400);
        Read(std::min(room, bodyRead_));
    }

    // --- the handler -------------------------------------------------------

    // Hands the request, as it stands, to a worker; nothing of it is
    // touched here until its answer comes back.
    void Dispatch(http::BodyState body) {
        req_->bodyState = body;
        if (body == http::BodyState::Read) {
            req_->hold = std::move(claim_);
        } else {
            std::string().swap(req_->body);
            claim_.reset();
        }
        spool_.reset();
        // The connection ends after a body that was not taken whole.
        if (body != http::BodyState::None && body != http::BodyState::Read && body != http::BodyState::Spooled) {
            keepAlive_ = false;
            unread_ = true;
        }
        parser_.reset();
        state_ = State::Handler;
        // An upload's handler sends it to the object store: it waits in the
        // lane that may not take every worker.
        const auto lane = body == http::BodyState::Spooled ? taskpool::Lane::Bounded : taskpool::Lane::Main;
        srv_.pool->Post([self = this->shared_from_this(), req = std::move(req_)]() mutable {
            Serve(std::move(self), std::move(req));
        }, lane);
    }

    // On the worker: runs the handler and posts its finished answer back.
    static void Serve(std::shared_ptr<Session> self, std::shared_ptr<http::Request> req) {
        std::unique_ptr<Answer> answer;
        try {
            http::Response res;
            self->srv_.engine->Serve(*req, res);
            answer = std::make_unique<Answer>(std::move(res));
            answer->Collect();
        } catch (const std::exception& e) {
            answer = std::make_unique<Answer>(Failed(e));
        }
        req.reset();  // the body, and its file, go here rather than on the I/O thread
        asio::io_context& ctx = self->io_.ctx;
        asio::post(ctx, [self = std::move(self), answer = std::move(answer)]() mutable {
            self->OnAnswer(std::move(answer));
        });
    }

    // --- writing -----------------------------------------------------------

    void OnAnswer(std::unique_ptr<Answer> answer) {
        if (state_ == State::Closed) return;
        if (answer->Res().close || answer->Short() || srv_.stopping.load()) keepAlive_ = false;
        answer_ = std::move(answer);
        ++requests_;
        state_ = State::Write;
        Send(answer_->Buffers(keepAlive_, headOnly_,
                              std::chrono::duration_cast<std::chrono::seconds>(srv_.opt.idleTimeout), kKeepAliveMax,
                              http10_));
    }

    // An answer of the engine's own, before the request was read whole; the
    // connection closes after it.
    void Reply(int status) {
        keepAlive_ = false;
        unread_ = true;
        answer_.reset();
        bare_ = BareAnswer(status);
        state_ = State::Write;
        Send({asio::buffer(bare_)});
    }

    // Writes the buffers (valid until the write completes) at the send rate.
    //
    // The rate counts what the client's TCP acknowledged, looked up each
    // tick. A write completes only when the kernel has room again, and with
    // a send buffer of a few megabytes that comes once much of it drained: a
    // client taking 100 KiB/s showed nothing for longer than the window.
    // Smaller writes would not help, as the kernel wakes us as late; the
    // unsent queue against what we wrote would, but TLS hides how many bytes
    // went on the wire, and the acknowledged count includes them.
    //
    // A client's kernel acknowledges in bursts even so: it takes what fits
    // in its buffer, and lets more come only once its reader freed a good
    // part of it, which the sender learns at growing intervals; a reader at
    // 8 KiB/s shows nothing for 15 s, one at 2 KiB/s for half a minute.
    // Bytes a client took ahead of the rate therefore pay for the seconds
    // to come, up to kSendAhead of them.
    void Send(const std::vector<asio::const_buffer>& buffers) {
        rate_.Start(srv_.opt.minSendRate, srv_.opt.rateWindow, kSendAhead);
        sent_ = 0;
        acked_ = BytesAcked(Lowest().native_handle());
        asio::async_write(
            stream_, buffers,
            [this](const boost::system::error_code& ec, size_t total) -> size_t {
                // Without the acknowledged count, what the kernel took.
                if (acked_ < 0) rate_.Add(total - sent_);
                sent_ = total;
                return ec ? 0 : kBodyRead;
            },
            [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) { self->OnWritten(ec); });
    }

    // What the client acknowledged since the last look goes to the rate.
    void CountAcked() {
        if (acked_ < 0) return;
        const int64_t now = BytesAcked(Lowest().native_handle());
        if (now < acked_) return;
        rate_.Add(static_cast<size_t>(now - acked_));
        acked_ = now;
    }

    void OnWritten(const boost::system::error_code& ec) {
        if (state_ == State::Closed) return;
        if (ec) return Close();
        if (state_ == State::Continue) return StartBody();
        answer_.reset();
        std::string().swap(bare_);
        if (!keepAlive_ || srv_.stopping.load()) return EndGently();
        if (buf_.size() == 0 && buf_.capacity() > 4096) buf_.shrink_to_fit();
        BeginRequest();
    }

    // --- closing -----------------------------------------------------------

    // After the last answer. A client that may still be sending (a body or
    // a request left unread) would get a reset for its bytes, and a reset
    // can destroy the answer before the client has read it: the connection
    // then lingers instead. Over TLS the close is announced (close_notify).
    void EndGently() {
        boost::system::error_code ec;
        if (!srv_.stopping.load() && (kTls || unread_ || buf_.size() > 0 || Lowest().available(ec) > 0)) return Linger();
        Close();
    }

    // Stops sending, then reads and drops what the client still sends until
    // it closes, until it has sent nothing for a while, or until the bound.
    void Linger() {
        state_ = State::Linger;
        heard_ = Clock::now();
        deadline_ = heard_ + kLingerTime;
        buf_.clear();
        buf_.shrink_to_fit();
        if constexpr (kTls) {
            // close_notify goes out; the peer's, its end or the bound ends it.
            stream_.async_shutdown([self = this->shared_from_this()](const boost::system::error_code&) { self->Close(); });
        } else {
            boost::system::error_code ignored;
            Lowest().shutdown(tcp::socket::shutdown_send, ignored);
            Drain();
        }
    }

    void Drain() {
        // Into the thread's scratch buffer: the bytes are dropped unread.
        Lowest().async_read_some(asio::buffer(io_.scratch.get(), kScratch),
                                 [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
                                     if (self->state_ != State::Linger) return;
                                     if (ec) return self->Close();
                                     self->heard_ = Clock::now();
                                     self->Drain();
                                 });
    }

    // `abort`: reset the connection, dropping what is queued for the client.
    void Close(bool abort = false) {
        if (state_ == State::Closed) return;
        state_ = State::Closed;
        timer_.cancel();
        boost::system::error_code ignored;
        if (abort) Lowest().set_option(asio::socket_base::linger(true, 0), ignored);
        Lowest().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest().close(ignored);
        spool_.reset();
        claim_.reset();
        io_.sessions.erase(this);
        srv_.Release(peer_, counted_);
    }

    Server::Impl& srv_;
    IoThread& io_;
    Stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buf_;
    const std::string peer_;
    const bool counted_;
    const Clock::time_point accepted_;

    State state_ = State::Idle;
    Clock::time_point deadline_;  // Handshake, Idle, Header, Linger
    Clock::time_point heard_;     // Linger: when the client last sent a byte
    RateMeter rate_;              // Continue, Body, Write
    bool keepAlive_ = true;       // the connection serves another request after this one
    bool unread_ = false;         // the client may still be sending bytes of this request
    bool http10_ = false;         // the request is HTTP/1.0: a kept connection is said so in the answer
    unsigned requests_ = 0;       // answered on this connection

    // The request being read.
    std::shared_ptr<http::Request> req_;
    std::optional<RequestParser> parser_;
    size_t headerAt_ = 0;  // bytes of the header block the parser has taken
    Engine::BodyPlan plan_;
    bool asks_ = false;                   // the client waits for 100 Continue
    std::unique_ptr<SpoolFile> spool_;    // an upload's file
    std::unique_ptr<Room::Claim> claim_;  // the memory a body held in memory may take
    bool direct_ = false;                 // a body of known length, read straight into the request
    size_t remaining_ = 0;                // ... its bytes still to come
    size_t asked_ = 0;                    // bytes the last read into the buffer asked for
    size_t bodyRead_ = kFirstBodyRead;    // bytes a body read asks for
    http::BodyState refusal_ = http::BodyState::None;  // why the body's sink refused a piece
    bool headOnly_ = false;

    // The answer being written.
    std::unique_ptr<Answer> answer_;
    std::string bare_;
    size_t sent_ = 0;
    int64_t acked_ = -1;  // the client's acknowledged bytes at the last look; -1: unknown
};

}  // namespace

void Server::Impl::Accept() {
    IoThread& on = *io[nextIo++ % io.size()];
    acceptor->async_accept(on.ctx, [this, &on](const boost::system::error_code& ec, tcp::socket sock) {
        OnAccept(on, ec, std::move(sock));
    });
}

// On the acceptor's thread (the first I/O thread).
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
    // The session counts as live from here: a stop that begins now waits
    // for it, and its start, posted before the stop's, closes it.
    if (tls) {
        auto s = std::make_shared<Session<TlsStream>>(*this, on, TlsStream(std::move(sock), *tls), addr, counted);
        asio::post(on.ctx, [s] { s->Start(); });
    } else {
        auto s = std::make_shared<Session<tcp::socket>>(*this, on, std::move(sock), addr, counted);
        asio::post(on.ctx, [s] { s->Start(); });
    }
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    // Requests that did not finish own the server: it is left to the process's end.
    if (impl_ && !impl_->stopped && Stop(std::chrono::seconds(5)) > 0) (void)impl_.release();
}

int Server::Port() const { return impl_->port; }

size_t Server::Threads() const { return impl_->io.size() + impl_->pool->Workers(); }

std::unique_ptr<Server> Server::Start(std::unique_ptr<Engine> engine, const ServerOptions& options, std::string& err) {
    if (options.port < 0 || options.port > 65535) {
        err = "listen tcp :" + std::to_string(options.port) + ": invalid port";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->opt = options;
    impl->engine = std::move(engine);
    RaiseOpenFileLimit(options.maxConnections + 1024);

    impl->spool = std::make_unique<UploadSpool>(options.uploadSpoolDir, options.uploadSpoolBytes, options.uploadSpoolShare);
    impl->bodies = Room::Make(options.bodyMemoryBytes,
                              options.bodyMemoryShare > 0 ? options.bodyMemoryShare : options.bodyMemoryBytes / 4);
    if (std::string e = impl->spool->Check(); !e.empty()) {
        err = "upload spool: " + e;
        return nullptr;
    }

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
        impl->acceptor = listen(tcp::endpoint(asio::ip::address_v4::any(), port), false);
        if (!impl->acceptor) return nullptr;
        err.clear();
    }
    impl->port = impl->acceptor->local_endpoint().port();
    impl->acceptPause = std::make_unique<asio::steady_timer>(first);
    // Uploads may take half of the workers: however long the object store
    // makes them wait, the other half serve everything else.
    impl->pool = std::make_unique<taskpool::Pool>(options.workers, 2 * std::max(1u, std::thread::hardware_concurrency()),
                                                  std::max<size_t>(1, options.workers / 2));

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

size_t Server::Stop(std::chrono::milliseconds grace) {
    Impl& s = *impl_;
    if (s.stopped) return 0;
    const auto deadline = Clock::now() + grace;
    s.stopping = true;
    // The acceptor closes on its own thread. Once it has, no accept runs any
    // more, and every session an accept made is live and has its start
    // queued on its thread, ahead of the stop posted below.
    std::promise<void> closed;
    asio::post(s.io.front()->ctx, [&s, &closed] {
        boost::system::error_code ignored;
        s.acceptor->close(ignored);
        s.acceptPause->cancel();
        closed.set_value();
    });
    closed.get_future().wait();
    for (auto& t : s.io) {
        IoThread* io = t.get();
        asio::post(io->ctx, [io] { EachSession(*io, [](SessionBase& c) { c.Stop(); }); });
    }
    size_t running = 0;
    {
        std::unique_lock<std::mutex> lk(s.liveMu);
        if (!s.liveCv.wait_until(lk, deadline, [&s] { return s.live == 0; })) running = s.live;
    }
    if (running > 0) {
        // Every connection left has a request with a worker or an answer
        // being written. They close now, on their threads, so that no answer
        // made after the deadline reaches a client; the handlers run on.
        std::latch cut(static_cast<std::ptrdiff_t>(s.io.size()));
        for (auto& t : s.io) {
            IoThread* io = t.get();
            asio::post(io->ctx, [io, &cut] {
                EachSession(*io, [](SessionBase& c) { c.Cut(); });
                cut.count_down();
            });
        }
        cut.wait();
        return running;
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
    return 0;
}

}  // namespace route
