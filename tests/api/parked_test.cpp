// Answers that wait in the spool for clients that take nothing of them:
// they keep to a part of the spool and to a share per user of it, so that
// another user's uploads and answers go through however many of them
// wait; a user who holds a whole share is refused before an answer is
// made; and such a client holds its file for a bounded time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/upload.h"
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
using Clock = std::chrono::steady_clock;
using harness::Conn;

// A spool of 128 MiB with the default share (a quarter): answers may take
// 64 MiB of it, one user 8 MiB of that, two answers of 4 MiB. Before the
// answers had a part of their own, each user could hold 32 MiB of them,
// and four users filled the spool.
constexpr int64_t kSpool = 128 << 20;
constexpr size_t kAnswer = 4 << 20;
constexpr int64_t kUpload = 20 << 20;
constexpr int kAccounts = 5, kPerAccount = 10;
constexpr int kParkedPerUser = 2;

// A signed-in user with a live session.
struct User {
    int32_t id;
    std::string headers;
    explicit User(int32_t uid) : id(uid) {
        std::string token;
        int64_t expiry = 0;
        EXPECT_EQ(jwt::GenToken(uid, "u" + std::to_string(uid), "t" + std::to_string(uid), token, expiry), "");
        headers = "Authorization: Bearer " + token + "\r\nXClientType: tavrelweb\r\n";
        EXPECT_EQ(cache::SetOther(pub::SessionKey("tavrelweb", uid), R"({"id":"t)" + std::to_string(uid) + R"("})"), "");
    }
    std::string List() const { return "POST /api/v1/parked/list HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: 0\r\n\r\n"; }
};

const std::string kForm = "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.bin\"\r\n\r\n";
const std::string kFormEnd = "\r\n--b--\r\n";

std::string Upload(const User& u, int64_t length) {
    return "POST /api/v1/parked/upload HTTP/1.1\r\nHost: x\r\n" + u.headers +
           "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + kForm +
           std::string(static_cast<size_t>(length) - kForm.size() - kFormEnd.size(), 'u') + kFormEnd;
}

// The status of the answer that began on `c`, seen without taking any of
// it (the client's buffer stays as full as its server made it); 0 when
// none began within `wait`.
int PeekStatus(Conn& c, std::chrono::milliseconds wait) {
    pollfd p{c.Fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
    char head[13] = {};  // "HTTP/1.1 200", and its end
    const auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        const ssize_t n = ::recv(c.Fd(), head, 12, MSG_PEEK | MSG_DONTWAIT);
        if (n == 12) return std::atoi(head + 9);
        if (n == 0) return 0;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// One in-process engine with the spool above, the routes below and the
// http settings a suite gives.
class ParkedBase : public ::testing::Test {
protected:
    static void StartServer(const std::string& name, const std::function<void(setting::HttpConfig&)>& tweak) {
        // The descriptors the test and the in-process service need together.
        rlimit rl{};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
        logDir_ = fs::temp_directory_path() / ("qv-" + name + "-" + std::to_string(::getpid()));
        spoolDir_ = logDir_ / "spool";
        fs::remove_all(logDir_);
        fs::create_directories(spoolDir_);
        setting::Conf = harness::EngineConfig("quorvane-" + name, logDir_.string());
        setting::Conf.TokenSecret = "parked-test-token-secret";
        setting::Conf.Http.UploadSpoolDir = spoolDir_.string();
        setting::Conf.Http.UploadSpoolBytes = kSpool;
        // The header deadline is checked by none of these tests.
        setting::Conf.Http.HeaderTimeout = 3600;
        tweak(setting::Conf.Http);
        port_ = harness::StartEngine([](route::Engine& engine) {
            auto t = engine.Root().Sub("/api/v1/parked");
            t.Post("/list", [](http::Context& c) {
                ++made_;
                c.Write(200, "text/plain", std::string(kAnswer, 'x'));
            }, route::Guard::Session);
            t.Upload("/upload", [](http::Context& c) {
                control::UploadForm form;
                if (std::string err = control::ReadUploadForm(c, form); !err.empty())
                    return c.Write(200, "text/plain", "error: " + err);
                const auto& files = form.files["files"];
                c.Write(200, "text/plain", std::to_string(files.empty() ? -1 : files[0].size));
            }, route::Guard::Session);
        });
        ASSERT_GT(port_, 0);
    }
    static void StopServer() { harness::StopEngine(logDir_.string()); }

    static int SpoolFiles() {
        return harness::OpenDescriptors(
            [](const std::string& target) { return target.find(spoolDir_.string()) != std::string::npos; });
    }
    // Waits until the engine has let go of what closed connections held.
    static void Settle() {
        harness::WaitUntil([] { return SpoolFiles() == 0; });
        ASSERT_EQ(SpoolFiles(), 0);
    }

    static inline int port_ = 0;
    static inline fs::path logDir_, spoolDir_;
    static inline std::atomic<int> made_{0};
};

// The flood's connections hold their answers for as long as the test runs,
// however slowly a sanitized build on a loaded machine gets through it: the
// rates (of bodies, and of answers taken) are judged over a window longer
// than the test.
class ParkedTest : public ParkedBase {
protected:
    static void SetUpTestSuite() {
        StartServer("parked", [](setting::HttpConfig& h) { h.RateWindow = 3600; });
    }
    static void TearDownTestSuite() { StopServer(); }
};

// The send rate as it is by default: the bound checked comes of it.
class ParkedBoundTest : public ParkedBase {
protected:
    static void SetUpTestSuite() { StartServer("parked-bound", [](setting::HttpConfig&) {}); }
    static void TearDownTestSuite() { StopServer(); }
};

TEST_F(ParkedTest, ClientsThatTakeNothingLeaveOthersTheirUploadsAndAnswers) {
    // Several accounts, each from an address of its own, ask for the large
    // answer on many connections and take nothing of it; they hold their
    // files to the end.
    std::vector<User> accounts;
    for (int a = 0; a < kAccounts; ++a) accounts.emplace_back(7100 + a);
    std::vector<std::unique_ptr<Conn>> idle;
    for (int a = 0; a < kAccounts; ++a)
        for (int i = 0; i < kPerAccount; ++i) {
            idle.push_back(std::make_unique<Conn>(port_, "127.0.6." + std::to_string(1 + a)));
            ASSERT_TRUE(idle.back()->Send(accounts[a].List()));
        }
    int parked = 0, busy = 0;
    std::string statuses;
    for (auto& c : idle) {
        const int status = PeekStatus(*c, 60s);
        parked += status == 200;
        busy += status == 503;
        statuses += " " + std::to_string(status);
    }
    EXPECT_EQ(parked + busy, kAccounts * kPerAccount) << "every one is answered, at once or with 503:" << statuses;
    EXPECT_EQ(parked, kAccounts * kParkedPerUser) << "each account keeps to its share";
    EXPECT_EQ(SpoolFiles(), parked);

    // An account that holds its whole share is refused before its answer
    // is made, and told when to come back.
    const int before = made_.load();
    for (int i = 0; i < 3; ++i) {
        Conn c(port_, "127.0.6.1");
        ASSERT_TRUE(c.Send(accounts[0].List()));
        auto a = c.Read(60s);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 503);
        EXPECT_FALSE(a->Header("retry-after").empty());
    }
    EXPECT_EQ(made_.load(), before) << "answers were made for a user who could not be sent them";

    // Another user's uploads and answers go through meanwhile. The upload
    // is made before its connection opens: one that has sent nothing for a
    // few seconds is closed as idle, and making 20 MiB takes about that
    // long in a sanitized build on a loaded machine.
    const User other(7200);
    const std::string upload = Upload(other, kUpload);
    const size_t headEnd = upload.find("\r\n\r\n");
    // As a browser does: the body once the service has let it come.
    const std::string head = upload.substr(0, headEnd) + "\r\nExpect: 100-continue\r\n\r\n";
    const std::string body = upload.substr(headEnd + 4);
    for (int i = 0; i < 10; ++i) {
        Conn c(port_, "127.0.7.1");
        ASSERT_TRUE(c.Send(head));
        auto go = c.Read(60s);
        ASSERT_TRUE(go) << "upload " << i;
        ASSERT_EQ(go->status, 100) << "upload " << i << ": " << go->body;
        ASSERT_TRUE(c.Send(body)) << "upload " << i;
        auto a = c.Read(60s);
        ASSERT_TRUE(a) << "upload " << i;
        EXPECT_EQ(a->status, 200) << "upload " << i;
        EXPECT_EQ(a->body, std::to_string(kUpload - kForm.size() - kFormEnd.size())) << "upload " << i;
    }
    for (int i = 0; i < 10; ++i) {
        Conn c(port_, "127.0.7.1");
        ASSERT_TRUE(c.Send(other.List()));
        auto a = c.Read(60s);
        ASSERT_TRUE(a) << "list " << i;
        EXPECT_EQ(a->status, 200) << "list " << i;
        EXPECT_EQ(a->body.size(), kAnswer) << "list " << i;
    }
    // All of that while the flood held every answer it had been given. The
    // other user's last answer may still hold its file for a moment after
    // its last byte was read: wait for that one to go.
    EXPECT_TRUE(harness::WaitUntil([&] { return SpoolFiles() == parked; }))
        << SpoolFiles() << " spool files open, not the flood's " << parked;

    idle.clear();
    Settle();
}

TEST_F(ParkedBoundTest, AClientThatTakesNothingLetsGoOfItsFileInBoundedTime) {
    // What the client's system takes on its own pays for 40 s of the send
    // rate at most; past that, with nothing more taken, the connection ends
    // and its spool file goes. The margin after the bound is for the ticks
    // of a loaded sanitized build, and stays short of the minute such a
    // client held its file for before.
    constexpr auto kBound = 40s, kMargin = 15s;
    const User u(7300);
    Conn c(port_, "127.0.8.1");
    // From before the answer began: the bound runs from its start.
    const auto start = Clock::now();
    ASSERT_TRUE(c.Send(u.List()));
    ASSERT_EQ(PeekStatus(c, 60s), 200);
    ASSERT_EQ(SpoolFiles(), 1);
    while (SpoolFiles() > 0 && Clock::now() - start < 120s) std::this_thread::sleep_for(100ms);
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(SpoolFiles(), 0);
    EXPECT_TRUE(c.EndedByServer());
    EXPECT_GE(held, kBound) << "dropped before the bound";
    EXPECT_LE(held, kBound + kMargin) << "held its file for " << held.count() << " ms";
}

}  // namespace
