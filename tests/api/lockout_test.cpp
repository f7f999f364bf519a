// No client locks the others out, against the whole service: clients
// without an account that fill every body they may send never shut out a
// login or a signed-in user, whether they come from many addresses or all
// through one trusted proxy; and a session that ends ends the upload it
// still has arriving, giving its share of the spool back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setting/setting.h"
#include "support/harness.h"
#include "support/multipart.h"
#include "support/rawconn.h"
#include "support/waits.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harness::Eventually;
using harness::kHang;

constexpr int64_t kBodyMemory = 8 << 20;  // its share: 2 MiB, a quarter
constexpr int64_t kSpoolShare = 5 << 20;
const char* kProxy = "127.0.9.1";

// Connections that each declare a 64 KiB body to /ping (the most an open
// route takes), send half of it at once and then 1,100 bytes a second, just
// above the body rate: every body they may hold, held as long as they may.
// A connection the service ends is opened again.
class Flood {
public:
    Flood(int port, std::vector<std::string> from, int each, std::string headers)
        : port_(port), from_(std::move(from)), each_(each), headers_(std::move(headers)) {}
    ~Flood() { Stop(); }

    void Start() {
        for (const auto& addr : from_)
            for (int i = 0; i < each_; ++i) conns_.push_back({addr, -1, 0});
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        for (auto& c : conns_)
            if (c.fd >= 0) ::close(c.fd);
        conns_.clear();
    }
    // Connections the service ended, and were opened again.
    int Reopened() const { return reopened_.load(); }
    // Rounds over every connection done so far.
    int Rounds() const { return rounds_.load(); }

private:
    struct C {
        std::string from;
        int fd;
        size_t sent;
    };

    void Run() {
        const std::string head = "POST /ping HTTP/1.1\r\nHost: x\r\n" + headers_ + "Content-Length: 65536\r\n\r\n";
        const std::string half(32 << 10, 'f'), second(1100, 's');
        while (!done_) {
            const auto round = Clock::now();
            for (auto& c : conns_) {
                if (c.fd < 0) {
                    c.fd = harness::ConnectFrom(port_, c.from);
                    c.sent = 0;
                    if (c.fd < 0) continue;
                    if (Send(c, head + half)) ++reopened_;
                    continue;
                }
                if (c.sent < 65536) Send(c, second.substr(0, std::min<size_t>(second.size(), 65536 - c.sent)));
                // Whatever the service answered is taken; its end ends this one.
                char buf[4096];
                ssize_t n;
                while ((n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                }
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) Drop(c);
            }
            ++rounds_;
            std::this_thread::sleep_until(round + 1s);
        }
    }
    bool Send(C& c, const std::string& s) {
        const ssize_t n = ::send(c.fd, s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Drop(c);
            return false;
        }
        c.sent += static_cast<size_t>(std::max<ssize_t>(n, 0));
        return true;
    }
    static void Drop(C& c) {
        ::close(c.fd);
        c.fd = -1;
    }

    const int port_;
    const std::vector<std::string> from_;
    const int each_;
    const std::string headers_;
    std::vector<C> conns_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> reopened_{0};
    std::atomic<int> rounds_{0};
};

class LockoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rlimit rl{};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
        ASSERT_EQ(svc.Start("lockout", [](setting::AppConfig& c) {
            // No body is ended for its rate during a test: the flood holds
            // what it declared for as long as the test runs, and the
            // trickling upload waits for its session's end however slowly
            // its client is scheduled.
            c.Http.RateWindow = 3600;
            c.Http.BodyMemoryBytes = kBodyMemory;
            c.Http.UploadSpoolShare = kSpoolShare;
            c.TrustedProxies = {kProxy};
        }),
                  "");
        port = svc.Port();
    }
    static void TearDownTestSuite() { svc.Stop(); }

    // Signs in as the administrator from 127.0.0.1, then asks a list with a
    // body of 100 KB (spaces in its JSON): both must succeed, whatever the
    // flood holds. What went wrong, or "".
    static std::string SignInAndList() {
        harness::Reply login;
        harness::Client admin = harness::Login(port, "admin", setting::Conf.AdminPassword, "tavrelweb", &login);
        if (login.httpStatus != 200 || login.status() != 0)
            return "login: HTTP " + std::to_string(login.httpStatus) + " " + login.body.substr(0, 200);
        const harness::Reply list = admin.Post("/api/v1/dept/list", "{" + std::string(100000, ' ') + "}");
        if (list.httpStatus != 200 || list.status() != 0)
            return "list: HTTP " + std::to_string(list.httpStatus) + " " + list.body.substr(0, 200);
        return "";
    }

    static inline harness::Service svc;
    static inline int port = 0;
};

TEST_F(LockoutTest, ClientsWithoutAnAccountLockNobodyOut) {
    struct Case {
        const char* what;
        std::vector<std::string> from;
        int each;
        std::string headers;
    } cases[] = {
        // 300 connections from six addresses, 19 MiB of bodies declared:
        // more than the whole room, within each address's connections.
        {"from many addresses",
         {"127.0.8.1", "127.0.8.2", "127.0.8.3", "127.0.8.4", "127.0.8.5", "127.0.8.6"},
         50,
         ""},
        // The same through a trusted proxy, every one forwarded for one client.
        {"through a trusted proxy", {kProxy}, 300, "X-Forwarded-For: 198.51.100.7\r\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Flood flood(port, tc.from, tc.each, tc.headers);
        flood.Start();
        // Every connection has declared its body and sent half of it.
        ASSERT_TRUE(Eventually([&] { return flood.Rounds() >= 2; }));
        for (int round = 0; round < 8; ++round) {
            EXPECT_EQ(SignInAndList(), "") << "round " << round;
            std::this_thread::sleep_for(500ms);
        }
        // The flood was refused what the room could not hold, and came back.
        EXPECT_GT(flood.Reopened(), 0);
        flood.Stop();
    }
}

TEST_F(LockoutTest, AnUploadEndsWithItsSession) {
    harness::Client admin = harness::Login(port, "admin", setting::Conf.AdminPassword);
    ASSERT_FALSE(admin.token.empty());
    // An upload that takes the user's whole share and trickles.
    harness::Conn upload(port);
    ASSERT_TRUE(upload.Send("POST /api/v1/file/receive HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + admin.token +
                            "\r\nXClientType: tavrelweb\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                            "Content-Length: " +
                            std::to_string(kSpoolShare - 1000) + "\r\n\r\n--b\r\n"));
    std::jthread trickle([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            upload.Send(std::string(1500, 'u'));
            std::this_thread::sleep_for(500ms);
        }
    });
    // The upload is under way: its bytes land in a spool file.
    ASSERT_TRUE(Eventually([] {
        return harness::OpenDescriptors([](const std::string& t) { return t.find("/qv-upload-") != std::string::npos; }) > 0;
    })) << "the upload was not taken";
    // Its session ends: the upload is refused, its body unread, long before
    // it could have arrived whole (an hour at this pace).
    EXPECT_EQ(admin.Post("/api/v1/auth/logout").status(), 0);
    auto a = upload.Read(kHang);
    trickle.request_stop();
    trickle.join();
    ASSERT_TRUE(a) << "the upload went on after its session ended";
    EXPECT_NE(a->body.find("\"code\":1104"), std::string::npos) << a->body;
    EXPECT_EQ(a->Header("connection"), "close");
    EXPECT_TRUE(upload.ClosedByServer(kHang));

    // The user's next session has the whole share again.
    harness::Client again = harness::Login(port, "admin", setting::Conf.AdminPassword);
    ASSERT_FALSE(again.token.empty());
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(kHang.count() / 1000, 0);
    const int64_t size = kSpoolShare - (64 << 10);
    std::vector<harness::FormPart> parts{harness::FormPart::Generated("files", "big.bin", size, 7)};
    harness::UploadFields fields{{"k1"}, {".bin"}, {"big.bin"}, {"0"}, {harness::GenSha256(7, size)},
                                 {""}, {"0"}, {"0"}, {""}, {"0"}};
    for (auto& p : harness::FieldParts(fields)) parts.push_back(std::move(p));
    const harness::MultipartBody form(parts);
    const auto r = harness::PostForm(cli, "/api/v1/file/receive", form, again.token);
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_NE(r.body.find("\"status\":0"), std::string::npos) << r.body.substr(0, 300);
}

// A client that sends its whole body before it reads, whose session ends
// on the way: it reads the session check's refusal before the close, or
// the route's answer when its body was whole first; never a close alone.
TEST_F(LockoutTest, ABodyWhoseSessionEndsIsAnswered) {
    struct Case {
        const char* what;
        const char* path;
        const char* type;
        size_t size;
        bool ended;  // the session ends while the body arrives, else once the client has sent it whole
    } cases[] = {
        {"an upload, while it arrives", "/api/v1/file/receive", "multipart/form-data; boundary=b", 400000, true},
        {"a JSON body of 200 KB, while it arrives", "/api/v1/dept/list", "application/json", 200000, true},
        {"an upload, once sent", "/api/v1/file/receive", "multipart/form-data; boundary=b", 400000, false},
        {"a JSON body of 200 KB, once sent", "/api/v1/dept/list", "application/json", 200000, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        harness::Client user = harness::Login(port, "admin", setting::Conf.AdminPassword);
        ASSERT_FALSE(user.token.empty());
        const bool upload = std::string(tc.type).rfind("multipart", 0) == 0;
        const std::string body =
            upload ? "--b\r\n" + std::string(tc.size - 5, 'u') : "{" + std::string(tc.size - 2, ' ') + "}";
        harness::Conn c(port);
        ASSERT_TRUE(c.Send(std::string("POST ") + tc.path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           user.token + "\r\nXClientType: tavrelweb\r\nContent-Type: " + tc.type +
                           "\r\nContent-Length: " + std::to_string(tc.size) + "\r\n\r\n"));
        size_t sent = 0;
        if (tc.ended) {
            ASSERT_TRUE(c.Send(body.substr(0, tc.size / 2)));
            sent = tc.size / 2;
            EXPECT_EQ(user.Post("/api/v1/auth/logout").status(), 0);
            // The body goes on arriving, above the body rate, until the
            // service has answered; then the client sends the rest whole
            // before it reads, as many clients do.
            const auto bound = Clock::now() + 30s;
            while (c.Arrived() == 0 && Clock::now() < bound && sent + 1500 < tc.size) {
                if (!c.Send(body.substr(sent, 1500))) break;
                sent += 1500;
                c.TakeSome(1, 500ms);
            }
            ASSERT_GT(c.Arrived(), 0u) << "nothing answered the body of an ended session";
            c.Send(body.substr(sent));  // it may meet the close: the answer is what counts
        } else {
            ASSERT_TRUE(c.Send(body));
            EXPECT_EQ(user.Post("/api/v1/auth/logout").status(), 0);
        }
        auto a = c.Read(30s);
        ASSERT_TRUE(a) << "the connection ended without an answer";
        EXPECT_EQ(a->status, 200);
        if (tc.ended) {
            // The session check's refusal, the rest of the body unread; the
            // lingering close lets it be read.
            EXPECT_NE(a->body.find("\"code\":1104"), std::string::npos) << a->body.substr(0, 200);
            EXPECT_EQ(a->Header("connection"), "close");
            EXPECT_TRUE(c.ClosedByServer(30s));
        } else {
            // The body was whole: the session check before the handler
            // refuses it, or the route answered it first.
            const bool refused = a->body.find("\"code\":1104") != std::string::npos;
            EXPECT_TRUE(refused || a->body.find("\"code\":110") == std::string::npos) << a->body.substr(0, 200);
        }
    }
}

}  // namespace
