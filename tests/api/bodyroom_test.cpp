// The memory request bodies hold is taken as their bytes arrive, by signed-in
// users as by anyone: accounts that declare large bodies and send them slowly
// hold only what they sent, so other users' bodies are still served; what the
// header shows cannot be held is refused before the body, what runs out as it
// arrives is refused readably, and a body that stalls gives its room back
// when the body rate ends it. Accounts that fill the room between them with
// slow bodies give room back to a client within its fair part: their
// slowest bodies are answered 503 as they arrive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dao/cache/cache.h"
#include "pkg/jwt/jwt.h"
#include "pub/cachekeys.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/rawconn.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::Conn;
using Clock = std::chrono::steady_clock;

// A small room, so that a few connections could fill it by what they declare.
constexpr int64_t kMemory = 8 << 20, kShare = 2 << 20;
// Bounds only a hang reaches.
constexpr auto kHang = 30s;

// A signed-in user with a live session.
struct User {
    std::string headers;
    explicit User(int32_t uid) {
        std::string token;
        int64_t expiry = 0;
        EXPECT_EQ(jwt::GenToken(uid, "u" + std::to_string(uid), "t" + std::to_string(uid), token, expiry), "");
        headers = "Authorization: Bearer " + token + "\r\nXClientType: tavrelweb\r\n";
        EXPECT_EQ(cache::SetOther(pub::SessionKey("tavrelweb", uid), R"({"id":"t)" + std::to_string(uid) + R"("})"), "");
    }
};

const std::string kPath = "/api/v1/bodyroom/size";

std::string Head(const User& u, int64_t length, bool expectContinue = false) {
    return "POST " + kPath + " HTTP/1.1\r\nHost: x\r\n" + u.headers + "Content-Length: " + std::to_string(length) +
           "\r\n" + (expectContinue ? "Expect: 100-continue\r\n" : "") + "\r\n";
}

// Connections that send a few bytes of their bodies every quarter second
// from a thread of their own, until it is stopped (at the latest when this
// goes); what each has sent is counted.
class Trickle {
public:
    void Add(Conn* c) {
        std::lock_guard lk(mu_);
        conns_.push_back({c, 0});
    }
    void Start() {
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                {
                    std::lock_guard lk(mu_);
                    for (auto& [c, sent] : conns_)
                        if (c->Send(std::string(8, 't'))) sent += 8;
                }
                std::this_thread::sleep_for(250ms);
            }
        });
    }
    void Stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }
    int64_t Sent(const Conn* c) {
        std::lock_guard lk(mu_);
        for (const auto& [conn, sent] : conns_)
            if (conn == c) return sent;
        return 0;
    }

private:
    std::mutex mu_;
    std::vector<std::pair<Conn*, int64_t>> conns_;
    std::jthread thread_;
};

class BodyRoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        logDir_ = fs::temp_directory_path() / ("qv-bodyroom-" + std::to_string(::getpid()));
        fs::remove_all(logDir_);
        fs::create_directories(logDir_);
        setting::Conf = harness::EngineConfig("quorvane-bodyroom", logDir_.string());
        setting::Conf.TokenSecret = "bodyroom-test-token-secret";
        setting::Conf.Http.BodyMemoryBytes = kMemory;
        setting::Conf.Http.BodyMemoryShare = kShare;
        setting::Conf.MaxBodyBytes = 4 << 20;
        // A body that sends a byte a second stays; the header deadline is not
        // under test.
        setting::Conf.Http.MinBodyRate = 1;
        setting::Conf.Http.HeaderTimeout = 600;
        port_ = harness::StartEngine([](route::Engine& engine) {
            engine.Root().Sub("/api/v1/bodyroom").Post(
                "/size", [](http::Context& c) { c.Write(200, "text/plain", std::to_string(c.Body().size())); },
                route::Guard::Session);
        });
        ASSERT_GT(port_, 0);
    }
    static void TearDownTestSuite() { harness::StopEngine(logDir_.string()); }

    static inline int port_ = 0;
    static inline fs::path logDir_;
};

// Sends `length` bytes of a body on `c` and reads the answer: its status
// (0: none), with its body in `body`.
int SendBody(Conn& c, int64_t length, std::string* body = nullptr, bool read = true) {
    if (!c.Send(std::string(static_cast<size_t>(length), 'b'))) return -1;
    if (!read) return 0;
    auto a = c.Read(kHang);
    if (!a) return 0;
    if (body) *body = a->body;
    return a->status;
}

// How many of ten bodies of `size` bytes that `user` sends from `from`,
// each on a connection of its own, are served whole.
int ServedOfTen(int port, const User& user, const std::string& from, int64_t size) {
    int served = 0;
    for (int i = 0; i < 10; ++i) {
        Conn c(port, from);
        if (!c.Send(Head(user, size))) continue;
        std::string body;
        served += SendBody(c, size, &body) == 200 && body == std::to_string(size);
    }
    return served;
}

TEST_F(BodyRoomTest, AccountsThatDeclareLargeBodiesAndTrickleShutNoOneOut) {
    // Four accounts, four connections each, every one declaring a quarter
    // of a share and sending a few bytes a second: by what they declare
    // they would take the whole room.
    std::vector<User> accounts;
    for (int32_t i = 0; i < 4; ++i) accounts.emplace_back(1001 + i);
    std::vector<std::unique_ptr<Conn>> tricklers;
    Trickle trickle;
    int told = 0;
    for (int i = 0; i < 16; ++i) {
        auto c = std::make_unique<Conn>(port_, "127.0.20." + std::to_string(1 + i / 4));
        // Told to go on (100 Continue): its header is through the checks and the room.
        ASSERT_TRUE(c->Send(Head(accounts[i / 4], kShare / 4, true)));
        auto a = c->Read(kHang);
        ASSERT_TRUE(a);
        told += a->status == 100;
        trickle.Add(c.get());
        tricklers.push_back(std::move(c));
    }
    EXPECT_EQ(told, 16) << "a declaration was refused while the room held only bytes declared";
    trickle.Start();
    // Another user's bodies past what a connection holds anyway, each while
    // the tricklers hold on.
    const User other(1100);
    for (const int64_t size : {int64_t{32} << 10, int64_t{200} << 10}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(ServedOfTen(port_, other, "127.0.21.1", size), 10);
    }
    // The tricklers were there all along, unanswered.
    trickle.Stop();
    int open = 0;
    for (auto& c : tricklers) open += c->Quiet();
    EXPECT_EQ(open, 16);
}

// Asks to send a body of `length` bytes and reads the answer that comes
// before it: 100 (go on), or the refusal.
std::optional<harness::Answer> Ask(Conn& c, const User& u, int64_t length) {
    if (!c.Send(Head(u, length, true))) return std::nullopt;
    return c.Read(kHang);
}

// Asks from `from` until a body of `length` bytes is refused before it is
// sent (or a hang's bound passes): the refusal, else nullopt.
std::optional<harness::Answer> RefusedBeforeTheBody(int port, const std::string& from, const User& u, int64_t length) {
    const auto until = Clock::now() + kHang;
    while (Clock::now() < until) {
        Conn probe(port, from);
        auto a = Ask(probe, u, length);
        if (!a) return std::nullopt;
        if (a->status != 100) return a;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST_F(BodyRoomTest, WhatCannotBeHeldIsRefusedBeforeTheBodyOrReadablyAsItArrives) {
    // Before the body, by the header: larger than any one client may hold
    // (413), or past what the user's bodies in flight declare already
    // (503), and the connection closes.
    {
        const User u(2001);
        Conn held(port_, "127.0.22.1");
        auto a = Ask(held, u, kShare * 3 / 4);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->status, 100);
        const struct {
            const char* what;
            int64_t size;
            int status;
        } cases[] = {{"larger than a share", kShare + 1, 413}, {"past the user's share", kShare / 2, 503}};
        for (const auto& tc : cases) {
            SCOPED_TRACE(tc.what);
            Conn c(port_, "127.0.22.2");
            ASSERT_TRUE(c.Send(Head(u, tc.size)));
            a = c.Read(kHang);
            ASSERT_TRUE(a) << "not refused before the body";
            EXPECT_EQ(a->status, tc.status);
            if (tc.status == 503) EXPECT_NE(a->Header("retry-after"), "");
            EXPECT_TRUE(c.ClosedByServer(kHang));
        }
    }
    // Two users' bodies from one address, three quarters of a share each:
    // each fits the address's share when its header comes, together they
    // do not.
    const User first(2002), second(2003), third(2004);
    const std::string from = "127.0.22.3";
    const int64_t size = kShare * 3 / 4;
    Conn one(port_, from), two(port_, from);
    for (auto [c, u] : {std::pair{&one, &first}, std::pair{&two, &second}}) {
        auto a = Ask(*c, *u, size);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 100);
    }
    // The second stays at the body rate while the first arrives but for its
    // last byte.
    Trickle trickle;
    trickle.Add(&two);
    trickle.Start();
    ASSERT_TRUE(one.Send(std::string(static_cast<size_t>(size - 1), 'b')));
    // Once the first holds its bytes, a further body from the address is
    // refused before it is sent, with when to try again.
    auto refused = RefusedBeforeTheBody(port_, from, third, kShare / 2);
    ASSERT_TRUE(refused) << "never refused before its body";
    EXPECT_EQ(refused->status, 503);
    EXPECT_NE(refused->Header("retry-after"), "");
    // The second runs out of room as it arrives: sent whole before its
    // answer is read, it is answered 503 with when to try again, and the
    // connection closes.
    trickle.Stop();
    {
        ASSERT_TRUE(two.Send(std::string(static_cast<size_t>(size - trickle.Sent(&two)), 'b')));
        auto a = two.Read(kHang);
        ASSERT_TRUE(a) << "no answer to a body that ran out of room";
        EXPECT_EQ(a->status, 503);
        EXPECT_NE(a->Header("retry-after"), "");
        EXPECT_TRUE(two.ClosedByServer(kHang));
    }
    // The first is served whole.
    std::string body;
    EXPECT_EQ(SendBody(one, 1, &body), 200);
    EXPECT_EQ(body, std::to_string(size));
}

TEST_F(BodyRoomTest, AStalledBodyGivesItsRoomBackWhenTheBodyRateEndsIt) {
    // From one address, one user's body takes the address's whole share and stops.
    const User staller(3001), neighbour(3002);
    const std::string from = "127.0.23.1";
    Conn stalled(port_, from);
    ASSERT_TRUE(stalled.Send(Head(staller, kShare, true)));
    auto a = stalled.Read(kHang);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 100);
    ASSERT_TRUE(stalled.Send(std::string(static_cast<size_t>(kShare - 1), 's')));
    const auto last = Clock::now();
    // Another user from the same address is refused while it holds on.
    auto refused = RefusedBeforeTheBody(port_, from, neighbour, kShare / 2);
    ASSERT_TRUE(refused) << "never refused before its body";
    EXPECT_EQ(refused->status, 503);
    // The body rate (a byte a second over 10 seconds) ends the stalled body:
    // not before its window has passed, and not long after.
    ASSERT_TRUE(stalled.ClosedByServer(kHang + 10s)) << "the stalled body was not ended";
    const auto took = Clock::now() - last;
    EXPECT_GE(took, 8s);
    // Its room is back at once: the same body is now served.
    Conn again(port_, from);
    ASSERT_TRUE(again.Send(Head(neighbour, kShare / 2)));
    std::string body;
    EXPECT_EQ(SendBody(again, kShare / 2, &body), 200);
    EXPECT_EQ(body, std::to_string(kShare / 2));
}

}  // namespace

namespace {

// Accounts that hold the room between them with bodies that arrive slowly:
// `bodies[i]` bodies of `size` bytes for the i-th account (users from
// `firstUser` on), each from the account's own address (`net` and its
// number), five eighths of each sent at once (its room is then the whole
// body) and the rest trickled.
class Flood {
public:
    Flood(int port, const std::string& net, int32_t firstUser, const std::vector<int>& bodies, int64_t size)
        : net_(net), size_(size), first_(size * 5 / 8) {
        for (size_t i = 0; i < bodies.size(); ++i) {
            accounts_.push_back(std::make_unique<User>(firstUser + static_cast<int32_t>(i)));
            for (int j = 0; j < bodies[i]; ++j) {
                conns_.push_back({std::make_unique<Conn>(port, From(i)), i});
                const std::string sent = Head(*accounts_[i], size) + std::string(static_cast<size_t>(first_), 'f');
                EXPECT_TRUE(conns_.back().conn->Send(sent));
                trickle_.Add(conns_.back().conn.get());
            }
        }
        // In place once the service has read what they sent.
        EXPECT_TRUE(harness::WaitUntil([port] { return harness::UnreadByServer(port) == 0; }));
        trickle_.Start();
    }
    ~Flood() { trickle_.Stop(); }

    std::string From(size_t account) const { return net_ + std::to_string(1 + account); }
    const User& Account(size_t account) const { return *accounts_[account]; }
    // Its bodies answered so far (all of them, or the account's).
    int Answered(std::optional<size_t> account = std::nullopt) {
        int n = 0;
        for (auto& [c, of] : conns_) n += (!account || of == *account) && !c->Quiet();
        return n;
    }
    // Sends what is left of each body still open and reads every answer:
    // served whole (200), or taken back (503 with when to try again).
    void Finish(int& served, int& taken) {
        trickle_.Stop();
        served = taken = 0;
        for (auto& [c, of] : conns_) {
            if (c->Quiet()) c->Send(std::string(static_cast<size_t>(size_ - first_ - trickle_.Sent(c.get())), 'f'));
            auto a = c->Read(kHang);
            if (!a) {
                ADD_FAILURE() << "a body of the flood was left unanswered";
                continue;
            }
            if (a->status == 200) {
                EXPECT_EQ(a->body, std::to_string(size_));
                ++served;
                continue;
            }
            EXPECT_EQ(a->status, 503);
            EXPECT_NE(a->Header("retry-after"), "");
            EXPECT_TRUE(c->ClosedByServer(kHang));
            ++taken;
        }
    }

private:
    struct Body {
        std::unique_ptr<Conn> conn;
        size_t account;
    };
    const std::string net_;
    const int64_t size_, first_;
    std::vector<std::unique_ptr<User>> accounts_;
    std::vector<Body> conns_;
    Trickle trickle_;
};

TEST_F(BodyRoomTest, AccountsThatFillTheRoomWithSlowBodiesGiveRoomBack) {
    // Four accounts fill the room between them, each with its whole share
    // in eight bodies of a quarter MiB that arrive slowly.
    const int64_t size = kShare / 8;
    Flood flood(port_, "127.0.24.", 4001, {8, 8, 8, 8}, size);
    ASSERT_EQ(flood.Answered(), 0) << "a body of the flood found no room";
    // Another user's bodies of a few sizes, one at a time, each within its
    // fair part of the room (a fifth of it): each is served, taking room
    // back from the flood as its bytes arrive.
    const User other(4100);
    for (const int64_t body : {int64_t{32} << 10, int64_t{200} << 10, int64_t{1} << 20}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(ServedOfTen(port_, other, "127.0.25.1", body), 10);
    }
    // The flood's bodies taken back were answered 503 with when to try
    // again; the others went on, and are served once whole. The other
    // user's largest body needed four of them, and the first one more.
    int served = 0, taken = 0;
    flood.Finish(served, taken);
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, 8);
    EXPECT_EQ(served + taken, 32);
}

TEST_F(BodyRoomTest, AClientBeyondItsFairPartTakesNoRoomBack) {
    // Four accounts hold seven bodies of a quarter MiB each (1.75 MiB,
    // within their share), a fifth four: the room is full, and the fair
    // part of each of the five is a fifth of it (1.6 MiB).
    const int64_t size = kShare / 8;
    Flood flood(port_, "127.0.26.", 5001, {7, 7, 7, 7, 4}, size);
    ASSERT_EQ(flood.Answered(), 0) << "a body of the flood found no room";
    const struct {
        const char* what;
        size_t account;
        int status;  // the answer to its header: refused, or go on
        int taken;   // bodies of the flood answered, from the first case on
    } cases[] = {
        {"one more body of an account beyond its fair part", 0, 503, 0},
        {"one more body of the account within its fair part", 4, 100, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Conn c(port_, flood.From(tc.account));
        auto a = Ask(c, flood.Account(tc.account), size);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, tc.status);
        if (tc.status == 503) EXPECT_NE(a->Header("retry-after"), "");
        if (a->status == 100) {
            std::string body;
            EXPECT_EQ(SendBody(c, size, &body), 200);
            EXPECT_EQ(body, std::to_string(size));
        }
        if (tc.taken > 0) ASSERT_TRUE(harness::WaitUntil([&] { return flood.Answered() >= tc.taken; }));
        EXPECT_EQ(flood.Answered(), tc.taken);
    }
    // What was taken back was of the accounts beyond their fair part.
    EXPECT_EQ(flood.Answered(4), 0);
}

}  // namespace
