// Request framing over plain sockets (no HTTP client that would frame the
// requests for us): every body is read to its end or the connection ends with
// the answer, whatever answered; a request without a length has no body;
// bodies above the limits are refused unread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "app/app.h"
#include "control/response.h"
#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pkg/jwt/jwt.h"
#include "route/iplock.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/logs.h"
#include "support/rawconn.h"
#include "support/waits.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::Answer;
using harness::Conn;
using harness::kHang;

constexpr int64_t kSessionLimit = 1 << 20;  // set small here; the default is larger
constexpr int64_t kOpenLimit = 64 << 10;    // the default

// A request with a body framed by Content-Length.
std::string Request(const std::string& method, const std::string& path, const std::string& headers,
                    const std::string& body) {
    return method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The follow-up request on the same connection: its answer, the size of
// its body, is like no answer to a request hidden in a body.
const std::string kFollowUp =
    "POST /api/v1/framingtest/size HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\nfollows";
// Requests hidden in a body: any answer to them is the fault. Bodies are
// larger than the server's read buffer, so that they are not lost with it.
std::string Smuggled(int copies) {
    std::string s;
    for (int i = 0; i < copies; ++i) s += "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    return s;
}
// A multipart body that hides requests after its one part.
std::string MultipartWithRequests() {
    return "--BnD\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n"
           "Content-Type: text/plain\r\n\r\nAAA" +
           Smuggled(400);
}

class FramingTest : public ::testing::Test {
protected:
    static inline fs::path logDir;
    static inline int port = 0;

    static void SetUpTestSuite() {
        logDir = fs::temp_directory_path() / ("qv-framing-" + std::to_string(::getpid()));
        fs::remove_all(logDir);
        setting::Conf = harness::EngineConfig("quorvane-framing-test", logDir.string());
        setting::Conf.IpLockedMinutes = 10;
        setting::Conf.MaxBodyBytes = kSessionLimit;
        setting::Conf.TokenSecret = "framing-test-token-secret";
        // No deadline ends a connection that waits here: an answer that
        // waits for a body never sent is not given one by a deadline.
        setting::Conf.Http.HeaderTimeout = 3600;
        setting::Conf.Http.RateWindow = 3600;
        port = harness::StartEngine([](route::Engine& engine) {
            auto t = engine.Root().Sub("/api/v1/framingtest");
            // Answers the size of the body it read.
            auto size = [](http::Context& c) {
                control::ResponseSuccess(c, pub::StatusOK, static_cast<int64_t>(c.Body().size()));
            };
            t.Post("/size", size);
            t.Post("/guarded/size", size, route::Guard::Session);
        });
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite() { harness::StopEngine(logDir.string()); }

    void TearDown() override { cache::DelOther("ipblack:127.0.0.1"); }

    // The request-log line of the last request to path.
    static boost::json::object LastRequestLine(const std::string& path) {
        return harness::LastRequestLine((logDir / "app.log").string(), path);
    }

    // After an answer on a kept connection: the follow-up gets exactly one
    // answer, its own, and nothing else arrives. Answers come in the order
    // of their requests, so one to a request hidden in the body would come
    // before the follow-up's: the next answer being the follow-up's shows
    // there was none.
    static void ExpectInStep(Conn& conn) {
        ASSERT_TRUE(conn.Send(kFollowUp));
        auto next = conn.Read(kHang);
        ASSERT_TRUE(next) << "no answer to the follow-up";
        EXPECT_EQ(next->status, 200);
        EXPECT_NE(next->body.find(R"("data":7)"), std::string::npos) << "more answers than requests: " << next->body;
        EXPECT_EQ(conn.Extra(0ms), "") << "more answers than requests";
    }
};

TEST_F(FramingTest, EveryUnreadBodyIsReadOrTheConnectionCloses) {
    const std::string multipart = "Content-Type: multipart/form-data; boundary=BnD\r\n";
    struct Case {
        const char* what;
        std::string request;
        int httpStatus;
        const char* bodyHas;  // a piece of the answer's body
        bool closes;          // the connection ends with the answer
    } cases[] = {
        {"upload refused by the session check", Request("POST", "/api/v1/file/receive", multipart, MultipartWithRequests()),
         200, R"("code":1101)", false},
        {"avatar upload with a bad token",
         Request("POST", "/api/v1/user/changeAvatar", multipart + "Authorization: Bearer nonsense\r\nXClientType: tavrelweb\r\n",
                 MultipartWithRequests()),
         200, R"("code":1100)", false},
        {"multipart body to a JSON route", Request("POST", "/api/v1/dept/add", multipart, MultipartWithRequests()),
         200, R"("code":1101)", false},
        {"multipart body to a route that ignores it", Request("POST", "/ping", multipart, MultipartWithRequests()),
         200, R"("globalpath":"/api/v1")", false},
        {"multipart without boundary", Request("POST", "/api/v1/file/receive", "Content-Type: multipart/form-data\r\n",
                                               MultipartWithRequests()),
         200, R"("code":1101)", false},
        {"bind failure", Request("POST", "/api/v1/auth/login", "Content-Type: application/json\r\nXClientType: tavrelweb\r\n",
                 "{" + Smuggled(400)),
         200, R"("code":1001)", false},
        {"web client's fallback", Request("POST", "/no/such/route", "", Smuggled(400)), 200, "<", false},
        {"chunked body nobody reads",
         "POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [] {
                 std::string s = Smuggled(400), out;
                 char len[16];
                 std::snprintf(len, sizeof len, "%zx", s.size());
                 return out + len + "\r\n" + s + "\r\n0\r\n\r\n";
             }(),
         200, R"("globalpath":"/api/v1")", false},
        // Bodies whose end is not known, or that cannot be read here: the
        // connection ends, and what was in them is never answered.
        {"GET with a body", Request("GET", "/", "", Smuggled(400)), 200, "<", true},
        {"HEAD with a body", Request("HEAD", "/", "", Smuggled(400)), 200, "", true},
        {"transfer coding other than chunked",
         "POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + Smuggled(400), 200,
         R"("globalpath":"/api/v1")", true},
        {"unreadable Content-Length", "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n" + Smuggled(400), 200,
         R"("globalpath":"/api/v1")", true},
        {"malformed chunk", "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nXClientType: tavrelweb\r\n"
                                "Transfer-Encoding: chunked\r\n\r\nzz\r\n" +
                                Smuggled(400),
         200, R"("code":1001)", true},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Conn conn(port);
        ASSERT_TRUE(conn.Connected());
        ASSERT_TRUE(conn.Send(tc.request));
        auto a = conn.Read(kHang, tc.request.rfind("HEAD", 0) == 0);
        ASSERT_TRUE(a) << "no answer";
        EXPECT_EQ(a->status, tc.httpStatus);
        EXPECT_NE(a->body.find(tc.bodyHas), std::string::npos) << a->body.substr(0, 200);
        EXPECT_TRUE(a->headers.count("content-length")) << "answer without Content-Length";
        for (const auto& [name, value] : a->headers)
            EXPECT_EQ(name.find("exception"), std::string::npos) << name << ": " << value;
        if (tc.closes) {
            EXPECT_EQ(a->Header("connection"), "close");
            EXPECT_TRUE(conn.ClosedByServer(kHang)) << "connection left open";
            EXPECT_EQ(conn.Extra(0ms), "") << "an answer to bytes of the body";
        } else {
            EXPECT_EQ(a->Header("connection"), "");
            ExpectInStep(conn);
        }
    }
    // The request log has the status that was sent.
    EXPECT_EQ(LastRequestLine("/api/v1/file/receive")["status"], 200);
}

TEST_F(FramingTest, LockReplyAndSessionRefusalLeaveNoBodyBehind) {
    // A locked address is answered before any route; its body still goes.
    route::IpLock lock;
    lock.clientip = "127.0.0.1";
    lock.starttime = codec::Timestamp::Now();
    ASSERT_EQ(cache::SetOther("ipblack:127.0.0.1", codec::Encode(lock)), "");
    Conn conn(port);
    ASSERT_TRUE(conn.Send(Request("POST", "/api/v1/auth/login", "", Smuggled(400))));
    auto a = conn.Read(kHang);
    ASSERT_TRUE(a);
    EXPECT_NE(a->body.find("IP已经锁定"), std::string::npos) << a->body;
    cache::DelOther("ipblack:127.0.0.1");
    ExpectInStep(conn);

    // A guarded route refused by the session check, its body unread.
    Conn conn2(port);
    ASSERT_TRUE(conn2.Send(Request("POST", "/api/v1/framingtest/guarded/size", "", Smuggled(400))));
    a = conn2.Read(kHang);
    ASSERT_TRUE(a);
    EXPECT_NE(a->body.find(R"("code":1101)"), std::string::npos) << a->body;
    ExpectInStep(conn2);
}

TEST_F(FramingTest, PostWithoutLengthHasAnEmptyBodyAndIsAnsweredAtOnce) {
    struct Case {
        const char* what;
        std::string request;
        const char* bodyHas;
    } cases[] = {
        {"ping", "POST /ping HTTP/1.1\r\nHost: x\r\n\r\n", R"("globalpath":"/api/v1")"},
        {"route that reads its body", "POST /api/v1/framingtest/size HTTP/1.1\r\nHost: x\r\n\r\n", R"("data":0)"},
        {"upload", "POST /api/v1/file/receive HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n",
         R"("code":1101)"},
        {"PUT", "PUT /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n", "<"},
        {"DELETE", "DELETE /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n", "<"},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Conn conn(port);
        ASSERT_TRUE(conn.Send(tc.request));
        // The connection stays open, and no deadline ends it: only an answer
        // that does not wait for a body arrives.
        auto a = conn.Read(kHang);
        ASSERT_TRUE(a) << "no answer while the connection is open";
        EXPECT_EQ(a->status, 200);
        EXPECT_NE(a->body.find(tc.bodyHas), std::string::npos) << a->body.substr(0, 200);
        ExpectInStep(conn);
    }
}

TEST_F(FramingTest, BodiesAboveTheLimitAreRefusedUnread) {
    std::string token;
    int64_t expiry = 0;
    ASSERT_EQ(jwt::GenToken(42, "u42", "1", token, expiry), "");
    const std::string signedToken = "Authorization: Bearer " + token + "\r\n";
    struct Case {
        const char* what;
        std::string path;
        int64_t size;
        int httpStatus;
        std::string headers = "";
    } cases[] = {
        {"open route at its limit", "/api/v1/framingtest/size", kOpenLimit, 200},
        {"open route past its limit", "/api/v1/framingtest/size", kOpenLimit + 1, 413},
        {"login past the open limit", "/api/v1/auth/login", kOpenLimit + 1, 413},
        {"public key past the open limit", "/api/v1/auth/publickey", kOpenLimit + 1, 413},
        {"landing page past the open limit", "/api/v1/land/get", kOpenLimit + 1, 413},
        {"guarded route past the setting", "/api/v1/framingtest/guarded/size", kSessionLimit + 1, 413, signedToken},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Conn conn(port);
        // The head alone: a refusal must not wait for the body.
        ASSERT_TRUE(conn.Send("POST " + tc.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                              tc.headers + "Content-Length: " + std::to_string(tc.size) + "\r\n\r\n"));
        if (tc.httpStatus == 413) {
            // No deadline ends the wait for the body: only a refusal that
            // does not wait for it arrives.
            auto a = conn.Read(kHang);
            ASSERT_TRUE(a) << "not refused before the body was sent";
            EXPECT_EQ(a->status, 413);
            EXPECT_EQ(a->Header("connection"), "close");
            EXPECT_EQ(a->Header("content-length"), "0");
            EXPECT_TRUE(conn.ClosedByServer(kHang));
            EXPECT_EQ(LastRequestLine(tc.path)["status"], 413);
        } else {
            ASSERT_TRUE(conn.Send(std::string(static_cast<size_t>(tc.size), ' ')));
            auto a = conn.Read(kHang);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->status, 200);
            EXPECT_NE(a->body.find("\"data\":" + std::to_string(tc.size)), std::string::npos) << a->body;
            ExpectInStep(conn);
        }
    }

    // A chunked body has no declared size: reading stops at the limit.
    Conn conn(port);
    std::string chunk(8192, ' ');
    std::string head = "POST /api/v1/framingtest/size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_TRUE(conn.Send(head));
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(conn.Send("2000\r\n" + chunk + "\r\n"));
    auto a = conn.Read(kHang);
    ASSERT_TRUE(a) << "not refused once past the limit";
    EXPECT_EQ(a->status, 413);
    EXPECT_TRUE(conn.ClosedByServer(kHang));
}

TEST_F(FramingTest, LargeBodyToAnOpenRouteDoesNotGrowMemory) {
    const size_t size = 64 << 20;
    const std::string body(size, 'a');  // touched before the measure starts
    const std::string head = "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // resets the peak (VmHWM) to the current size
    }
    const int64_t before = harness::StatusKiB("VmHWM");
    for (int i = 0; i < 3; ++i) {
        Conn conn(port);
        // The server may stop taking it half-way.
        if (conn.Send(head)) conn.Send(body);
        auto a = conn.Read(kHang);
        if (a) EXPECT_EQ(a->status, 413);
        EXPECT_TRUE(conn.ClosedByServer(kHang));
    }
    const int64_t grown = harness::StatusKiB("VmHWM") - before;
    EXPECT_LT(grown, 8 * 1024) << "peak grew by " << grown << " KiB";
}

}  // namespace
