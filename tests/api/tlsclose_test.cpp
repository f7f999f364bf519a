// The closes of the engine over HTTPS that a client cannot see from the
// answers alone: a stop tells a connection whose request is still arriving
// (in its header, in its body) with close_notify, not only an idle one; and
// the lingering close after a refusal decrypts a bounded part of what the
// client still sends and drops the rest as it comes, so that bytes past
// that part, TLS or not, only end the connection with the client's own end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "net/server.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/rawconn.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes the server's end of the connection from `clientPort` has received
// and the server not read yet; -1 while there is no such connection.
long ServerUnread(int serverPort, int clientPort) {
    auto port = [](const std::string& a) { return std::stoi(a.substr(a.rfind(':') + 1), nullptr, 16); };
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            if (port(local) == serverPort && port(remote) == clientPort)
                return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return -1;
}

// Waits, within a hang's bound, until the server has read all that the
// connection sent; false when it did not.
bool ServerReadAll(int serverPort, int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int clientPort = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    for (int i = 0; i < 2000; ++i) {
        if (ServerUnread(serverPort, clientPort) == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A TLS client over a socket of its own, which it may also write to below TLS.
class TlsConn {
public:
    explicit TlsConn(int port) : raw_(port), ctx_(SSL_CTX_new(TLS_client_method())), ssl_(SSL_new(ctx_)) {
        timeval tv{30, 0};
        ::setsockopt(raw_.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(raw_.Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL_set_fd(ssl_, raw_.Fd());
        ok_ = SSL_connect(ssl_) == 1;
    }
    ~TlsConn() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    TlsConn(const TlsConn&) = delete;
    TlsConn& operator=(const TlsConn&) = delete;

    bool Ok() const { return ok_; }
    int Fd() const { return raw_.Fd(); }
    bool Write(const std::string& data) {
        for (size_t at = 0; at < data.size();) {
            const int w = SSL_write(ssl_, data.data() + at, static_cast<int>(std::min<size_t>(data.size() - at, 16 << 10)));
            if (w <= 0) return false;
            at += static_cast<size_t>(w);
        }
        return true;
    }
    // Reads to the end of what the server sends over TLS; true when that end
    // was its close_notify, rather than the connection just ending.
    bool ReadToNotify(std::string& text) {
        char buf[4096];
        int n;
        while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
    }

private:
    harness::Conn raw_;
    SSL_CTX* ctx_;
    SSL* ssl_;
    bool ok_ = false;
};

class TlsCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A write on a connection the server has reset fails; it must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        dir_ = fs::temp_directory_path() / ("qv-tlsclose-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(harness::MakeSelfSigned((dir_ / "server.crt").string(), (dir_ / "server.key").string()));
        setting::Conf = harness::EngineConfig("quorvane-tlsclose-test", (dir_ / "log").string());
        ASSERT_EQ(logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode), "");
        ASSERT_EQ(cache::Init(false), "");
        net::ServerOptions o;
        o.tls = true;
        o.certificateFile = (dir_ / "server.crt").string();
        o.privateKeyFile = (dir_ / "server.key").string();
        o.workers = 4;
        o.uploadSpoolDir = dir_.string();
        // The deadlines and rates not under test, out of the way.
        o.headerTimeout = 600s;
        o.idleTimeout = 600s;
        o.rateWindow = 600s;
        std::string err;
        server_ = net::Server::Start(route::Setup(setting::Conf.Mode), o, err);
        ASSERT_TRUE(server_) << err;
    }
    void TearDown() override {
        if (server_) server_->Stop(5s);
        server_.reset();
        cache::Close();
        logger::Shutdown();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::unique_ptr<net::Server> server_;
};

TEST_F(TlsCloseTest, AStopAnnouncesItsCloseToRequestsStillArriving) {
    const struct {
        const char* what;
        std::string sent;
    } cases[] = {
        {"in its header", "POST /ping HTTP/1.1\r\nHost: x\r\nX-Half: "},
        {"in its body", "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n" + std::string(1000, 'b')},
    };
    std::vector<std::unique_ptr<TlsConn>> conns;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        conns.push_back(std::make_unique<TlsConn>(server_->Port()));
        ASSERT_TRUE(conns.back()->Ok());
        ASSERT_TRUE(conns.back()->Write(tc.sent));
        // The server has it: the connection is in that state at the stop.
        ASSERT_TRUE(ServerReadAll(server_->Port(), conns.back()->Fd()));
    }
    EXPECT_EQ(server_->Stop(5s), 0u);
    for (size_t i = 0; i < conns.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::string text;
        EXPECT_TRUE(conns[i]->ReadToNotify(text)) << "the connection ended without close_notify";
        EXPECT_EQ(text, "") << "an answer to a request cut by the stop";
    }
}

TEST_F(TlsCloseTest, TheLingeringCloseDecryptsABoundedPart) {
    // Refused unread (larger than an open route reads): the answer, then the
    // close_notify, then the lingering close. The client sends on, as one
    // that sends its body whole before it reads: 8 MiB over TLS, then bytes
    // that are no TLS at all, then its end. Decrypted, those bytes would end
    // the connection at once with a reset; past the part that is decrypted
    // they are dropped as they come, and the connection ends with the
    // client's own end, all it sent read.
    TlsConn c(server_->Port());
    ASSERT_TRUE(c.Ok());
    ASSERT_TRUE(c.Write("POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"));
    ASSERT_TRUE(c.Write(std::string(8 << 20, 'x')));
    const std::string noise(1 << 20, '\xff');
    ASSERT_EQ(::send(c.Fd(), noise.data(), noise.size(), MSG_NOSIGNAL), static_cast<ssize_t>(noise.size()))
        << "the server ended the connection before the client was done";
    ASSERT_EQ(::shutdown(c.Fd(), SHUT_WR), 0);
    std::string text;
    EXPECT_TRUE(c.ReadToNotify(text));
    EXPECT_EQ(text.rfind("HTTP/1.1 413 ", 0), 0u) << text.substr(0, 64);
    // What follows the close_notify is the end of the connection, not a reset.
    char b;
    EXPECT_EQ(::recv(c.Fd(), &b, 1, 0), 0) << "errno " << errno;
}

}  // namespace
