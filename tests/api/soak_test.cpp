// A soak of the engine under clients that miss their header deadline and go
// on sending: thousands of connections send a header line every few hundred
// milliseconds and never end it, so each gets its 408 while its read is
// pending, keeps sending into the lingering close, and is opened again once
// the service ends it. Other clients' requests run meanwhile and must be
// answered exactly. Its worth is in the sanitizer stages, where a buffer
// freed under a pending read, or a second read on one connection, ends the
// binary with a report.
//
// QV_SOAK_SECONDS sets how long it runs (a minute under the sanitizers, 15 s
// otherwise) and QV_SOAK_CONNECTIONS how many connections trickle (3,000, or
// fewer when the descriptors do not allow it).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/rawconn.h"
#include "support/waits.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED 1
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef QV_SANITIZED
constexpr int kDefaultSeconds = 60;
#else
constexpr int kDefaultSeconds = 15;
#endif
constexpr int kDefaultConnections = 3000;
constexpr int kPerAddress = 250;  // below the per-address limit (256)

int FromEnv(const char* name, int fallback) {
    const char* s = std::getenv(name);
    return s && *s ? std::max(1, std::atoi(s)) : fallback;
}

// As many connections as asked, as far as the descriptors allow: each costs
// one here and one in the service.
int ConnectionsAllowed(int want) {
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    const auto room = static_cast<int64_t>(rl.rlim_cur == RLIM_INFINITY ? 1 << 20 : rl.rlim_cur);
    return static_cast<int>(std::min<int64_t>(want, (room - 500) / 2));
}

// A non-blocking client connection from a loopback address that sends a
// header and never ends it.
class Trickle {
public:
    Trickle(int port, std::string from) : port_(port), from_(std::move(from)) {}
    ~Trickle() { Drop(); }
    Trickle(const Trickle&) = delete;
    Trickle& operator=(const Trickle&) = delete;

    // One step: (re)connects when closed, sends the next bytes, takes what
    // came. Counts the 408s seen.
    void Step(int& answered, int& reopened) {
        if (fd_ < 0) {
            if (!Open()) return;
            ++reopened;
            Send("POST /ping HTTP/1.1\r\nHost: x\r\n");
            return;
        }
        Send("X-Slow-" + std::to_string(lines_++) + ": " + std::string(lines_ % 40, 'v') + "\r\n");
        // The service's end of sending (after its 408) does not stop this
        // client: it sends on until the connection is gone.
        char buf[4096];
        while (fd_ >= 0 && !ended_) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got_.append(buf, static_cast<size_t>(n));
                if (got_.rfind("HTTP/1.1 408", 0) == 0 && !counted_) {
                    ++answered;
                    counted_ = true;
                }
                continue;
            }
            if (n == 0) ended_ = true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Drop();
            break;
        }
    }
    bool Answered() const { return counted_; }

private:
    bool Open() {
        fd_ = harness::ConnectFrom(port_, from_);
        if (fd_ < 0) return false;
        got_.clear();
        counted_ = ended_ = false;
        return true;
    }
    void Send(const std::string& s) {
        if (fd_ >= 0 && ::send(fd_, s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
            errno != EWOULDBLOCK)
            Drop();
    }
    void Drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    const int port_;
    const std::string from_;
    int fd_ = -1;
    unsigned lines_ = 0;
    std::string got_;
    bool counted_ = false;
    bool ended_ = false;  // the service sends no more
};

class EngineSoak : public ::testing::Test {
protected:
    static inline fs::path logDir;
    static inline int port = 0;

    static void SetUpTestSuite() {
        logDir = fs::temp_directory_path() / ("qv-soak-" + std::to_string(::getpid()));
        fs::remove_all(logDir);
        setting::Conf = harness::EngineConfig("quorvane-soak", logDir.string());
        setting::Conf.Http.HeaderTimeout = 1;
        port = harness::StartEngine([](route::Engine& engine) {
            engine.Root().Sub("/api/v1/soak").Post("/echo", [](http::Context& c) {
                c.Write(200, "text/plain", c.Body());
            });
        });
        ASSERT_GT(port, 0);
    }
    static void TearDownTestSuite() { harness::StopEngine(logDir.string()); }
};

TEST_F(EngineSoak, SlowHeadersThatGoOnSendingPastTheirDeadline) {
    const int seconds = FromEnv("QV_SOAK_SECONDS", kDefaultSeconds);
    const int count = ConnectionsAllowed(FromEnv("QV_SOAK_CONNECTIONS", kDefaultConnections));
    ASSERT_GT(count, 100);
    std::vector<std::unique_ptr<Trickle>> trickles;
    for (int i = 0; i < count; ++i)
        trickles.push_back(std::make_unique<Trickle>(port, "127.0.5." + std::to_string(1 + i / kPerAddress)));

    // Requests of other clients, of every size up to 20 KB, answered exactly.
    std::atomic<int> wrong{0}, served{0};
    std::vector<std::jthread> others;
    for (int t = 0; t < 2; ++t) {
        others.emplace_back([&, t](std::stop_token stop) {
            for (int n = t; !stop.stop_requested(); n += 2) {
                const std::string body(1 + (n * 7919) % 20000, static_cast<char>('a' + n % 26));
                if (!harness::Echoes(port, "127.0.6." + std::to_string(1 + t), "/api/v1/soak/echo", body,
                                     harness::kHang))
                    ++wrong;
                ++served;
            }
        });
    }

    // The time asked at least, and on until the connections have gone
    // through the deadline, the 408 and the close as many times as there
    // are connections, however slow the machine: a hang's bound more at most.
    int answered = 0, opened = 0;
    const auto start = Clock::now();
    const auto least = start + std::chrono::seconds(seconds), most = least + harness::kHang;
    while (Clock::now() < least || ((answered < count || opened <= count || served.load() == 0) && Clock::now() < most)) {
        const auto round = Clock::now();
        for (auto& t : trickles) t->Step(answered, opened);
        std::this_thread::sleep_until(round + 200ms);
    }
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    for (auto& t : others) t.request_stop();
    others.clear();
    std::cout << "[ soak     ] " << count << " trickling connections for " << ran << " s: " << opened
              << " opened, " << answered << " answered 408; " << served.load() << " other requests" << std::endl;

    EXPECT_EQ(wrong.load(), 0) << "of " << served.load() << " other requests";
    EXPECT_GT(served.load(), 0);
    // Connections went through the deadline, the 408 and the close, again and again.
    EXPECT_GE(answered, count);
    EXPECT_GT(opened, count);
}

}  // namespace
