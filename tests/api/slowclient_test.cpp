// Slow and hostile clients over plain sockets against the engine: thousands
// of connections that trickle their headers or bodies cost no thread and
// leave /ping answered; headers and bodies past their deadlines end; at the
// per-address limit a newcomer takes the place of its own address's
// longest-waiting connection, or is answered 503; at the limit in all a
// newcomer takes the place of the longest waiting connection of the
// address that holds the most places (a body to an open route waits as a
// header does), and is closed at accept only when every place has a request
// in hand; pipelined requests are answered in order; an answer the client
// takes too slowly is dropped, and one it takes slowly but above the send
// rate is not; only a body's own bytes keep it within the body rate.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app.h"
#include "control/response.h"
#include "control/upload.h"
#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "http/clientip.h"
#include "net/server.h"
#include "pkg/jwt/jwt.h"
#include "pub/cachekeys.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/rawconn.h"
#include "support/waits.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::Conn;
using harness::Eventually;
using harness::kHang;

constexpr int kPerAddress = 250;
constexpr size_t kListAnswer = 8 << 20;

// Threads of this process.
int Threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The descriptors the test and the in-process service need together.
void RaiseOpenFiles() {
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
}

const std::string kPing = "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";

// Sends /ping on a new connection from 127.0.0.1; whether it was answered
// (a server that answers it only once a hang's worth has passed does not).
bool Pings(int port) {
    Conn c(port);
    if (!c.Connected() || !c.Send(kPing)) return false;
    auto a = c.Read(kHang);
    return a && a->status == 200 && a->body.find("globalpath") != std::string::npos;
}

// Deadlines out of the way of a test that holds headers, bodies and answers
// on purpose: none ends a connection within a test's run.
void NoDeadlines(setting::HttpConfig& h) {
    h.HeaderTimeout = 3600;
    h.RateWindow = 3600;
}

// One in-process engine with the http settings a suite gives.
class EngineServer {
public:
    void Start(const std::string& name, const std::function<void(setting::HttpConfig&)>& tweak) {
        RaiseOpenFiles();
        logDir_ = fs::temp_directory_path() / ("qv-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(logDir_);
        setting::Conf = harness::EngineConfig("quorvane-" + name, logDir_.string());
        tweak(setting::Conf.Http);
        port_ = harness::StartEngine([this](route::Engine& engine) {
            auto t = engine.Root().Sub("/api/v1/slowtest");
            // Answers the body it was sent.
            t.Post("/echo", [](http::Context& c) { c.Write(200, "text/plain", c.Body()); });
            // Holds its worker until the test lets it go, as a slow report does.
            t.Post("/held", [this](http::Context& c) {
                Eventually([&] { return !holding_.load(); }, 2 * kHang);
                c.Write(200, "text/plain", "held");
            });
            // Answers 32 MiB.
            t.Post("/large", [](http::Context& c) { c.Write(200, "text/plain", std::string(32 << 20, 'x')); });
            // Answers 8 MiB, the size of the largest list answers.
            t.Post("/list", [](http::Context& c) { c.Write(200, "text/plain", std::string(kListAnswer, 'x')); });
            // Reads a streamed form and answers what became of it.
            t.Upload("/upload", [this](http::Context& c) {
                control::UploadForm form;
                std::string err = control::ReadUploadForm(c, form);
                {
                    std::lock_guard<std::mutex> lk(mu_);
                    uploadErrors_.push_back(err);
                }
                c.Write(200, "text/plain", err);
            });
            threadsBefore_ = Threads();
        });
        ASSERT_GT(port_, 0);
    }

    void Stop() { harness::StopEngine(logDir_.string()); }

    // Requests to /held wait from Hold until Release.
    void Hold() { holding_ = true; }
    void Release() { holding_ = false; }
    // The service's log lines that carry exactly this message.
    std::vector<boost::json::object> LogLines(const std::string& msg) const {
        logger::Flush();
        std::ifstream in(logDir_ / "app.log");
        std::vector<boost::json::object> out;
        for (std::string l; std::getline(in, l);) {
            boost::system::error_code ec;
            auto v = boost::json::parse(l, ec);
            if (!ec && v.is_object() && v.as_object().contains("M") && v.at("M") == msg.c_str())
                out.push_back(v.as_object());
        }
        return out;
    }

    int Port() const { return port_; }
    int ThreadsBefore() const { return threadsBefore_; }
    // What the upload handler's form reads ended with, once `n` have ended
    // (waiting for the handlers up to a hang's bound).
    std::vector<std::string> UploadErrors(size_t n) {
        Eventually([&] {
            std::lock_guard<std::mutex> lk(mu_);
            return uploadErrors_.size() >= n;
        });
        std::lock_guard<std::mutex> lk(mu_);
        return uploadErrors_;
    }

private:
    fs::path logDir_;
    int port_ = 0;
    int threadsBefore_ = 0;
    std::mutex mu_;
    std::vector<std::string> uploadErrors_;
    std::atomic<bool> holding_{false};
};

// --- deadlines out of the way, and the per-address limit set low ------------

class SlowClientTest : public ::testing::Test {
protected:
    static inline EngineServer server;

    static void SetUpTestSuite() {
        server.Start("slowclient", [](setting::HttpConfig& h) {
            NoDeadlines(h);
            h.MaxConnectionsPerAddress = kPerAddress;
        });
    }
    static void TearDownTestSuite() {
        http::SetTrustedProxies(http::ProxySet{});
        server.Stop();
    }
};

TEST_F(SlowClientTest, TricklingClientsCostNoThreadAndPingStaysAnswered) {
    const int port = server.Port();
    // The service's threads are its I/O threads and its workers.
    const int idle = Threads();
    EXPECT_EQ(idle, server.ThreadsBefore() + static_cast<int>(app::ServerThreads()));
    // 1,000 connections that send their header a line a second and 1,000 that
    // send a whole header and then their body a byte a second, 200 from each
    // of ten addresses.
    std::vector<std::unique_ptr<Conn>> heads, bodies;
    auto from = [](size_t i) { return "127.0.1." + std::to_string(1 + i % 10); };
    for (size_t i = 0; i < 1000; ++i) {
        heads.push_back(std::make_unique<Conn>(port, from(i)));
        ASSERT_TRUE(heads.back()->Connected()) << i;
        ASSERT_TRUE(heads.back()->Send("POST /ping HTTP/1.1\r\n"));
        bodies.push_back(std::make_unique<Conn>(port, from(i)));
        ASSERT_TRUE(bodies.back()->Connected()) << i;
        ASSERT_TRUE(bodies.back()->Send("POST /api/v1/slowtest/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"));
    }

    // /ping, again and again while they all trickle: a slow client that held
    // a worker would leave it unanswered, since none of them is ever ended
    // here (the deadlines are out of the way), however slow the machine.
    std::atomic<int> pings{0}, unanswered{0};
    std::jthread pinger([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (!Pings(port)) ++unanswered;
            ++pings;
            std::this_thread::sleep_for(200ms);
        }
    });
    int threadsWithAllOpen = 0;
    // Five rounds at least, and on until three pings have come back.
    const auto until = std::chrono::steady_clock::now() + kHang;
    for (int second = 0; second < 5 || (pings < 3 && std::chrono::steady_clock::now() < until); ++second) {
        std::this_thread::sleep_for(1s);
        for (auto& c : heads) EXPECT_TRUE(c->Send("X-Slow: " + std::to_string(second) + "\r\n"));
        for (auto& c : bodies) EXPECT_TRUE(c->Send("b"));
        if (second == 2) threadsWithAllOpen = Threads() - 1;  // less the pinger
    }
    pinger.request_stop();
    pinger.join();

    EXPECT_GE(pings.load(), 3);
    EXPECT_EQ(unanswered.load(), 0) << "of " << pings.load() << " pings";
    // No connection was closed meanwhile: each is still waiting for its
    // request, so every ping was answered while all of them were open.
    for (auto& c : heads) EXPECT_TRUE(c->Quiet());
    for (auto& c : bodies) EXPECT_TRUE(c->Quiet());
    // ... and none of them holds a thread.
    EXPECT_EQ(threadsWithAllOpen, idle);
}

TEST_F(SlowClientTest, AtItsAddressLimitANewcomerTakesItsOwnAddresssLongestWaitingPlace) {
    const int port = server.Port();
    http::ProxySet trusted;
    ASSERT_EQ(trusted.Parse({"127.0.2.3"}), "");
    http::SetTrustedProxies(trusted);
    struct Case {
        const char* what;
        std::string from;
        int open;        // connections held open first, each with a header under way
        bool takesOne;   // the newcomer took the place of the first of them
    } cases[] = {
        {"below the limit", "127.0.2.1", kPerAddress - 1, false},
        {"at the limit", "127.0.2.2", kPerAddress, true},
        {"a trusted proxy past the limit", "127.0.2.3", kPerAddress + 10, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // The first provably waits longest: the server has read it before
        // the others connect.
        std::vector<std::unique_ptr<Conn>> held;
        for (int i = 0; i < tc.open; ++i) {
            held.push_back(std::make_unique<Conn>(port, tc.from));
            ASSERT_TRUE(held.back()->Send("POST /ping HTTP/1.1\r\n"));
            if (i == 0) ASSERT_TRUE(Eventually([&] { return harness::ReadByServer(port, held); }));
        }
        ASSERT_TRUE(Eventually([&] { return harness::ReadByServer(port, held); }));

        Conn next(port, tc.from);
        ASSERT_TRUE(next.Send(kPing));
        auto a = next.Read(kHang);
        ASSERT_TRUE(a) << "not served";
        EXPECT_EQ(a->status, 200);
        // Only at the limit did one of the address's own give its place:
        // the one that waited longest, closed without an answer.
        if (tc.takesOne) {
            EXPECT_TRUE(held.front()->ClosedByServer(kHang));
            EXPECT_EQ(held.front()->Extra(0ms), "");
        }
        for (size_t i = tc.takesOne ? 1 : 0; i < held.size(); ++i) ASSERT_TRUE(held[i]->Quiet()) << i;
        // Each of those left is served in its turn.
        ASSERT_TRUE(held.back()->Send("Host: x\r\nContent-Length: 0\r\n\r\n"));
        auto last = held.back()->Read(kHang);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->status, 200);
    }
    http::SetTrustedProxies(http::ProxySet{});
}

TEST_F(SlowClientTest, AnAddressWhosePlacesAllHoldRequestsIsAnswered503AndLogged) {
    // Every place of the address holds a request with its handler or in its
    // line for a worker: a newcomer of it is told to come back, readably,
    // and the refusal is logged.
    const int port = server.Port();
    const std::string from = "127.0.2.4";
    server.Hold();
    // However the test ends, the held requests go, so that the server stops.
    struct Let {
        ~Let() { server.Release(); }
    } let;
    std::vector<std::unique_ptr<Conn>> held;
    for (int i = 0; i < kPerAddress; ++i) {
        held.push_back(std::make_unique<Conn>(port, from));
        ASSERT_TRUE(held.back()->Send("POST /api/v1/slowtest/held HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    }
    ASSERT_TRUE(Eventually([&] { return harness::ReadByServer(port, held); }));
    // Read is not yet handed on: a request whose bytes the server has read
    // is taken up by its I/O thread in its turn. Pings on new connections,
    // which the server spreads over its I/O threads in turn, are each
    // answered only once their thread has taken up what came before them.
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) ASSERT_TRUE(Pings(port));
    // Newcomers in pairs: a first that has sent part of its header, and so
    // waits on its client as a refused connection does until it is told,
    // then a second that sends a whole request. The second must not take
    // the first's place and be served: the address would then be served
    // on more connections than its limit, one pair at a time.
    for (int pair = 0; pair < 3; ++pair) {
        SCOPED_TRACE(pair);
        std::vector<std::unique_ptr<Conn>> first;
        first.push_back(std::make_unique<Conn>(port, from));
        ASSERT_TRUE(first[0]->Send("POST /ping HTTP/1.1\r\n"));
        ASSERT_TRUE(Eventually([&] { return harness::ReadByServer(port, first); }));
        Conn second(port, from);
        ASSERT_TRUE(second.Send(kPing));
        auto a = second.Read(kHang);
        ASSERT_TRUE(a) << "closed unread";
        EXPECT_EQ(a->status, 503) << "served past its address's limit";
        EXPECT_NE(a->Header("retry-after"), "");
        EXPECT_TRUE(second.ClosedByServer(kHang));
        // The first is told the same once its header is whole.
        ASSERT_TRUE(first[0]->Send("Host: x\r\nContent-Length: 0\r\n\r\n"));
        auto b = first[0]->Read(kHang);
        ASSERT_TRUE(b) << "the first newcomer was closed without its answer";
        EXPECT_EQ(b->status, 503);
        EXPECT_NE(b->Header("retry-after"), "");
    }
    // Another address is served meanwhile.
    EXPECT_TRUE(Pings(port));
    const auto lines = server.LogLines("http connections refused at accept");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("address"), from.c_str());
    // Let go, every held request is answered.
    server.Release();
    for (size_t i = 0; i < held.size(); ++i) {
        auto a = held[i]->Read(kHang);
        ASSERT_TRUE(a) << i;
        EXPECT_EQ(a->status, 200) << i;
    }
}

TEST_F(SlowClientTest, PipelinedRequestsAreAnsweredInOrder) {
    // Sent in one write, with bodies framed every way a client may frame them.
    const std::string requests =
        "POST /api/v1/slowtest/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nfirst"
        "POST /ping HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /api/v1/slowtest/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nthi\r\n2\r\nrd\r\n0\r\n\r\n"
        "GET /manifest.json HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /api/v1/slowtest/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n" +
        std::string(60000, 'f') +
        "POST /api/v1/slowtest/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nlast";
    const std::vector<std::string> want = {"first", "globalpath", "third", "\"name\"", std::string(60000, 'f'), "last"};
    Conn c(server.Port());
    ASSERT_TRUE(c.Send(requests));
    for (size_t i = 0; i < want.size(); ++i) {
        auto a = c.Read(kHang);
        ASSERT_TRUE(a) << "answer " << i;
        EXPECT_EQ(a->status, 200) << i;
        EXPECT_NE(a->body.find(want[i]), std::string::npos) << "answer " << i << ": " << a->body.substr(0, 100);
    }
    // One request more: the next answer is its own, so none came in between.
    ASSERT_TRUE(c.Send("POST /api/v1/slowtest/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nafter"));
    auto after = c.Read(kHang);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "after");
    EXPECT_EQ(c.Extra(0ms), "");
    EXPECT_TRUE(c.Quiet());
}

TEST_F(SlowClientTest, AnswersWaitingForSlowReadersWaitOutsideMemory) {
    // Readers that take nothing yet of an 8 MiB answer each: once the
    // answers are made, what the clients have not taken waits in spool
    // files, not in memory; then each reader gets its whole answer.
    constexpr int kReaders = 40;
    auto waiting = [] {
        return harness::OpenDescriptors([](const std::string& t) { return t.find("/qv-upload-") != std::string::npos; });
    };
    // Memory the allocator keeps after the handlers' transient copies is
    // handed back before each look: what is left is what is held.
    ::malloc_trim(0);
    const int64_t before = harness::StatusKiB("VmRSS");
    std::vector<std::unique_ptr<Conn>> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<Conn>(server.Port(), "127.0.3." + std::to_string(1 + i % 4)));
        ASSERT_TRUE(readers.back()->Send("POST /api/v1/slowtest/list HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    }
    Eventually([&] { return waiting() >= kReaders; });
    EXPECT_EQ(waiting(), kReaders);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // 320 MiB of answers; a small buffer each is what may stay, once each
    // answer has gone into its file (which ends a while after the file is
    // open).
    int64_t grown = 0;
    Eventually([&] {
        ::malloc_trim(0);
        grown = harness::StatusKiB("VmRSS") - before;
        return grown < 64 * 1024;
    }, 2 * kHang);  // 320 MiB to write out on a disk other work shares
    EXPECT_LT(grown, 64 * 1024) << "resident memory grew by " << grown << " KiB";
    std::cout << "[ memory   ] " << kReaders << " answers of 8 MiB waiting: resident memory grew by " << grown << " KiB"
              << std::endl;
#else
    (void)before;
#endif
    std::vector<std::optional<harness::Answer>> answers(kReaders);
    {
        std::vector<std::jthread> takers;
        for (int i = 0; i < kReaders; ++i) takers.emplace_back([&, i] { answers[i] = readers[i]->Read(kHang); });
    }
    for (int i = 0; i < kReaders; ++i) {
        ASSERT_TRUE(answers[i]) << i;
        EXPECT_EQ(answers[i]->status, 200);
        EXPECT_EQ(answers[i]->body.size(), kListAnswer);
        EXPECT_EQ(answers[i]->body.find_first_not_of('x'), std::string::npos) << i;
    }
    answers.clear();
    readers.clear();
    EXPECT_TRUE(Eventually([&] { return waiting() == 0; })) << "spool files left after their answers went";
}

// --- deadlines set short ---------------------------------------------------

constexpr auto kHeaderTimeout = 1s;
// The I/O threads look at deadlines and rates once a second; a rate is
// judged over the last 10 s, so a client falls behind after 9 s at least.
constexpr auto kRateWindow = 10s;
constexpr auto kTick = 1s;
// Bytes a reader's kernel took at once pay for up to a minute of the send
// rate: a reader below it is dropped within the window, that minute and a
// hang's bound.
constexpr auto kSendAhead = 60s;
constexpr auto kDropBound = kRateWindow + kSendAhead + kHang;

using Clock = std::chrono::steady_clock;
std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class DeadlineTest : public ::testing::Test {
protected:
    static inline EngineServer server;

    static void SetUpTestSuite() {
        server.Start("deadline", [](setting::HttpConfig& h) {
            h.HeaderTimeout = kHeaderTimeout.count();
            h.MinBodyRate = 100;
        });
    }
    static void TearDownTestSuite() { server.Stop(); }
};

TEST_F(DeadlineTest, HeaderPastItsDeadlineIsAnswered408AndClosed) {
    auto start = Clock::now();
    Conn c(server.Port());
    ASSERT_TRUE(c.Send("POST /ping HTTP/1.1\r\nHost: x\r\n"));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(c.Send("X-Slow: 1\r\n"));  // bytes keep coming, the header does not end
    auto a = c.Read(kHang);
    ASSERT_TRUE(a);
    EXPECT_GE(Since(start), kHeaderTimeout) << "answered before the header's deadline";
    EXPECT_EQ(a->status, 408);
    EXPECT_EQ(a->Header("connection"), "close");
    EXPECT_TRUE(c.ClosedByServer(kHang));

    // A connection that sends nothing is closed without an answer.
    start = Clock::now();
    Conn idle(server.Port());
    EXPECT_TRUE(idle.ClosedByServer(kHang));
    EXPECT_GE(Since(start), kHeaderTimeout) << "closed before the header's deadline";
    EXPECT_EQ(idle.Extra(0ms), "");
}

TEST_F(DeadlineTest, ClientsThatGoOnSendingAfterTheir408HarmNoOne) {
    // Headers that miss their deadline while their bytes keep coming, before
    // and after the 408: each such connection had a read pending when its
    // answer went out, and what it sends later must land nowhere but in the
    // connection's own drain. Meanwhile other clients' requests, whose
    // buffers come and go on the same threads, are answered exactly.
    constexpr int kSlow = 300;
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<Conn>(server.Port(), "127.0.4." + std::to_string(1 + i % 3)));
        ASSERT_TRUE(slow.back()->Send("POST /ping HTTP/1.1\r\nHost: x\r\n")) << i;
    }
    std::atomic<int> wrong{0}, served{0};
    std::jthread others([&](std::stop_token stop) {
        for (int n = 0; !stop.stop_requested(); ++n) {
            const std::string body(1 + n % 5000, static_cast<char>('a' + n % 26));
            if (!harness::Echoes(server.Port(), "", "/api/v1/slowtest/echo", body, kHang)) ++wrong;
            ++served;
        }
    });
    // A line every 100 ms for four seconds at least: the deadline (1 s)
    // passes early on. On until the others have had ten requests answered
    // meanwhile, however slow the machine.
    const auto until = Clock::now() + kHang;
    for (int tick = 0; tick < 40 || (served < 10 && Clock::now() < until); ++tick) {
        std::this_thread::sleep_for(100ms);
        for (auto& c : slow) {
            c->Send("X-Slow: " + std::to_string(tick) + "\r\n");
            c->TakeSome(4096, 1ms);
        }
    }
    others.request_stop();
    others.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << served.load();
    EXPECT_GE(served.load(), 10);
    for (int i = 0; i < kSlow; ++i) {
        auto a = slow[i]->Read(kHang);
        ASSERT_TRUE(a) << i;
        EXPECT_EQ(a->status, 408) << i;
        EXPECT_TRUE(slow[i]->ClosedByServer(kHang)) << i;
    }
}

TEST_F(DeadlineTest, BodiesThatStallAreEnded) {
    // 100 bytes a second over ten seconds: both send less, then nothing.
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.bin\"\r\n\r\nAAAA";
    struct Case {
        const char* what;
        std::string head;
        std::string part;
    } cases[] = {
        {"streamed upload", "POST /api/v1/slowtest/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                            "boundary=b\r\nContent-Length: 100000\r\n\r\n",
         form},
        {"body read whole", "POST /api/v1/slowtest/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n",
         std::string(500, 'a')},
    };
    std::vector<std::unique_ptr<Conn>> conns;
    const auto start = Clock::now();
    for (const auto& tc : cases) {
        conns.push_back(std::make_unique<Conn>(server.Port()));
        ASSERT_TRUE(conns.back()->Send(tc.head + tc.part));
    }
    for (size_t i = 0; i < conns.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(conns[i]->ClosedByServer(kHang)) << "the stalled body was not ended";
        EXPECT_GE(Since(start), kRateWindow - kTick) << "ended before its rate was judged";
    }
    // The stalled upload never reached its handler: it holds a worker only
    // once whole. A whole one sent after it is the first the handler sees.
    const std::string whole = form + "\r\n--b--\r\n";
    Conn next(server.Port());
    ASSERT_TRUE(next.Send("POST /api/v1/slowtest/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                          "boundary=b\r\nContent-Length: " +
                          std::to_string(whole.size()) + "\r\n\r\n" + whole));
    auto a = next.Read(kHang);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(server.UploadErrors(1), std::vector<std::string>{""});
}

TEST_F(DeadlineTest, OnlyABodysOwnBytesKeepItAlive) {
    // A chunked body that sends 1 byte of body every 100 ms, each padded
    // with 200 bytes of chunk extension: 2 KB a second on the wire, 10 bytes
    // of body. It falls behind the body rate (100 bytes a second) as a body
    // that stalls does, however much padding it sends.
    Conn c(server.Port());
    const auto start = Clock::now();
    ASSERT_TRUE(c.Send("POST /api/v1/slowtest/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string piece = "1;pad=" + std::string(200, 'p') + "\r\na\r\n";
    std::optional<std::chrono::milliseconds> ended;
    while (!ended && Since(start) < kRateWindow + kHang) {
        if (!c.Send(piece) || c.EndedByServer()) ended = Since(start);
        else std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ended) << "a padded body that barely moves kept its connection for " << Since(start).count() << " ms";
    EXPECT_GE(*ended, kRateWindow - kTick) << "ended before its rate was judged";
}

TEST_F(DeadlineTest, AnswersTheClientTakesTooSlowlyAreDropped) {
    // 32 MiB to clients with small receive buffers: one takes nothing, one
    // takes 100 bytes every 200 ms (500 bytes a second, under the default
    // 1024 over ten seconds). Neither holds its answer past the window.
    const std::string request = "POST /api/v1/slowtest/large HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    Conn silent(server.Port(), "", 4096), trickle(server.Port(), "", 4096);
    const auto start = Clock::now();
    ASSERT_TRUE(silent.Send(request));
    ASSERT_TRUE(trickle.Send(request));
    // Until both are dropped; the silent one is looked at without reading
    // from it, which would let its answer go.
    std::optional<std::chrono::milliseconds> trickleEnded, silentEnded;
    while ((!trickleEnded || !silentEnded) && Clock::now() - start < kDropBound) {
        std::this_thread::sleep_for(200ms);
        if (!trickleEnded && !(trickle.TakeSome(100, 10ms) && !trickle.EndedByServer())) trickleEnded = Since(start);
        if (!silentEnded && silent.EndedByServer()) silentEnded = Since(start);
    }
    ASSERT_TRUE(trickleEnded) << "a client taking 500 bytes a second held its answer for " << Since(start).count()
                              << " ms";
    ASSERT_TRUE(silentEnded) << "a client taking nothing held its answer for " << Since(start).count() << " ms";
    EXPECT_GE(*trickleEnded, kRateWindow - kTick) << "dropped before its rate was judged";
    EXPECT_GE(*silentEnded, kRateWindow - kTick) << "dropped before its rate was judged";
    EXPECT_TRUE(silent.ClosedByServer(kHang));
    EXPECT_LT(silent.Extra(0ms).size(), size_t{32} << 20);
}

TEST_F(DeadlineTest, SlowReadersAreServedAtTheirPace) {
    // Readers of a large answer, all at once, each taking it at its own pace
    // in small reads. Their kernels hold part of the answer and let more
    // come only now and then: whatever the kernels do, a reader above the
    // send rate keeps its answer, and one below it loses it within the
    // window and a few ticks.
    enum class End { Served, Whole, Dropped };
    struct Case {
        const char* what;
        size_t rate;        // bytes a second the reader takes
        int receiveBuffer;  // 0: the system's
        End end;            // Served: still taking its answer after 30 s
    } cases[] = {
        {"2 KiB/s", 2 << 10, 0, End::Served},
        {"8 KiB/s", 8 << 10, 0, End::Served},
        {"32 KiB/s", 32 << 10, 0, End::Served},
        {"100 KiB/s", 100 << 10, 0, End::Served},
        {"300 KiB/s", 300 << 10, 0, End::Whole},
        {"500 B/s into a small buffer", 500, 4096, End::Dropped},
    };
    struct Outcome {
        bool open = true;
        size_t took = 0;
        std::chrono::milliseconds after{0};  // when the reader stopped
        std::optional<harness::Answer> answer;
    };
    const std::string request = "POST /api/v1/slowtest/list HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    std::vector<Outcome> out(std::size(cases));
    {
        std::vector<std::jthread> readers;
        for (size_t i = 0; i < std::size(cases); ++i) {
            readers.emplace_back([&, i] {
                const Case& tc = cases[i];
                Outcome& o = out[i];
                Conn c(server.Port(), "", tc.receiveBuffer);
                o.open = c.Send(request);
                const auto start = std::chrono::steady_clock::now();
                auto elapsed = [&] {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                };
                // A reader that must be dropped reads on until it is, or a hang.
                const auto until = tc.end == End::Whole ? 90s : tc.end == End::Dropped ? kDropBound : 30s;
                while (o.open && elapsed() < until && !(tc.end == End::Whole && c.Arrived() >= kListAnswer)) {
                    const size_t due = tc.rate * static_cast<size_t>(elapsed().count()) / 1000;
                    if (c.Arrived() < due) o.open = c.TakeSome(std::min<size_t>(due - c.Arrived(), 16 << 10), 50ms);
                    else std::this_thread::sleep_for(20ms);
                    // A drop counts when it comes, not once the reader has taken
                    // what its buffer still holds (the whole answer's reader may
                    // see the idle close while it takes the last bytes).
                    if (tc.end != End::Whole && c.EndedByServer()) o.open = false;
                }
                o.after = elapsed();
                o.took = c.Arrived();
                if (o.open && tc.end == End::Whole) o.answer = c.Read(kHang);
            });
        }
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& tc = cases[i];
        const Outcome& o = out[i];
        SCOPED_TRACE(tc.what);
        switch (tc.end) {
            case End::Served:
                EXPECT_TRUE(o.open) << "dropped after " << o.after.count() << " ms, having taken " << o.took;
                EXPECT_GE(o.took, tc.rate * 25);
                break;
            case End::Whole:
                ASSERT_TRUE(o.answer) << "no whole answer; open " << o.open << " after " << o.after.count()
                                      << " ms, having taken " << o.took;
                EXPECT_EQ(o.answer->status, 200);
                EXPECT_EQ(o.answer->body.size(), kListAnswer);
                break;
            case End::Dropped:
                EXPECT_FALSE(o.open) << "held its answer for " << o.after.count() << " ms";
                EXPECT_GE(o.after, kRateWindow - kTick) << "dropped before its rate was judged";
                break;
        }
    }
}

// --- the places in all, taken at the limit ----------------------------------

// An engine of its own for each case, with few places and every deadline
// out of the way: a connection keeps its place until the case or the limit
// ends it.
class PlacesTest : public ::testing::Test {
protected:
    static constexpr size_t kPlaces = 200, kPerAddress = 50;
    fs::path dir;
    std::unique_ptr<net::Server> server;
    int port = 0;
    std::string userHeaders;  // a signed-in user's, for the guarded echo

    void SetUp() override {
        RaiseOpenFiles();
        dir = fs::temp_directory_path() / ("qv-places-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        setting::Conf = harness::EngineConfig("quorvane-places", dir.string());
        setting::Conf.TokenSecret = "places-test-token-secret";
        ASSERT_EQ(logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode), "");
        ASSERT_EQ(cache::Init(false), "");
        auto engine = route::Setup(setting::Conf.Mode);
        auto echo = [](http::Context& c) { c.Write(200, "text/plain", c.Body()); };
        engine->Root().Sub("/api/v1/placetest").Post("/echo", echo);
        engine->Root().Sub("/api/v1/placetest").Post("/signed/echo", echo, route::Guard::Session);
        std::string token;
        int64_t expiry = 0;
        ASSERT_EQ(jwt::GenToken(7, "u7", "t7", token, expiry), "");
        ASSERT_EQ(cache::SetOther(pub::SessionKey("tavrelweb", 7), R"({"id":"t7"})"), "");
        userHeaders = "Authorization: Bearer " + token + "\r\nXClientType: tavrelweb\r\n";
        net::ServerOptions o;
        o.workers = 4;
        o.ioThreads = 4;  // a newcomer's place may come from another thread
        o.uploadSpoolDir = dir.string();
        o.maxConnections = kPlaces;
        o.maxConnectionsPerAddress = kPerAddress;
        o.headerTimeout = 1h;
        o.idleTimeout = 1h;
        o.minBodyRate = 0;
        o.minSendRate = 0;
        std::string err;
        server = net::Server::Start(std::move(engine), o, err);
        ASSERT_TRUE(server) << err;
        port = server->Port();
    }
    void TearDown() override {
        if (server) EXPECT_EQ(server->Stop(5s), 0u);
        server.reset();
        cache::Close();
        logger::Shutdown();
        fs::remove_all(dir);
    }

    // `n` connections from `from`, each sending `opening`, in waves of
    // kWave: a wave is opened only once the server has read what the last
    // one sent, so that each wave began to wait after the one before it,
    // whichever threads serve them.
    static constexpr size_t kWave = 10;
    std::vector<std::unique_ptr<Conn>> Open(size_t n, const std::string& from, const std::string& opening) {
        std::vector<std::unique_ptr<Conn>> conns;
        for (size_t i = 0; i < n; ++i) {
            conns.push_back(std::make_unique<Conn>(port, from));
            EXPECT_TRUE(conns.back()->Send(opening)) << from << " " << i;
            if ((i + 1) % kWave == 0 || i + 1 == n)
                EXPECT_TRUE(harness::WaitUntil([&] { return harness::UnreadByServer(port) == 0; })) << from << " " << i;
        }
        return conns;
    }

    // A request on a new connection from `from`, answered 200 with `want`
    // in its body; the connection stays open, kept alive.
    std::unique_ptr<Conn> Served(const std::string& request, const std::string& want,
                                 const std::string& from = "127.0.8.1") {
        auto c = std::make_unique<Conn>(port, from);
        if (!c->Send(request)) {
            ADD_FAILURE() << "closed before its request went";
            return c;
        }
        auto a = c->Read(30s);
        if (!a) ADD_FAILURE() << "not served";
        else if (a->status != 200 || a->body.find(want) == std::string::npos)
            ADD_FAILURE() << a->status << " " << a->body.substr(0, 100);
        return c;
    }
};

// The connections of `conns` the server has ended, once at least `n` have
// (or the hang bound has passed).
std::vector<size_t> Ended(const std::vector<std::unique_ptr<Conn>>& conns, size_t n) {
    std::vector<size_t> ended;
    for (const auto until = std::chrono::steady_clock::now() + 30s;; std::this_thread::sleep_for(10ms)) {
        ended.clear();
        for (size_t i = 0; i < conns.size(); ++i)
            if (conns[i]->EndedByServer()) ended.push_back(i);
        if (ended.size() >= n || std::chrono::steady_clock::now() > until) return ended;
    }
}

const std::string kHalfHeader = "POST /ping HTTP/1.1\r\nHost: x\r\n";
const std::string kEcho = "POST /api/v1/placetest/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";

TEST_F(PlacesTest, AtTheLimitNewcomersTakeThePlacesOfTheAddressThatHoldsTheMost) {
    // Two clients that hold a place each have waited longest of all: one
    // kept alive and idle after its answer, one halfway through its header.
    auto idle = Served(kPing, "globalpath", "127.0.8.9");
    auto halfway = Open(1, "127.0.8.10", kHalfHeader);
    // The other places: four addresses that hold as many as they may, but
    // for the last, which holds two fewer. Every other connection of the
    // first is kept alive and idle after an answer, the rest send half of a
    // header.
    std::vector<std::vector<std::unique_ptr<Conn>>> flood;
    for (int a = 0; a < 4; ++a) {
        const std::string from = "127.0.7." + std::to_string(a + 1);
        const size_t n = a == 3 ? kPerAddress - 2 : kPerAddress;
        if (a > 0) {
            flood.push_back(Open(n, from, kHalfHeader));
            continue;
        }
        std::vector<std::unique_ptr<Conn>> first;
        for (size_t i = 0; i < n; ++i) {
            if (i % 2 == 0) {
                first.push_back(Served(kPing, "globalpath", from));
            } else {
                first.push_back(std::make_unique<Conn>(port, from));
                EXPECT_TRUE(first.back()->Send(kHalfHeader)) << i;
            }
            if ((i + 1) % kWave == 0)
                EXPECT_TRUE(harness::WaitUntil([&] { return harness::UnreadByServer(port) == 0; })) << i;
        }
        flood.push_back(std::move(first));
    }

    // Ten pings and ten echoes from another address, each on a connection
    // it keeps: each takes the place of the longest waiting connection of an
    // address that holds the most places, closed without an answer.
    std::vector<std::unique_ptr<Conn>> newcomers;
    for (int i = 0; i < 10; ++i) {
        newcomers.push_back(Served(kPing, "globalpath"));
        newcomers.push_back(Served(kEcho, "hello"));
    }
    // Each newcomer's place was given up before it was served; the closes
    // reach the clients on their own time.
    std::vector<std::vector<size_t>> gone(flood.size());
    auto ended = [&] {
        size_t n = 0;
        for (size_t a = 0; a < flood.size(); ++a) n += (gone[a] = Ended(flood[a], 0)).size();
        return n;
    };
    EXPECT_TRUE(harness::WaitUntil([&] { return ended() >= newcomers.size(); }));
    EXPECT_EQ(ended(), newcomers.size());
    std::vector<size_t> held;
    for (size_t a = 0; a < flood.size(); ++a) {
        SCOPED_TRACE("address " + std::to_string(a + 1));
        // An address gives up its longest waiting connections first: those
        // of its first waves (each older than the next), and none younger.
        const size_t waves = (gone[a].size() + kWave - 1) / kWave;
        for (size_t i : gone[a]) EXPECT_LT(i, waves * kWave) << "a young connection was ended";
        for (size_t i : gone[a]) EXPECT_EQ(flood[a][i]->Extra(0ms), "") << i;
        held.push_back(flood[a].size() - gone[a].size());
    }
    // The places are taken from whoever holds the most: the four addresses
    // end up holding as many as one another, within one.
    EXPECT_LE(*std::max_element(held.begin(), held.end()) - *std::min_element(held.begin(), held.end()), 1u);
    // Those that hold a single place, however long they have waited, and
    // the newcomers keep theirs.
    EXPECT_TRUE(idle->Quiet());
    EXPECT_TRUE(halfway[0]->Quiet());
    for (auto& c : newcomers) EXPECT_TRUE(c->Quiet());
    // The idle one and one of the flood that waits in its header are still served.
    ASSERT_TRUE(idle->Send(kPing));
    auto a = idle->Read(30s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    auto& next = flood[1].back();
    ASSERT_TRUE(next->Send("Content-Length: 0\r\n\r\n"));
    a = next->Read(30s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
}

TEST_F(PlacesTest, ConnectionsWithARequestInHandKeepTheirPlaces) {
    // Every place holds a signed-in user's body under way (told to come,
    // and half sent): no connection waits on its client, so a newcomer is
    // closed at accept, unread.
    std::vector<std::unique_ptr<Conn>> bodies;
    for (size_t i = 0; i < kPlaces; ++i) {
        bodies.push_back(std::make_unique<Conn>(port, "127.0.7." + std::to_string(11 + i / kPerAddress)));
        ASSERT_TRUE(bodies.back()->Send("POST /api/v1/placetest/signed/echo HTTP/1.1\r\nHost: x\r\n" + userHeaders +
                                        "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n"));
        auto a = bodies[i]->Read(30s);
        ASSERT_TRUE(a) << i;
        ASSERT_EQ(a->status, 100);
        ASSERT_TRUE(bodies[i]->Send("01234"));
    }
    {
        Conn refused(port, "127.0.8.2");
        ASSERT_TRUE(refused.Connected());
        refused.Send(kPing);
        EXPECT_TRUE(refused.ClosedByServer(30s));
        EXPECT_EQ(refused.Extra(0ms), "");
    }
    // The first body ends and is answered: its connection, kept alive and
    // idle, now waits on its client, and a newcomer takes its place.
    ASSERT_TRUE(bodies[0]->Send("56789"));
    auto a = bodies[0]->Read(30s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "0123456789");
    auto next = Served(kPing, "globalpath");
    EXPECT_TRUE(bodies[0]->ClosedByServer(30s));
    EXPECT_EQ(bodies[0]->Extra(0ms), "");
    for (size_t i = 1; i < bodies.size(); ++i) EXPECT_TRUE(bodies[i]->Quiet()) << i;
}

TEST_F(PlacesTest, BodiesToOpenRoutesGiveTheirPlacesAsWaitingOnesDo) {
    // Every place holds a body under way to a route that needs no session,
    // as a login's would be: anyone may send one, as slowly as the body rate
    // allows, so each holds its place no more firmly than a header under
    // way. A newcomer takes the place of the longest waiting.
    const std::string head = "POST /api/v1/placetest/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234";
    std::vector<std::vector<std::unique_ptr<Conn>>> bodies;
    for (size_t a = 0; a < kPlaces / kPerAddress; ++a)
        bodies.push_back(Open(kPerAddress, "127.0.7." + std::to_string(21 + a), head));
    auto newcomer = Served(kPing, "globalpath");
    const auto gone = Ended(bodies[0], 1);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_LT(gone[0], kWave) << "not one of the first to wait";
    EXPECT_EQ(bodies[0][gone[0]]->Extra(0ms), "");
    for (size_t a = 1; a < bodies.size(); ++a) EXPECT_TRUE(Ended(bodies[a], 0).empty()) << a;
    // The others' bodies go on and are answered.
    ASSERT_TRUE(bodies[1][0]->Send("56789"));
    auto answer = bodies[1][0]->Read(30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "0123456789");
}
}  // namespace
