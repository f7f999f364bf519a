// The server: its I/O threads and workers, the listening socket and what
// accept refuses, its start and its stop. Each connection is a Session
// (net/session.h).
#include "net/server.h"

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <latch>
#include <optional>

#include "http/clientip.h"
#include "logger/logger.h"
#include "pkg/taskpool/taskpool.h"
#include "route/engine.h"
#include "net/body_reader.h"
#include "net/front.h"
#include "net/refusal_tally.h"
#include "net/room.h"
#include "net/session.h"
#include "net/spool.h"
#include "net/wire.h"

namespace net {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Descriptors the rest of the service holds beside the engine's: database
// and cache connections, the object store's, log files; per worker and in all.
constexpr size_t kServicePerWorker = 2;
constexpr size_t kServiceFixed = 128;
// One client runs at most 1/kWorkerShare of the workers at once (two at
// least), and has
// at most kLinePerWorker requests a worker waiting.
constexpr size_t kWorkerShare = 8;
constexpr size_t kLinePerWorker = 4;
// How long accepting waits when the process has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Raises the open-file limit to twice the connections (each may hold a
// spool file beside its socket) and what the rest of the service holds, as
// far as the hard limit allows; the limit then in force.
size_t RaiseOpenFileLimit(size_t want) {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return want;
    if (rl.rlim_cur < want) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min<rlim_t>(want, rl.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    return rl.rlim_cur == RLIM_INFINITY ? want : static_cast<size_t>(rl.rlim_cur);
}

// The address a peer is known by: IPv4-mapped peers by their IPv4 form.
std::string PeerAddress(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

// On the I/O thread: `fn` on each of its sessions, all held meanwhile (a
// session that closes leaves the map).
template <class Fn>
void EachSession(IoThread& io, Fn fn) {
    std::vector<std::shared_ptr<Session>> all;
    for (auto& [_, w] : io.sessions)
        if (auto c = w.lock()) all.push_back(std::move(c));
    for (auto& c : all) fn(*c);
}

// Newcomers refused at accept, logged at most once a minute: the first at
// once, those that follow within the minute together once it is over, so
// that a flood of them neither fills the log nor goes unseen.
class Refusals {
public:
    explicit Refusals(asio::io_context& ctx) : timer_(ctx) {}

    // A newcomer of `address` refused: `answered` with 503, else closed
    // unread (no place in all, and none waiting to take).
    void Add(const std::string& address, bool answered) {
        std::lock_guard<std::mutex> lk(mu_);
        tally_.Add(address, answered);
        const auto now = Clock::now();
        if (now >= next_) return Write(now);
        if (armed_) return;
        armed_ = true;
        timer_.expires_at(next_);
        timer_.async_wait([this](const boost::system::error_code& e) {
            if (e) return;
            std::lock_guard<std::mutex> lk(mu_);
            armed_ = false;
            if (!tally_.Empty()) Write(Clock::now());
        });
    }
    void Cancel() {
        std::lock_guard<std::mutex> lk(mu_);
        timer_.cancel();
    }

private:
    static constexpr auto kEvery = std::chrono::minutes(1);

    // Under mu_.
    void Write(Clock::time_point now) {
        const RefusalTally::Summary s = tally_.Take();
        logger::Warn("http connections refused at accept",
                     {logger::Str("address", s.address), logger::Int("refused", s.refused),
                      logger::Int("addresses", s.addresses), logger::Int("answered_503", s.answered),
                      logger::Int("closed_unread", s.unread)});
        next_ = now + kEvery;
    }

    std::mutex mu_;
    asio::steady_timer timer_;
    bool armed_ = false;
    Clock::time_point next_{};
    RefusalTally tally_;
};

}  // namespace

size_t ReservedWorkers(size_t workers) { return workers / kWorkerShare; }

struct Server::Impl : Front {
    // Declared after what the sessions use, so that a session destroyed
    // with its loop still finds it.
    std::vector<std::unique_ptr<IoThread>> io;
    std::optional<asio::ssl::context> tls;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> acceptPause;
    std::unique_ptr<Refusals> refusals;
    size_t nextIo = 0;
    int port = 0;
    bool stopped = false;

    void Accept();
    void OnAccept(IoThread& on, const boost::system::error_code& ec, tcp::socket sock);
    void MakeRoom(Places::Victim at, std::shared_ptr<Session> newcomer, size_t tried);
    // A newcomer that found no place: answered 503 when it holds a place in
    // all (counted as refused in its address already), else closed unread;
    // logged.
    void Refuse(const std::shared_ptr<Session>& newcomer);
    void Hold(IoThread& on, std::shared_ptr<tcp::socket> sock);
    void Serve(IoThread& on, tcp::socket sock, bool placed);
};

// On the thread of `at`: the connection there that gives its place to the
// newcomer. It may have stopped waiting meanwhile (its request came, or
// another newcomer took it): the choice is made again, a few times at most
// (within the newcomer's own address at its limit), and the newcomer is
// refused when no connection waits any more.
void Server::Impl::MakeRoom(Places::Victim at, std::shared_ptr<Session> newcomer, size_t tried) {
    if (!stopping.load() && Session::MakeRoom(*io[at.thread], at, newcomer)) return;
    if (!stopping.load() && tried < 2 * io.size()) {
        if (auto next = at.servedOnly ? places->ChooseInAddress(at.address) : places->ChooseAtLimitInAll()) {
            const size_t thread = next->thread;
            asio::post(io[thread]->ctx, [this, next = std::move(*next), newcomer = std::move(newcomer), tried]() mutable {
                MakeRoom(std::move(next), std::move(newcomer), tried + 1);
            });
            return;
        }
    }
    if (stopping.load()) return newcomer->TurnAway();
    if (newcomer->Placed()) places->Refused(newcomer->Place());
    Refuse(newcomer);
}

void Server::Impl::Refuse(const std::shared_ptr<Session>& newcomer) {
    refusals->Add(newcomer->Address(), newcomer->Placed());
    if (newcomer->Placed()) return newcomer->StartRefused();
    newcomer->TurnAway();
}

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
            acceptPause->expires_after(kAcceptPause);
            acceptPause->async_wait([this](const boost::system::error_code& e) {
                if (!e && !stopping.load()) Accept();
            });
            return;
        }
        return Accept();
    }
    // Every descriptor the engine may hold taken: held unread (below). At
    // the limit of connections in all: a place is looked for (Serve).
    const auto admit = descriptors->AddConnection(opt.maxConnections);
    if (admit == Descriptors::Admit::Held) return Hold(on, std::make_shared<tcp::socket>(std::move(sock)));
    Accept();
    Serve(on, std::move(sock), admit == Descriptors::Admit::Counted);
}

// Every descriptor the engine may hold is taken (connections, and the files
// of uploads and of answers waiting): the connection just accepted waits,
// unread, and accepting with it, until one comes free, so that its client
// is served or refused in time rather than closed without an answer. Those
// behind it wait in the listen queue.
void Server::Impl::Hold(IoThread& on, std::shared_ptr<tcp::socket> sock) {
    acceptPause->expires_after(kAcceptPause);
    acceptPause->async_wait([this, &on, sock](const boost::system::error_code& e) {
        if (e || stopping.load()) return;
        const auto admit = descriptors->AddConnection(opt.maxConnections);
        if (admit == Descriptors::Admit::Held) return Hold(on, sock);
        Accept();
        Serve(on, std::move(*sock), admit == Descriptors::Admit::Counted);
    });
}

// A connection accepted: counted among the engine's descriptors when
// `placed`, else at the limit in all. Its session starts on its I/O thread,
// unless its address has all the connections it may.
void Server::Impl::Serve(IoThread& on, tcp::socket sock, bool placed) {
    boost::system::error_code e;
    const tcp::endpoint remote = sock.remote_endpoint(e);
    if (e) {
        if (placed) descriptors->DropConnection();
        return;  // gone already
    }
    const std::string addr = PeerAddress(remote.address());
    http::IPAddr ip;
    const bool limited = !(http::ParseIP(addr, ip) && http::TrustedProxies().Contains(ip));
    const std::string key = http::ClientKey(addr);
    // Served, in the place of a connection that waits on its client (at its
    // address's limit, one of its own; at the limit in all, one of the
    // address that holds the most), answered 503, or closed unread.
    auto admission = places->Admit(key, limited, placed);
    if (admission.outcome == Places::Outcome::CloseUnread) return refusals->Add(key, false);
    sock.set_option(tcp::no_delay(true), e);
    auto wire = tls ? Wire::Tls(std::move(sock), *tls) : Wire::Plain(std::move(sock));
    // The session counts as live from here: a stop that begins now waits
    // for it, and its start, posted before the stop's (or, for a newcomer,
    // once the place it takes is free), closes it.
    auto s = std::make_shared<Session>(*this, on, std::move(wire), addr, std::move(admission.address), placed);
    switch (admission.outcome) {
        case Places::Outcome::TakePlace: {
            const size_t thread = admission.victim->thread;
            return asio::post(io[thread]->ctx, [this, victim = std::move(*admission.victim), s = std::move(s)]() mutable {
                MakeRoom(std::move(victim), std::move(s), 1);
            });
        }
        case Places::Outcome::Answer503:
            return Refuse(s);
        default:
            return asio::post(on.ctx, [s] { s->Start(); });
    }
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    // Requests that did not finish own the server: it is left to the process's end.
    if (impl_ && !impl_->stopped && Stop(std::chrono::seconds(5)) > 0) (void)impl_.release();
}

int Server::Port() const { return impl_->port; }

size_t Server::Threads() const { return impl_->io.size() + impl_->pool->Workers(); }

std::unique_ptr<Server> Server::Start(std::unique_ptr<route::Engine> engine, const ServerOptions& options, std::string& err) {
    if (options.port < 0 || options.port > 65535) {
        err = "listen tcp :" + std::to_string(options.port) + ": invalid port";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->opt = options;
    impl->engine = std::move(engine);
    const size_t service = kServicePerWorker * options.workers + kServiceFixed;
    const size_t limit = RaiseOpenFileLimit(2 * options.maxConnections + service);
    const size_t budget = limit > service ? limit - service : limit / 2;
    impl->descriptors = std::make_shared<Descriptors>(budget);
    // Each connection may hold a spool file beside its socket. Where the
    // open-file limit allows fewer connections than the setting, the limit
    // in force is what it allows: at the setting, the descriptors would run
    // out first, and accepting would pause where a newcomer should take the
    // place of a connection that waits.
    if (const size_t fits = std::max<size_t>(1, budget / 2); fits < options.maxConnections) {
        impl->opt.maxConnections = fits;
        logger::Warn("http max_connections lowered to what the open-file limit allows",
                     {logger::Int("max_connections", static_cast<int64_t>(options.maxConnections)),
                      logger::Int("in_force", static_cast<int64_t>(fits)),
                      logger::Int("open_file_limit", static_cast<int64_t>(limit))});
    }

    impl->spool = std::make_unique<UploadSpool>(options.uploadSpoolDir, options.uploadSpoolBytes,
                                                options.uploadSpoolShare, impl->descriptors);
    impl->bodies = Room::Make(options.bodyMemoryBytes,
                              options.bodyMemoryShare > 0 ? options.bodyMemoryShare : options.bodyMemoryBytes / 4,
                              kModestBody, ModestPart(options.bodyMemoryBytes));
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
    for (size_t i = 0; i < threads; ++i) {
        impl->io.push_back(std::make_unique<IoThread>());
        impl->io.back()->index = i;
    }
    // An office behind one address fits in a quarter of the places (256
    // at least): at the limit in all, the address that holds the most
    // gives up its waiting connections first anyway.
    impl->places = std::make_unique<Places>(
        threads, options.maxConnectionsPerAddress > 0 ? options.maxConnectionsPerAddress
                                                      : std::max<size_t>(256, impl->opt.maxConnections / 4));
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
    impl->refusals = std::make_unique<Refusals>(first);
    // Uploads may take half of the workers: however long the object store
    // makes them wait, the other half serve everything else. One client (a
    // user, or an address for requests without one) runs an eighth of them
    // at once, however many it sends: others' requests find workers free
    // while its slow ones run. Its further requests wait in its own line,
    // and past kLinePerWorker a worker it is refused.
    // The last eighth of the workers are kept for clients that run
    // nothing: however many clients run their whole share, a ping or
    // another user's first request starts at once.
    impl->pool = std::make_unique<taskpool::Pool>(options.workers, 2 * std::max(1u, std::thread::hardware_concurrency()),
                                                  std::max<size_t>(1, options.workers / 2),
                                                  std::max<size_t>(2, options.workers / kWorkerShare),
                                                  kLinePerWorker * options.workers,
                                                  ReservedWorkers(options.workers));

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
        s.refusals->Cancel();
        closed.set_value();
    });
    closed.get_future().wait();
    for (auto& t : s.io) {
        IoThread* io = t.get();
        asio::post(io->ctx, [io] { EachSession(*io, [](Session& c) { c.Stop(); }); });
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
                EachSession(*io, [](Session& c) { c.Cut(); });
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
    s.refusals.reset();
    s.stopped = true;
    return 0;
}

}  // namespace net
