// The handler workers, shared between clients: one client (a signed-in
// user, or an address for requests without one) runs its share of them at
// once however many requests it sends, so that others' requests find
// workers free; its further requests wait in its own line. A user's line
// grown too long is refused with 503 and Retry-After, while an address's
// takes every request its connections bring; a request that waited its
// turn is dropped, not run, once its client has gone; the last workers are
// kept for clients that run nothing, and so are the last database
// connections; and a body's recheck that finds its user's line full ends
// nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dao/cache/cache.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/schema/db.h"
#include "logger/logger.h"
#include "net/server.h"
#include "pkg/jwt/jwt.h"
#include "pkg/mysf/mysf.h"
#include "pub/cachekeys.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/rawconn.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::Conn;
using harness::kHangBound;
using harness::WaitUntil;

// 16 workers: a client runs two at once (an eighth), a user has at most 64
// requests waiting (four a worker), and the last two workers run only
// clients that run nothing else.
constexpr size_t kWorkers = 16, kShare = 2, kLine = 4 * kWorkers, kReserved = 2;

// Handlers that hold their worker until the test lets them go, as a slow
// list or report does.
struct Held {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
};

std::string Request(const std::string& path, const std::string& headers = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

const std::string kPing = Request("/ping");

// A signed-in user's headers: a token, and the session record it names.
std::string SignedIn(int32_t uid) {
    std::string token;
    int64_t expiry = 0;
    EXPECT_EQ(jwt::GenToken(uid, "u" + std::to_string(uid), "t" + std::to_string(uid), token, expiry), "");
    EXPECT_EQ(cache::SetOther(pub::SessionKey("tavrelweb", uid), R"({"id":"t)" + std::to_string(uid) + R"("})"), "");
    return "Authorization: Bearer " + token + "\r\nXClientType: tavrelweb\r\n";
}

// Whether this side's end of the sending has reached the server (its
// kernel acknowledged it).
bool EndSeen(const Conn& c) {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(c.Fd(), IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_FIN_WAIT2;
}

// A server of kWorkers workers with the test's routes, and the held
// requests clients send it.
class WorkersFixture : public ::testing::Test {
protected:
    // The test's folder: the upload spool, and the log where the test puts it.
    const fs::path dir = fs::temp_directory_path() / ("qv-workers-" + std::to_string(::getpid()));
    std::unique_ptr<net::Server> server;
    int port = 0;
    std::shared_ptr<Held> held = std::make_shared<Held>();

    WorkersFixture() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~WorkersFixture() override { fs::remove_all(dir); }

    // Serves route::Setup's routes, the test's own and those `more` adds
    // under /api/v1/workertest, with the deadlines no test here checks out
    // of its way.
    void Serve(const std::function<void(route::Group&)>& more = {}) {
        auto engine = route::Setup(setting::Conf.Mode);
        auto t = engine->Root().Sub("/api/v1/workertest");
        auto hold = [h = held](http::Context& c) {
            ++h->started;
            WaitUntil([&] { return h->release.load(); }, 2 * kHangBound);
            c.Write(200, "text/plain", "held");
        };
        t.Post("/held", hold);
        t.Post("/signed/held", hold, route::Guard::Session);
        t.Post("/signed/echo", [](http::Context& c) { c.Write(200, "text/plain", "echo"); }, route::Guard::Session);
        t.Upload("/signed/upload", [](http::Context& c) { c.Write(200, "text/plain", "uploaded"); }, route::Guard::Session);
        if (more) more(t);
        net::ServerOptions o;
        o.workers = kWorkers;
        o.ioThreads = 4;
        o.uploadSpoolDir = dir.string();
        o.headerTimeout = 1h;
        o.idleTimeout = 1h;
        o.rateWindow = 3600s;
        Tweak(o);
        std::string err;
        server = net::Server::Start(std::move(engine), o, err);
        ASSERT_TRUE(server) << err;
        port = server->Port();
    }
    // Settings of a fixture of its own, on top of these.
    virtual void Tweak(net::ServerOptions&) {}
    void StopServing() {
        held->release = true;  // however the test ended
        if (server) EXPECT_EQ(server->Stop(kHangBound), 0u);
        server.reset();
    }

    // `n` held requests of one client, each on a connection of its own,
    // sent from `from` in turn (one address or several).
    std::vector<std::unique_ptr<Conn>> Hold(size_t n, const std::vector<std::string>& from, const std::string& path,
                                            const std::string& headers = "") {
        std::vector<std::unique_ptr<Conn>> conns;
        for (size_t i = 0; i < n; ++i) {
            conns.push_back(std::make_unique<Conn>(port, from[i % from.size()]));
            EXPECT_TRUE(conns.back()->Send(Request(path, headers))) << i;
        }
        // Each has been read, and waits for its worker or runs.
        EXPECT_TRUE(WaitUntil([&] { return harness::ReadByServer(port, conns); }));
        return conns;
    }

    // Each of `conns` is answered 200, in turn.
    static void AllServed(const std::vector<std::unique_ptr<Conn>>& conns) {
        for (size_t i = 0; i < conns.size(); ++i) {
            auto a = conns[i]->Read();
            ASSERT_TRUE(a) << i;
            EXPECT_EQ(a->status, 200) << i;
        }
    }

    // A request on a new connection from `from`: its answer's status, 0 when none came.
    int Status(const std::string& from, const std::string& request) {
        Conn c(port, from);
        if (!c.Send(request)) return 0;
        auto a = c.Read();
        return a ? a->status : 0;
    }
};

class WorkersTest : public WorkersFixture {
protected:
    std::string alice, bob;  // two signed-in users' headers

    void SetUp() override {
        rlimit rl{};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
        setting::Conf = harness::EngineConfig("quorvane-workers", dir.string());
        setting::Conf.TokenSecret = "workers-test-token-secret";
        ASSERT_EQ(logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode), "");
        ASSERT_EQ(cache::Init(false), "");
        alice = SignedIn(21);
        bob = SignedIn(22);
        Serve();
    }
    void TearDown() override {
        StopServing();
        cache::Close();
        logger::Shutdown();
    }

    // An upload of alice's from `from`, let on by its checks and part of
    // its body read, while alice runs her whole share and her line is full
    // (from `from` and `other`): its rechecks find no place in the line.
    struct UploadBehindAFullLine {
        std::unique_ptr<Conn> upload;
        std::vector<std::unique_ptr<Conn>> running, line;
    };
    UploadBehindAFullLine StartUploadBehindAFullLine(const std::string& from, const std::string& other) {
        UploadBehindAFullLine u;
        std::vector<std::unique_ptr<Conn>> upload;
        upload.push_back(std::make_unique<Conn>(port, from));
        EXPECT_TRUE(upload[0]->Send("POST /api/v1/workertest/signed/upload HTTP/1.1\r\nHost: x\r\n" + alice +
                                    "Content-Length: 25\r\n\r\n0123456789"));
        EXPECT_TRUE(WaitUntil([&] { return harness::ReadByServer(port, upload); }));
        // Its checks let it on: the server reads the body's further bytes,
        // which it leaves unread until then.
        EXPECT_TRUE(upload[0]->Send("01234"));
        EXPECT_TRUE(WaitUntil([&] { return harness::ReadByServer(port, upload); }));
        const std::string path = "/api/v1/workertest/signed/held";
        u.running = Hold(kShare, {from}, path, alice);
        EXPECT_TRUE(WaitUntil([&] { return held->started.load() >= static_cast<int>(kShare); }));
        u.line = Hold(kLine, {from, other}, path, alice);
        u.upload = std::move(upload[0]);
        return u;
    }
};

TEST_F(WorkersTest, OneClientRunsItsShareAndOthersAreServedMeanwhile) {
    // One client sends as many slow requests as there are workers: an
    // address without a user, or a signed-in user from several addresses.
    const struct {
        const char* what;
        std::vector<std::string> from;
        std::string path, headers;
    } cases[] = {
        {"an address", {"127.0.13.1"}, "/api/v1/workertest/held", ""},
        {"a user from three addresses", {"127.0.13.2", "127.0.13.3", "127.0.13.4"}, "/api/v1/workertest/signed/held",
         alice},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        held->started = 0;
        held->release = false;
        auto slow = Hold(kWorkers, tc.from, tc.path, tc.headers);
        ASSERT_TRUE(WaitUntil([&] { return held->started.load() >= static_cast<int>(kShare); }));
        // Others are served while the client's requests hold on: another
        // address, another user, and that user from the client's address.
        EXPECT_EQ(Status("127.0.13.9", kPing), 200);
        EXPECT_EQ(Status("127.0.13.9", Request("/api/v1/workertest/signed/echo", bob)), 200);
        EXPECT_EQ(Status(tc.from[0], Request("/api/v1/workertest/signed/echo", bob)), 200);
        // The client's own ran its share of the workers, no more.
        EXPECT_EQ(held->started.load(), static_cast<int>(kShare));
        // Let go, every one of them is answered in turn.
        held->release = true;
        AllServed(slow);
        EXPECT_EQ(held->started.load(), static_cast<int>(kWorkers));
    }
}

TEST_F(WorkersTest, AUsersLineTooLongIsRefusedWithRetryAfter) {
    // The user's share runs, and it sends one request more than its line
    // holds, from several addresses: exactly one of them is answered 503
    // with Retry-After at once, while other clients are served. Which one
    // is the server's to say: requests read on different I/O threads reach
    // the line in an order of their own.
    const std::vector<std::string> from = {"127.0.14.1", "127.0.14.3"};
    const std::string path = "/api/v1/workertest/signed/held";
    auto slow = Hold(kShare, from, path, alice);
    ASSERT_TRUE(WaitUntil([&] { return held->started.load() >= static_cast<int>(kShare); }));
    auto line = Hold(kLine + 1, from, path, alice);
    size_t refused = line.size();
    ASSERT_TRUE(WaitUntil([&] {
        for (size_t i = 0; i < line.size(); ++i)
            if (!line[i]->Quiet()) refused = i;
        return refused < line.size();
    }));
    {
        auto a = line[refused]->Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 503);
        EXPECT_NE(a->Header("retry-after"), "");
    }
    for (size_t i = 0; i < line.size(); ++i)
        if (i != refused) EXPECT_TRUE(line[i]->Quiet()) << i;
    EXPECT_EQ(Status("127.0.14.2", kPing), 200);
    held->release = true;
    for (size_t i = 0; i < line.size(); ++i)
        if (i != refused) slow.push_back(std::move(line[i]));
    AllServed(slow);
    // Its line gone, the user is served again.
    EXPECT_EQ(Status(from[0], Request("/api/v1/workertest/signed/echo", alice)), 200);
}

TEST_F(WorkersTest, AnAddresssRequestsAllWaitTheirTurn) {
    // The people behind one address (an office behind its router) send
    // more requests at once than a user's line holds: each holds one of the
    // address's places, and each is served in its turn, none refused.
    const std::vector<std::string> from = {"127.0.14.2"};
    auto slow = Hold(kShare + kLine + 8, from, "/api/v1/workertest/held");
    ASSERT_TRUE(WaitUntil([&] { return held->started.load() >= static_cast<int>(kShare); }));
    for (size_t i = 0; i < slow.size(); ++i) EXPECT_TRUE(slow[i]->Quiet()) << i;
    held->release = true;
    AllServed(slow);
}

TEST_F(WorkersTest, AClientThatRunsNothingFindsAWorker) {
    // Eight clients each send twice their share: the workers clients share
    // fill (a last client may take one of the reserved ones, when it has
    // had none of them yet), and a ping and another user's first request
    // still start at once, one after the other.
    std::vector<std::unique_ptr<Conn>> slow;
    for (int k = 0; k < 8; ++k) {
        auto mine = Hold(2 * kShare, {"127.0.16." + std::to_string(k + 1)}, "/api/v1/workertest/held");
        for (auto& c : mine) slow.push_back(std::move(c));
    }
    ASSERT_TRUE(WaitUntil([&] { return held->started.load() >= static_cast<int>(kWorkers - kReserved); }));
    EXPECT_EQ(Status("127.0.16.20", kPing), 200);
    EXPECT_EQ(Status("127.0.16.21", Request("/api/v1/workertest/signed/echo", bob)), 200);
    // The clients that run already took no more than the shared workers
    // and a reserved one for a client that had none.
    EXPECT_LE(held->started.load(), static_cast<int>(kWorkers - kReserved + 1));
    held->release = true;
    AllServed(slow);
}

TEST_F(WorkersTest, AnUploadsRecheckThatFindsItsUsersLineFullEndsNothing) {
    // A user's upload arrives slowly while that user's share runs and its
    // line fills: the checks made again while its body arrives find no
    // place in the line, and the upload goes on; once the line drains it
    // is served.
    auto u = StartUploadBehindAFullLine("127.0.17.1", "127.0.17.2");
    // The body is checked again every 3 seconds, and what is under test is
    // that nothing comes of a check that finds the line full: no event
    // marks it, so two rounds of it are let pass (its refusal came within
    // one, before). A machine so slow that no round came would let the
    // test pass without telling, never fail it.
    std::this_thread::sleep_for(7s);
    EXPECT_TRUE(u.upload->Quiet()) << "the upload was answered while its user's line was full";
    held->release = true;
    AllServed(u.running);
    AllServed(u.line);
    ASSERT_TRUE(u.upload->Send("0123456789"));
    auto a = u.upload->Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "uploaded");
}

// A rate window short enough for a test to see it pass, and no rate to keep
// to: a body that stalls is ended by its rechecks alone.
class ShortWindowTest : public WorkersTest {
protected:
    void Tweak(net::ServerOptions& o) override {
        o.rateWindow = 4s;
        o.minBodyRate = 0;
    }
};

TEST_F(ShortWindowTest, AnUploadWhoseRechecksCannotBeMadeForARateWindowIsEnded) {
    // A user's upload arrives while that user's share runs and its line
    // stays full (as a user whose session ended can keep it): its checks
    // find no place for longer than the rate window, and the upload ends
    // with 503 and Retry-After rather than run on, holding its room and
    // its connection.
    auto u = StartUploadBehindAFullLine("127.0.18.1", "127.0.18.2");
    auto a = u.upload->Read();
    ASSERT_TRUE(a) << "the upload ran on while its rechecks could not be made";
    EXPECT_EQ(a->status, 503);
    EXPECT_NE(a->Header("retry-after"), "");
    EXPECT_TRUE(u.upload->ClosedByServer());
    held->release = true;
    AllServed(u.running);
    AllServed(u.line);
}

TEST_F(WorkersTest, ARequestThatWaitedItsTurnIsDroppedOnceItsClientHasGone) {
    // The client runs its share; five more of its requests wait in its line,
    // and their clients end their side of the connection.
    const std::vector<std::string> from = {"127.0.15.1"};
    auto running = Hold(kShare, from, "/api/v1/workertest/held");
    ASSERT_TRUE(WaitUntil([&] { return held->started.load() >= static_cast<int>(kShare); }));
    auto gone = Hold(5, from, "/api/v1/workertest/held");
    for (auto& c : gone) c->EndSending();
    for (auto& c : gone) ASSERT_TRUE(WaitUntil([&] { return EndSeen(*c); }));
    // One that waits too, and whose client stays.
    auto stays = Hold(1, from, "/api/v1/workertest/held");
    // A client within its share that ends its sending side at once, as a
    // client may that has nothing more to send, is answered all the same.
    {
        Conn early(port, "127.0.15.2");
        ASSERT_TRUE(early.Send(kPing));
        early.EndSending();
        auto a = early.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200);
    }
    held->release = true;
    AllServed(running);
    AllServed(stays);
    // The gone clients' requests never reached the handler, and their
    // connections were closed without an answer.
    for (auto& c : gone) {
        EXPECT_TRUE(c->ClosedByServer());
        EXPECT_EQ(c->Extra(0ms), "");
    }
    EXPECT_EQ(held->started.load(), static_cast<int>(kShare) + 1);
}

// The workers beside the service's database pool, on a database of its
// own: kMaxOpen connections, of which as many as the reserved workers (at
// most half of them) are kept for clients that run nothing else.
constexpr int64_t kMaxOpen = 4, kKept = static_cast<int64_t>(kReserved);

// Handlers that hold a database connection until the test lets them go, as
// a slow list holds one while its statement runs.
struct HeldConnections {
    std::atomic<int> started{0};  // handlers that asked for a connection
    std::atomic<int> holding{0};  // of them, those that got one
};

class WorkersAndConnectionsTest : public WorkersFixture {
protected:
    std::string db;
    std::shared_ptr<HeldConnections> connections = std::make_shared<HeldConnections>();

    void SetUp() override {
        db = harness::CreateDatabase("qv_workers");
        setting::Conf = harness::TestConfig(db);
        setting::Conf.LogConfig->Filename = (dir / "app.log").string();
        setting::Conf.PqConfig->MaxOpenConns = kMaxOpen;
        setting::Conf.PqConfig->MaxIdleConns = kMaxOpen;
        ASSERT_EQ(logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode), "");
        ASSERT_EQ(mysf::Init(setting::Conf.StartTime, setting::Conf.MachineID), "");
        ASSERT_EQ(pg::Init(*setting::Conf.PqConfig, static_cast<int64_t>(net::ReservedWorkers(kWorkers))), "");
        ASSERT_EQ(cache::Init(false), "");
        // Every connection open and idle, so that a handler that may have
        // one has it as soon as it asks (a further lease of this thread is
        // not held to the shared part).
        {
            std::vector<pg::Lease> open;
            std::string err;
            for (int64_t i = 0; i < kMaxOpen; ++i) {
                open.push_back(pg::Acquire(err));
                ASSERT_TRUE(open.back()) << err;
            }
        }
        Serve([c = connections, h = held](route::Group& t) {
            t.Post("/connection/held", [c, h](http::Context& ctx) {
                ++c->started;
                std::string err;
                pg::Lease lease = pg::Acquire(err);
                if (!lease) return ctx.Write(503, "text/plain", err);
                ++c->holding;
                WaitUntil([&] { return h->release.load(); }, 2 * kHangBound);
                ctx.Write(200, "text/plain", "held");
            });
        });
    }
    void TearDown() override {
        StopServing();
        pg::Close();
        cache::Close();
        logger::Shutdown();
        if (!db.empty()) harness::DropDatabase(db);
    }
};

TEST_F(WorkersAndConnectionsTest, AClientThatRunsNothingFindsAConnectionWhileOthersHoldTheSharedOnes) {
    // Four clients each run a held request and, beside it, one that holds a
    // database connection: as many as there are connections, twice what
    // clients that run more may hold. Another user's first request (the
    // role list, which reads the database) is answered at once, on a shared
    // worker and on a reserved one (the shared workers all taken by held
    // requests of three clients more).
    constexpr size_t kHolders = kMaxOpen;
    auto admin = harness::Login(port, "admin", "Admin#1234");
    ASSERT_FALSE(admin.token.empty());
    const struct {
        const char* what;
        size_t fillers;  // clients that take the shared workers left, two each
        const char* net;
    } cases[] = {
        {"on a shared worker", 0, "127.0.18."},
        {"on a reserved worker", (kWorkers - kReserved) / kShare - kHolders, "127.0.19."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        held->started = 0;
        held->release = false;
        connections->started = 0;
        connections->holding = 0;
        std::vector<std::unique_ptr<Conn>> slow;
        auto from = [&](size_t k) { return std::vector<std::string>{tc.net + std::to_string(k + 1)}; };
        // Each client's held request first: its request for a connection
        // then comes from a client that runs something else.
        for (size_t k = 0; k < kHolders; ++k)
            for (auto& c : Hold(1, from(k), "/api/v1/workertest/held")) slow.push_back(std::move(c));
        ASSERT_TRUE(WaitUntil([&] { return held->started.load() == static_cast<int>(kHolders); }));
        for (size_t k = 0; k < kHolders; ++k)
            for (auto& c : Hold(1, from(k), "/api/v1/workertest/connection/held")) slow.push_back(std::move(c));
        ASSERT_TRUE(WaitUntil([&] {
            return connections->started.load() == static_cast<int>(kHolders) &&
                   connections->holding.load() >= kMaxOpen - kKept;
        }));
        for (size_t k = kHolders; k < kHolders + tc.fillers; ++k)
            for (auto& c : Hold(kShare, from(k), "/api/v1/workertest/held")) slow.push_back(std::move(c));
        ASSERT_TRUE(
            WaitUntil([&] { return held->started.load() == static_cast<int>(kHolders + kShare * tc.fillers); }));

        const auto asked = std::chrono::steady_clock::now();
        auto r = admin.Post("/api/v1/role/list");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        EXPECT_EQ(r.httpStatus, 200);
        EXPECT_EQ(r.status(), 0) << "answered after " << took.count() << " ms: " << r.body;
        // Those that ran more held the shared connections, no more.
        EXPECT_EQ(connections->holding.load(), kMaxOpen - kKept);
        held->release = true;
        AllServed(slow);
        EXPECT_EQ(connections->holding.load(), static_cast<int>(kHolders));
    }
}

}  // namespace
