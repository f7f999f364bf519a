// The engine over HTTPS with the configured certificate and key: the same
// answers as over HTTP, a large answer from its parts, kept-alive
// connections; plain HTTP on the port gets nothing; a key that cannot be
// loaded fails the server's start, which says why; at the connection limit
// a connection gives its place up with its close announced.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <csignal>
#include <unistd.h>

#include <boost/describe.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "app/app.h"
#include "control/response.h"
#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "net/server.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/linkedrows.h"
#include "support/rawconn.h"
#include "support/waits.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using harness::kHang;

constexpr int kHeaderTimeout = 2;  // seconds
// Idle kept-alive connections end after 4 s (the default).
constexpr auto kIdleTimeout = std::chrono::seconds(4);

// A socket whose reads and writes give up only after a hang's bound.
void HangBound(int fd) {
    timeval tv{static_cast<time_t>(kHang.count() / 1000), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// 3,000 rows naming one record of 1 KB: an answer of about 3 MB in parts.
std::vector<linked::Row> LinkedRows() { return linked::Rows(3000); }

class TlsTest : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline int port = 0;

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("qv-tls-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(harness::MakeSelfSigned((dir / "server.crt").string(), (dir / "server.key").string()));
        setting::Conf = harness::EngineConfig("quorvane-tls-test", (dir / "log").string());
        setting::Conf.Http.HeaderTimeout = kHeaderTimeout;
        // Bodies and answers are not ended for their rate here: a sanitized
        // client on a loaded machine sends and reads as slowly as it is
        // scheduled.
        setting::Conf.Http.RateWindow = 3600;
        setting::Conf.TLS = true;
        setting::Conf.CertificateFile = (dir / "server.crt").string();
        setting::Conf.PrivateKeyFile = (dir / "server.key").string();
        ASSERT_EQ(logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode), "");
        ASSERT_EQ(cache::Init(false), "");
        ASSERT_EQ(app::StartServer(Engine(), true), "");
        port = app::BoundPort();
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite() {
        app::StopServer();
        cache::Close();
        logger::Shutdown();
        fs::remove_all(dir);
    }

    static std::unique_ptr<route::Engine> Engine() {
        auto engine = route::Setup(setting::Conf.Mode);
        engine->Root().Sub("/api/v1/tlstest").Post("/linked", [](http::Context& c) {
            control::ResponseSuccess(c, pub::StatusOK, LinkedRows());
        });
        return engine;
    }

    static std::unique_ptr<httplib::SSLClient> Client() {
        auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
        cli->set_ca_cert_path((dir / "server.crt").c_str());
        cli->enable_server_certificate_verification(true);
        cli->set_keep_alive(true);
        cli->set_read_timeout(kHang.count() / 1000, 0);
        return cli;
    }
};

TEST_F(TlsTest, AnswersAsOverHttpOnKeptConnections) {
    const std::string whole =
        control::detail::SuccessPrefix(pub::StatusOK) + codec::Encode(LinkedRows()) + "}";
    ASSERT_GT(whole.size(), codec::SplicedText::kChunk);
    auto cli = Client();
    for (int i = 0; i < 2; ++i) {
        auto ping = cli->Post("/ping", "", "application/json");
        ASSERT_TRUE(ping) << httplib::to_string(ping.error());
        EXPECT_EQ(ping->status, 200);
        EXPECT_EQ(ping->body, R"({"code":1000,"status":0,"statusMsg":"success","msg":"success",)"
                              R"("data":{"name":"quorvane-tls-test","globalpath":"/api/v1"}})");
        auto large = cli->Post("/api/v1/tlstest/linked", "", "application/json");
        ASSERT_TRUE(large);
        EXPECT_EQ(large->get_header_value("Content-Length"), std::to_string(whole.size()));
        EXPECT_TRUE(large->body == whole) << "answer " << i << " differs";
    }
    auto index = cli->Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(TlsTest, PlainHttpOnTheTlsPortIsNotServed) {
    harness::Conn c(port);
    ASSERT_TRUE(c.Send("POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    // Its answer, or the close, whichever comes.
    EXPECT_FALSE(c.Read(kHang));
    EXPECT_TRUE(c.ClosedByServer(kHang));
}

// A TLS client on a plain socket: it sends the head and `body` bytes whole,
// then reads to the end. What it read, and whether the end was the
// server's close_notify rather than the connection just ending.
struct TlsRead {
    std::string text;
    bool notified = false;
    std::chrono::milliseconds took{0};  // from the head sent to the end
};
TlsRead SendWholeOverTls(int port, const std::string& head, size_t body) {
    // A write on a connection the server has reset fails; it must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    TlsRead out;
    harness::Conn raw(port);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    const int fd = raw.Fd();
    HangBound(fd);
    SSL_set_fd(ssl, fd);
    const auto start = Clock::now();
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, head.data(), static_cast<int>(head.size())) > 0) {
        const std::string block(16 << 10, 'x');
        for (size_t sent = 0; sent < body;) {
            const int w = SSL_write(ssl, block.data(), static_cast<int>(std::min(block.size(), body - sent)));
            if (w <= 0) break;
            sent += static_cast<size_t>(w);
        }
        char buf[4096];
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.text.append(buf, static_cast<size_t>(n));
        out.notified = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
        out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return out;
}

TEST_F(TlsTest, ClosesAreAnnouncedAndRefusalsReachTheClient) {
    struct Case {
        const char* what;
        std::string head;
        size_t body;
        const char* status;
        std::chrono::milliseconds closesAfter{0};  // the close comes no earlier
    } cases[] = {
        {"an answer that closes", "POST /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", 0,
         "HTTP/1.1 200 "},
        {"a body refused unread, sent whole", "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n\r\n",
         4000000, "HTTP/1.1 413 "},
        // Kept alive, it ends once idle, as the service's own close.
        {"an idle kept connection", "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 0,
         "HTTP/1.1 200 ", kIdleTimeout},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        const TlsRead r = SendWholeOverTls(port, tc.head, tc.body);
        EXPECT_EQ(r.text.rfind(tc.status, 0), 0u) << r.text.substr(0, 64);
        EXPECT_TRUE(r.notified) << "the connection ended without close_notify";
        EXPECT_GE(r.took, tc.closesAfter) << "closed before its deadline";
    }
}

TEST_F(TlsTest, AHeaderPastItsDeadlineIsAnsweredWhileItsClientSendsOn) {
    // A header that never ends, a line every 200 ms for 5 s: its read is
    // pending over TLS when the deadline (2 s) passes; the 408 still goes
    // out, then the close_notify, while what the client sends is drained.
    std::signal(SIGPIPE, SIG_IGN);
    const auto begun = Clock::now();  // no later than the server's accept
    harness::Conn raw(port);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    const int fd = raw.Fd();
    HangBound(fd);
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    const std::string start = "POST /ping HTTP/1.1\r\nHost: x\r\n";
    ASSERT_GT(SSL_write(ssl, start.data(), static_cast<int>(start.size())), 0);
    // Between the lines the answer is looked for without waiting, so that
    // the time it came shows which deadline was applied.
    std::string text;
    std::optional<Clock::time_point> answered;
    int error = SSL_ERROR_WANT_READ;
    auto take = [&] {
        char buf[4096];
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
            if (!answered) answered = Clock::now();
            text.append(buf, static_cast<size_t>(n));
        }
        error = SSL_get_error(ssl, n);
    };
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (error == SSL_ERROR_WANT_READ) take();
        const std::string line = "X-Slow-" + std::to_string(i) + ": v\r\n";
        if (SSL_write(ssl, line.data(), static_cast<int>(line.size())) <= 0) break;
    }
    ::fcntl(fd, F_SETFL, flags);
    if (error == SSL_ERROR_WANT_READ) take();
    const bool notified = error == SSL_ERROR_ZERO_RETURN;
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ASSERT_TRUE(answered) << "no answer";
    EXPECT_GE(*answered - begun, std::chrono::seconds(kHeaderTimeout)) << "answered before the header's deadline";
    EXPECT_EQ(text.rfind("HTTP/1.1 408 ", 0), 0u) << text.substr(0, 64);
    EXPECT_TRUE(notified) << "the connection ended without close_notify";
}

TEST_F(TlsTest, RefusalsReachClientsThatSendTheWholeBodyFirst) {
    // Python's http.client sends the whole body before it reads: the 413
    // waits for it while the lingering close reads and drops what it sends.
    const std::string script =
        "import http.client,ssl,sys\n"
        "ctx=ssl.create_default_context(cafile=sys.argv[2])\n"
        "for size in (4<<20, 20<<20):\n"
        " for i in range(10):\n"
        "  c=http.client.HTTPSConnection('127.0.0.1',int(sys.argv[1]),context=ctx,timeout=60)\n"
        "  try:\n"
        "   c.request('POST','/ping',body=b'x'*size)\n"
        "   print(size, c.getresponse().status)\n"
        "  except Exception as e:\n"
        "   print(size, type(e).__name__)\n"
        "  c.close()\n";
    const fs::path file = dir / "send_whole.py";
    std::ofstream(file) << script;
    FILE* p = ::popen(("python3 " + file.string() + " " + std::to_string(port) + " " + (dir / "server.crt").string() +
                       " 2>&1")
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, int> seen;
    char line[256];
    while (std::fgets(line, sizeof line, p)) ++seen[line];
    ::pclose(p);
    EXPECT_EQ(seen["4194304 413\n"], 10);
    EXPECT_EQ(seen["20971520 413\n"], 10);
    for (const auto& [what, n] : seen) EXPECT_NE(what.find(" 413"), std::string::npos) << n << " x " << what;
}

TEST_F(TlsTest, KeyThatCannotBeLoadedFailsTheStart) {
    EXPECT_EQ(app::StopServer(), 0u);
    const std::string key = setting::Conf.PrivateKeyFile;
    std::ofstream(dir / "broken.key") << "not a key\n";
    setting::Conf.PrivateKeyFile = (dir / "broken.key").string();
    EXPECT_EQ(app::StartServer(Engine(), true), "cannot load the certificate or the private key");
    EXPECT_EQ(app::BoundPort(), 0);
    logger::Flush();
    std::ifstream in(dir / "log" / "app.log");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find(R"("M":"listen and serve failed")"), std::string::npos);
    EXPECT_NE(all.find("cannot load the certificate or the private key"), std::string::npos);
    // Back as it was for what follows.
    setting::Conf.PrivateKeyFile = key;
    ASSERT_EQ(app::StartServer(Engine(), true), "");
    port = app::BoundPort();
    ASSERT_GT(port, 0);
}

// One TLS connection over a plain socket, ended however the test ends.
class TlsConn {
public:
    explicit TlsConn(int port) : raw_(port), ctx_(SSL_CTX_new(TLS_client_method())), ssl_(SSL_new(ctx_)) {
        timeval tv{30, 0};
        ::setsockopt(raw_.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL_set_fd(ssl_, raw_.Fd());
        up_ = SSL_connect(ssl_) == 1;
    }
    ~TlsConn() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    bool Up() const { return up_; }
    bool Send(const std::string& s) { return SSL_write(ssl_, s.data(), static_cast<int>(s.size())) > 0; }
    // The head of the next answer, once its body (of Content-Length) is in too.
    std::string Answer() {
        while (true) {
            const size_t end = in_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t at = in_.find("Content-Length: ");
                const size_t body = at < end ? std::stoul(in_.substr(at + 16)) : 0;
                if (in_.size() >= end + 4 + body) {
                    std::string head = in_.substr(0, end);
                    in_.erase(0, end + 4 + body);
                    return head;
                }
            }
            char buf[4096];
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) return "";
            in_.append(buf, static_cast<size_t>(n));
        }
    }
    // Reads to the end: true when it was the server's close_notify, with nothing before it.
    bool EndsWithNotify() {
        char buf[4096];
        const int n = SSL_read(ssl_, buf, sizeof buf);
        return n <= 0 && SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN && in_.empty();
    }

private:
    harness::Conn raw_;
    SSL_CTX* ctx_;
    SSL* ssl_;
    bool up_ = false;
    std::string in_;
};

TEST(TlsPlacesTest, AConnectionGivesItsPlaceUpWithItsCloseAnnounced) {
    // Three places, held by kept-alive connections: idle, in a header, idle.
    // Newcomers take the places of the first two in turn, whose closes are
    // announced before the newcomers are served.
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path dir = fs::temp_directory_path() / ("qv-tls-places-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(harness::MakeSelfSigned((dir / "server.crt").string(), (dir / "server.key").string()));
    setting::Conf = harness::EngineConfig("quorvane-tls-places", (dir / "log").string());
    ASSERT_EQ(logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode), "");
    ASSERT_EQ(cache::Init(false), "");
    net::ServerOptions o;
    o.tls = true;
    o.certificateFile = (dir / "server.crt").string();
    o.privateKeyFile = (dir / "server.key").string();
    o.workers = 2;
    o.uploadSpoolDir = dir.string();
    o.maxConnections = 3;
    o.headerTimeout = std::chrono::hours(1);
    o.idleTimeout = std::chrono::hours(1);
    std::string err;
    auto server = net::Server::Start(route::Setup(setting::Conf.Mode), o, err);
    ASSERT_TRUE(server) << err;
    const std::string ping = "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    {
        std::vector<std::unique_ptr<TlsConn>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<TlsConn>(server->Port()));
            ASSERT_TRUE(held.back()->Up());
            ASSERT_TRUE(held.back()->Send(ping));
            ASSERT_EQ(held.back()->Answer().rfind("HTTP/1.1 200 ", 0), 0u);
        }
        ASSERT_TRUE(held[1]->Send("POST /ping HTTP/1.1\r\n"));
        std::vector<std::unique_ptr<TlsConn>> newcomers;  // kept, so that each takes a place of the held
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            newcomers.push_back(std::make_unique<TlsConn>(server->Port()));
            ASSERT_TRUE(newcomers.back()->Up());
            ASSERT_TRUE(newcomers.back()->Send(ping));
            EXPECT_EQ(newcomers.back()->Answer().rfind("HTTP/1.1 200 ", 0), 0u);
            EXPECT_TRUE(held[i]->EndsWithNotify());
        }
        ASSERT_TRUE(held[2]->Send(ping));
        EXPECT_EQ(held[2]->Answer().rfind("HTTP/1.1 200 ", 0), 0u);
    }
    EXPECT_EQ(server->Stop(std::chrono::seconds(5)), 0u);
    server.reset();
    cache::Close();
    logger::Shutdown();
    fs::remove_all(dir);
}

}  // namespace
