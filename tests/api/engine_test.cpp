// The engine over real HTTP: global middleware, the envelope and handler
// frame, the lock check, crash recovery, the request log and the web client.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <boost/describe.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/app.h"
#include "control/frame.h"
#include "control/response.h"
#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "http/clientip.h"
#include "route/iplock.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/logs.h"
#include "support/linkedrows.h"
#include "support/waits.h"

namespace probe {
// A request record for the frame routes.
struct Probe {
    std::string name;
    int32_t createuserid = 0;
    static constexpr std::string_view Required[] = {"name"};
};
BOOST_DESCRIBE_STRUCT(Probe, (), (name, createuserid))

// 2,000 rows naming one record of 1 KB: a reply of about 2 MB, larger than
// the buffer a reply in parts goes out through.
inline std::vector<linked::Row> LinkedRows() { return linked::Rows(2000); }
}  // namespace probe

namespace {

namespace fs = std::filesystem;
using probe::Probe;

const std::string kJSON = "application/json; charset=utf-8";

using harness::EmbeddedFile;

class EngineTest : public ::testing::Test {
protected:
    static inline fs::path logDir;
    static inline int port = 0;

    // Writes the shared config before StartEngine and registers every probe route in its callback.
    // IpLockedMinutes = 10 is the lock length the lock test's arithmetic uses: a lock started 8
    // min 30 s ago leaves 1 min 30 s.
    static void SetUpTestSuite() {
        logDir = fs::temp_directory_path() / ("qv-engine-" + std::to_string(::getpid()));
        // Clears an earlier run's directory of the same pid, so LogEntries and LastRequestLine
        // read only lines written by this suite.
        fs::remove_all(logDir);
        setting::Conf = harness::EngineConfig("quorvane-engine-test", logDir.string());
        setting::Conf.IpLockedMinutes = 10;
        port = harness::StartEngine([](route::Engine& engine) {
            auto t = engine.Root().Sub("/api/v1/enginetest");
            // Throws before anything is written, so the recovery middleware must produce the whole
            // answer: a 500 with an empty body.
            t.Post("/panic", [](http::Context&) -> void { throw std::runtime_error("probe exploded"); });
            // 10001 has its own status text in the envelope, while 12345 is not a known status and
            // gets the generic text, as EnvelopesAreByteExact pins down.
            t.Post("/status10001", [](http::Context& c) { control::ResponseSuccess(c, 10001, nullptr); });
            t.Post("/status12345", [](http::Context& c) { control::ResponseSuccess(c, 12345, boost::json::array{1, 2}); });
            // Error replies keep the given code in "code" and always carry status 90901, with
            // "msg" taken from the code's text.
            t.Post("/code1101", [](http::Context& c) { control::ResponseError(c, pub::CodeNeedLogin); });
            t.Post("/code7", [](http::Context& c) { control::ResponseError(c, 7); });
            // About 2 MB of rows sharing one record, so the reply is larger than
            // codec::SplicedText::kChunk and goes out in parts.
            t.Post("/linked", [](http::Context& c) { control::ResponseSuccess(c, pub::StatusOK, probe::LinkedRows()); });
            // Writes the full parted reply and then throws, checking that recovery still replaces
            // it with a bare 500 and the connection survives.
            t.Post("/linkedthenpanic", [](http::Context& c) -> void {
                control::ResponseSuccess(c, pub::StatusOK, probe::LinkedRows());
                throw std::runtime_error("probe exploded after its reply");
            });
            // One handler serves the open, guarded and group routes, so only the guard differs
            // between them. FrameAs binds the body into Probe, sets createuserid from the session
            // user, runs the lambda and replies with the record. The appended "!" proves the
            // lambda ran: "x" comes back as "x!".
            auto add = [](http::Context& c) {
                control::FrameAs<Probe>(c, "AddProbeHandler", &Probe::createuserid, [](Probe& p) {
                    p.name += "!";
                    return pub::StatusOK;
                });
            };
            t.Post("/open/add", add);
            // The same handler behind the session guard on a single route.
            t.Post("/guarded/add", add, route::Guard::Session);
            // The guard is set on the group rather than the route. "echo" has no leading slash and
            // still answers at /group/echo.
            t.Sub("/group", route::Guard::Session).Post("echo", add);
        });
        // A port of zero means StartEngine could not bring the engine up, so no test in the suite
        // can run.
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite() { harness::StopEngine(logDir.string()); }

    // Every test shares one engine and one cache. TearDown deletes both lock keys that Lock sets
    // and empties the trusted proxies. Without this, a lock left by one test would refuse every
    // later request from the loopback peer.
    void TearDown() override {
        cache::DelOther("ipblack:127.0.0.1");
        cache::DelOther("ipblack:203.0.113.9");
        http::SetTrustedProxies(http::ProxySet{});
    }

    static httplib::Client Client() {
        httplib::Client cli("127.0.0.1", port);
        // kHang's count divided by 1000 gives whole seconds. A hung server then fails the request
        // instead of blocking the suite.
        cli.set_read_timeout(harness::kHang.count() / 1000, 0);
        return cli;
    }

    static std::vector<boost::json::object> LogEntries() {
        // Flush first so buffered lines reach app.log. Each line must parse as one JSON object, or
        // parse throws and the test fails.
        logger::Flush();
        std::ifstream in(logDir / "app.log");
        std::vector<boost::json::object> out;
        for (std::string l; std::getline(in, l);) out.push_back(boost::json::parse(l).as_object());
        return out;
    }

    // The request-log line of the last request to path.
    static boost::json::object LastRequestLine(const std::string& path) {
        return harness::LastRequestLine((logDir / "app.log").string(), path);
    }

    // Plants a lock straight into the cache under "ipblack:" plus the address, as if it had been
    // set ago seconds earlier. With ago = 90 s, 90,000,000 µs are taken off the current time.
    static void Lock(const std::string& ip, std::chrono::seconds ago) {
        route::IpLock lock;
        lock.clientip = ip;
        auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
        lock.starttime = codec::Timestamp::FromUnixMicro(now - ago.count() * 1000000, 480);
        // SetOther reports failure as a non-empty string; the empty string means stored.
        ASSERT_EQ(cache::SetOther("ipblack:" + ip, codec::Encode(lock)), "");
    }

    static bool Locked(const std::string& ip) {
        int32_t exist = 0;
        std::string v;
        // A read error is reported through EXPECT, so the caller still gets a bool. exist is 1
        // only when the key is present.
        EXPECT_EQ(cache::GetOther("ipblack:" + ip, exist, v), "");
        return exist == 1;
    }
};

TEST_F(EngineTest, PingAnswersNameAndApiPathBehindTheMiddleware) {
    auto cli = Client();
    // The success envelope: code 1000, status 0, and data naming the configured service and the
    // API prefix /api/v1.
    auto res = cli.Post("/ping", "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), kJSON);
    EXPECT_EQ(res->body,
              R"({"code":1000,"status":0,"statusMsg":"success","msg":"success",)"
              R"("data":{"name":"quorvane-engine-test","globalpath":"/api/v1"}})");
    // Only POST is a route: GET /ping is the web client's.
    auto get = cli.Get("/ping");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    // The GET falls through to the web client, whose fallback for an unknown path is index.html.
    EXPECT_EQ(get->body, EmbeddedFile("/index.html"));
}

TEST_F(EngineTest, CorsHeadersAndPreflight) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Access-Control-Allow-Origin", "http://client.example"},
        {"Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE,UPDATE"},
        {"Access-Control-Allow-Headers", "Content-Type, Content-Length, Authorization, Accept, X-Requested-With"},
        {"Access-Control-Expose-Headers", "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers"},
        {"Access-Control-Max-Age", "172800"},
        {"Access-Control-Allow-Credentials", "true"},
    };
    auto cli = Client();
    // The CORS headers echo this Origin back and are only added when the request carries one.
    httplib::Headers origin = {{"Origin", "http://client.example"}};

    auto post = cli.Post("/ping", origin, "", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 200);
    for (const auto& [k, v] : expected) EXPECT_EQ(post->get_header_value(k), v) << k;

    // OPTIONS on any path, even one with no route, ends with an empty 200 carrying the same header
    // set.
    auto pre = cli.Options("/api/v1/anything", origin);
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->status, 200);
    EXPECT_EQ(pre->body, "");
    for (const auto& [k, v] : expected) EXPECT_EQ(pre->get_header_value(k), v) << k;

    // Without Origin: no CORS headers, and OPTIONS still ends with an empty 200.
    auto bare = cli.Options("/ping");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 200);
    EXPECT_EQ(bare->body, "");
    EXPECT_FALSE(bare->has_header("Access-Control-Allow-Origin"));
    // A bare OPTIONS still writes a request-log line, with its method recorded.
    EXPECT_EQ(LastRequestLine("/ping").at("method"), "OPTIONS");
}

TEST_F(EngineTest, LockedAddressGetsLockReplyUntilLessThanAMinuteIsLeft) {
    auto cli = Client();
    const std::string reply1 =
        R"({"code":1000,"msg":"success","status":90903,"statusMsg":"IP已经锁定,请1分钟后再试"})";

    // Ten minutes of lock, started 8 min 30 s ago: 1.5 minutes left, one whole.
    Lock("127.0.0.1", std::chrono::seconds(8 * 60 + 30));
    auto ping = cli.Post("/ping", "", "application/json");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    EXPECT_EQ(ping->get_header_value("Content-Type"), kJSON);
    // The lock reply is a 200 with a JSON body carrying status 90903, not an HTTP error. Its keys
    // come in another order than the handler envelope, with no data field.
    EXPECT_EQ(ping->body, reply1);
    // The web client's files are refused too; the pre-flight answer is not.
    auto root = cli.Get("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->body, reply1);
    auto pre = cli.Options("/", httplib::Headers{{"Origin", "http://client.example"}});
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->body, "");
    EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "http://client.example");
    // Refused requests leave the lock in place; only an expiring lock is removed.
    EXPECT_TRUE(Locked("127.0.0.1"));

    // Started 3 minutes ago: a little under 7 minutes left, 6 whole ones.
    Lock("127.0.0.1", std::chrono::seconds(3 * 60));
    ping = cli.Post("/ping", "", "application/json");
    ASSERT_TRUE(ping);
    EXPECT_NE(ping->body.find("IP已经锁定,请6分钟后再试"), std::string::npos) << ping->body;

    // Started 9 min 30 s ago: less than a minute left, so the request passes
    // and the lock is removed.
    Lock("127.0.0.1", std::chrono::seconds(9 * 60 + 30));
    ping = cli.Post("/ping", "", "application/json");
    ASSERT_TRUE(ping);
    EXPECT_NE(ping->body.find("\"globalpath\":\"/api/v1\""), std::string::npos) << ping->body;
    EXPECT_FALSE(Locked("127.0.0.1"));
}

TEST_F(EngineTest, UndecodableLockIsAnInternalErrorReply) {
    // A value that does not decode as a lock. TearDown deletes the key afterwards so later tests
    // are not refused.
    ASSERT_EQ(cache::SetOther("ipblack:127.0.0.1", "not json"), "");
    auto cli = Client();
    auto res = cli.Post("/ping", "", "application/json");
    ASSERT_TRUE(res);
    // Status 90902 marks the internal error, in the same key order as the lock reply.
    EXPECT_EQ(res->body, R"({"code":1000,"msg":"success","status":90902,"statusMsg":"服务器内部错误"})");
    auto entries = LogEntries();
    bool logged = false;
    for (const auto& e : entries)
        if (e.at("L") == "ERROR" && e.at("M").as_string().starts_with("IpBlackListMiddleWare")) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(EngineTest, ForwardedAddressCountsOnlyFromTrustedProxy) {
    // Locked 60 s ago, so about 9 minutes remain and the forwarded address is refused once it
    // counts as the client.
    Lock("203.0.113.9", std::chrono::seconds(60));
    auto cli = Client();
    // Two hops; the rightmost is the proxy nearest the server.
    httplib::Headers fwd = {{"X-Forwarded-For", "203.0.113.9, 127.0.0.5"}};

    // No trusted proxies: the peer is the client; the forwarded lock does not apply.
    auto res = cli.Post("/ping", fwd, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("globalpath"), std::string::npos) << res->body;
    // With no trusted proxies the header is ignored and the logged client is the peer.
    EXPECT_EQ(LastRequestLine("/ping").at("ip"), "127.0.0.1");

    // The peer (127.0.0.1) is a trusted proxy and so is 127.0.0.5: the walk
    // from the right stops at 203.0.113.9, which is locked.
    http::ProxySet trusted;
    // Parse returns an empty string on success. This one range covers both the peer and the
    // rightmost hop.
    ASSERT_EQ(trusted.Parse({"127.0.0.0/8"}), "");
    http::SetTrustedProxies(trusted);
    // The peer is trusted, so the header is read from the right. The rightmost hop is trusted and
    // skipped; the next is not, so it becomes the client and its lock applies.
    res = cli.Post("/ping", fwd, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("\"status\":90903"), std::string::npos) << res->body;
    EXPECT_EQ(LastRequestLine("/ping").at("ip"), "203.0.113.9");

    // X-Real-IP stands in when X-Forwarded-For gives nothing.
    res = cli.Post("/ping", httplib::Headers{{"X-Real-IP", "198.51.100.4"}}, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(LastRequestLine("/ping").at("ip"), "198.51.100.4");
}

TEST_F(EngineTest, CrashInHandlerGives500AndIsLoggedWithoutAuthorization) {
    auto cli = Client();
    // The Authorization value must not reach the log, while an ordinary header such as XClientType
    // must.
    httplib::Headers h = {{"Authorization", "Bearer secret-token-value"}, {"XClientType", "tavrelweb"}};
    auto res = cli.Post("/api/v1/enginetest/panic", h, R"({"a":1})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "");

    auto entries = LogEntries();
    int recovery = -1, request = -1;
    // Keeps the index of the last recovery line and of the last request line for this path. Only
    // request-log lines carry a "status" key.
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const auto& e = entries[i];
        if (e.at("M") == "[Recovery from panic]") recovery = i;
        if (e.contains("status") && e.at("path") == "/api/v1/enginetest/panic") request = i;
    }
    ASSERT_GE(recovery, 0);
    // The request line comes straight after the recovery line, so the crash is logged before the
    // request is.
    ASSERT_EQ(request, recovery + 1) << "the request line follows the recovery line";
    const auto& rec = entries[recovery];
    EXPECT_EQ(rec.at("L"), "ERROR");
    EXPECT_EQ(rec.at("error"), "probe exploded");
    std::string dump(rec.at("request").as_string());
    // The dump is the request head in HTTP/1.1 form: request line, then headers, each ending in
    // CRLF.
    EXPECT_TRUE(dump.starts_with("POST /api/v1/enginetest/panic HTTP/1.1\r\n")) << dump;
    EXPECT_NE(dump.find("XClientType: tavrelweb\r\n"), std::string::npos) << dump;
    // The Authorization value and the body are both left out of the dump.
    EXPECT_EQ(dump.find("secret-token-value"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("{\"a\":1}"), std::string::npos) << "no body in the dump";
    EXPECT_FALSE(rec.at("stack").as_string().empty());
    EXPECT_EQ(entries[request].at("status"), 500);

    // The server goes on serving.
    auto ping = cli.Post("/ping", "", "application/json");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
}

TEST_F(EngineTest, RequestLogLineHasItsFieldsInOrder) {
    auto cli = Client();
    httplib::Headers h = {{"User-Agent", "probe-agent/1.0"}};
    auto res = cli.Post("/ping?a=1&b=two", h, "", "application/json");
    ASSERT_TRUE(res);
    auto line = LastRequestLine("/ping");
    ASSERT_FALSE(line.empty());
    std::vector<std::string> keys;
    // boost::json::object keeps insertion order, so this key list shows the order the request log
    // wrote its fields.
    for (const auto& kv : line) keys.emplace_back(kv.key());
    std::vector<std::string> want = {"status", "method", "path", "query", "ip", "user-agent", "errors", "cost", "size"};
    ASSERT_GE(keys.size(), want.size());
    // Only the last nine keys are compared. Keys such as M and L come before them.
    EXPECT_EQ(std::vector<std::string>(keys.end() - want.size(), keys.end()), want);
    EXPECT_EQ(line.at("M"), "/ping");
    EXPECT_EQ(line.at("L"), "INFO");
    EXPECT_EQ(line.at("status"), 200);
    EXPECT_EQ(line.at("method"), "POST");
    // The query is logged without the leading "?".
    EXPECT_EQ(line.at("query"), "a=1&b=two");
    EXPECT_EQ(line.at("ip"), "127.0.0.1");
    EXPECT_EQ(line.at("user-agent"), "probe-agent/1.0");
    EXPECT_EQ(line.at("errors"), "");
    EXPECT_TRUE(line.at("cost").is_number());
    // size is the number of body bytes actually sent.
    EXPECT_EQ(line.at("size").to_number<int64_t>(), static_cast<int64_t>(res->body.size()));

    // An answer without body logs size 0.
    cli.Options("/ping");
    // An OPTIONS answer has no body, so its line logs size 0.
    EXPECT_EQ(LastRequestLine("/ping").at("size"), 0);
}

// A large reply whose rows share a linked record goes out from its parts:
// the same bytes and length as written whole, on a connection that serves
// the next request too. A crash after it still answers a bare 500.
TEST_F(EngineTest, LargeReplyFromItsPartsIsTheWholeText) {
    // The reply as one string: success prefix, encoded rows and closing brace. It must exceed
    // kChunk, or the parted path would not be exercised.
    const std::string whole = control::detail::SuccessPrefix(pub::StatusOK) + codec::Encode(probe::LinkedRows()) + "}";
    ASSERT_GT(whole.size(), codec::SplicedText::kChunk);
    auto cli = Client();
    // Keep-alive makes the second request reuse the connection, showing the parted reply left it
    // in a usable state.
    cli.set_keep_alive(true);
    for (int i = 0; i < 2; ++i) {
        auto res = cli.Post("/api/v1/enginetest/linked", "", "application/json");
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), kJSON);
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(whole.size()));
        // EXPECT_TRUE on == avoids printing two 2 MB strings when they differ.
        EXPECT_TRUE(res->body == whole) << "reply " << i << " differs";
    }
    // The request log counts the full length of the parted reply.
    EXPECT_EQ(LastRequestLine("/api/v1/enginetest/linked").at("size").to_number<int64_t>(), static_cast<int64_t>(whole.size()));

    // Still on the kept-alive connection: recovery discards the reply already written and answers
    // a bare 500.
    auto res = cli.Post("/api/v1/enginetest/linkedthenpanic", "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "");
    auto ping = cli.Post("/ping", "", "application/json");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
}

TEST_F(EngineTest, EnvelopesAreByteExact) {
    struct Case {
        std::string path, body, want;
    };
    // Each case checks the exact bytes, key order included. Status replies keep code 1000. Error
    // codes get status 90901 and their own msg, and frame failures use code 1001 or 1099.
    const std::vector<Case> cases = {
        {"/api/v1/enginetest/status10001", "",
         R"({"code":1000,"status":10001,"statusMsg":"其他用户正在修改数据","msg":"success","data":null})"},
        {"/api/v1/enginetest/status12345", "",
         R"({"code":1000,"status":12345,"statusMsg":"不明原因错误","msg":"success","data":[1,2]})"},
        {"/api/v1/enginetest/code1101", "",
         R"({"code":1101,"status":90901,"statusMsg":"响应错误","msg":"需要登录","data":null})"},
        {"/api/v1/enginetest/code7", "",
         R"({"code":7,"status":90901,"statusMsg":"响应错误","msg":"服务繁忙","data":null})"},
        // The frame: malformed JSON, a value of the wrong type, an empty body.
        {"/api/v1/enginetest/open/add", "{bad",
         R"({"code":1001,"status":90901,"statusMsg":"响应错误","msg":"请求参数错误","data":null})"},
        {"/api/v1/enginetest/open/add", R"({"name":5})",
         R"({"code":1001,"status":90901,"statusMsg":"响应错误","msg":"请求参数错误","data":null})"},
        {"/api/v1/enginetest/open/add", "",
         R"({"code":1001,"status":90901,"statusMsg":"响应错误","msg":"请求参数错误","data":null})"},
        // A required field missing: the map of JSON field to message.
        {"/api/v1/enginetest/open/add", R"({"createuserid":1})",
         R"({"code":1001,"status":90901,"statusMsg":"响应错误","msg":{"name":"name为必填字段"},"data":null})"},
        // No current user: 1099 with the bound record (keys matched without regard to case).
        {"/api/v1/enginetest/open/add", R"({"NAME":"x","createuserid":77})",
         R"({"code":1099,"status":90901,"statusMsg":"响应错误","msg":{"name":"x","createuserid":77},"data":null})"},
    };
    auto cli = Client();
    // Every envelope, error or not, is an HTTP 200 with the JSON content type.
    for (const auto& tc : cases) {
        auto res = cli.Post(tc.path, tc.body, "application/json");
        ASSERT_TRUE(res) << tc.path;
        EXPECT_EQ(res->status, 200) << tc.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), kJSON) << tc.path;
        EXPECT_EQ(res->body, tc.want) << tc.path << " " << tc.body;
    }
}

TEST_F(EngineTest, SessionCheckGuardsRoutesAndGroups) {
    auto cli = Client();
    const std::string needLogin = R"({"code":1101,"status":90901,"statusMsg":"响应错误","msg":"需要登录","data":null})";
    // Without a session check plugged in, guarded routes are refused.
    for (const char* path : {"/api/v1/enginetest/guarded/add", "/api/v1/enginetest/group/echo"}) {
        auto res = cli.Post(path, R"({"name":"x"})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, needLogin) << path;
    }

    // A check that admits "Bearer ok" as user 42 and refuses anything else.
    route::SetSessionCheck([](http::Context& c) {
        if (c.Header("Authorization") != "Bearer ok") {
            control::ResponseError(c, pub::CodeInvalidToken);
            return false;
        }
        c.Set("userid", int32_t{42});
        c.Set("usercode", std::string("probe"));
        c.Set("tokenid", std::string("1"));
        return true;
    });
    httplib::Headers ok = {{"Authorization", "Bearer ok"}};
    for (const char* path : {"/api/v1/enginetest/guarded/add", "/api/v1/enginetest/group/echo"}) {
        // The acting user comes from the session, never from the body.
        auto res = cli.Post(path, ok, R"({"name":"x","createuserid":7})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body,
                  R"({"code":1000,"status":0,"statusMsg":"success","msg":"success","data":{"name":"x!","createuserid":42}})")
            << path;
        auto refused = cli.Post(path, R"({"name":"x"})", "application/json");
        ASSERT_TRUE(refused);
        // Without the header the check answers CodeInvalidToken, which shows up as code 1100.
        EXPECT_NE(refused->body.find("\"code\":1100"), std::string::npos) << path;
    }
    // An open route never calls the check.
    auto open = cli.Post("/api/v1/enginetest/open/add", R"({"name":"x"})", "application/json");
    ASSERT_TRUE(open);
    // 1099 shows no user is in the context, so the installed check was not run.
    EXPECT_NE(open->body.find("\"code\":1099"), std::string::npos);
    // Clears the check so later tests see guarded routes refused again.
    route::SetSessionCheck(nullptr);
}

TEST_F(EngineTest, WebClientServesBuildFilesAndFallsBackToIndex) {
    const std::string index = EmbeddedFile("/index.html");
    // Script names carry a content hash; the entry page names the current one.
    const std::string main_js = harness::MainScriptPath();
    ASSERT_NE(main_js, "");
    const std::string script = EmbeddedFile(main_js);
    ASSERT_FALSE(index.empty());
    ASSERT_FALSE(script.empty());
    const std::string html = "text/html; charset=utf-8";
    struct Case {
        std::string method, path;
        int status;
        std::string type, body, location;
    };
    // Cases: index.html redirects to /, and a folder without its slash redirects while keeping the
    // query. Unknown pages, missing files, a file path with a trailing slash, an encoded dot-dot
    // and unmatched API paths all get index.html with 200. A POST to a build file returns the
    // file.
    const std::vector<Case> cases = {
        {"GET", "/", 200, html, index, ""},
        {"GET", "/index.html", 301, "", "", "/"},
        {"GET", "/static", 301, "", "", "/static/"},
        {"GET", "/static?v=1", 301, "", "", "/static/?v=1"},
        {"GET", main_js, 200, "text/javascript; charset=utf-8", script, ""},
        {"GET", "/manifest.json", 200, "application/json", EmbeddedFile("/manifest.json"), ""},
        {"GET", "/logo192.png", 200, "image/png", EmbeddedFile("/logo192.png"), ""},
        {"GET", "/private/dashboard", 200, html, index, ""},
        {"GET", "/downloadapp", 200, html, index, ""},
        {"GET", "/static/js/missing.js", 200, html, index, ""},
        {"GET", main_js + "/", 200, html, index, ""},
        {"GET", "/static/%2e%2e/index.html", 200, html, index, ""},
        {"GET", "/api/v1/user/list", 200, html, index, ""},
        {"POST", "/api/v1/nosuchgroup/list", 200, html, index, ""},
        {"POST", main_js, 200, "text/javascript; charset=utf-8", script, ""},
    };
    auto cli = Client();
    for (const auto& tc : cases) {
        httplib::Result res = tc.method == "GET" ? cli.Get(tc.path.c_str()) : cli.Post(tc.path.c_str(), "{}", "application/json");
        ASSERT_TRUE(res) << tc.method << " " << tc.path;
        EXPECT_EQ(res->status, tc.status) << tc.method << " " << tc.path;
        if (!tc.type.empty()) EXPECT_EQ(res->get_header_value("Content-Type"), tc.type) << tc.path;
        // Bodies are compared only on 200; redirects are checked through Location instead.
        if (tc.status == 200) EXPECT_EQ(res->body, tc.body) << tc.method << " " << tc.path;
        if (!tc.location.empty()) EXPECT_EQ(res->get_header_value("Location"), tc.location) << tc.path;
    }

    // A folder without index.html answers a listing of its entries.
    auto listing = cli.Get("/static/");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->status, 200);
    EXPECT_EQ(listing->get_header_value("Content-Type"), html);
    EXPECT_EQ(listing->body, "<pre>\n<a href=\"css/\">css/</a>\n<a href=\"img/\">img/</a>\n<a href=\"js/\">js/</a>\n"
                              "<a href=\"media/\">media/</a>\n</pre>\n");

    // A byte range of a build file.
    auto part = cli.Get(main_js.c_str(), httplib::Headers{{"Range", "bytes=0-9"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, script.substr(0, 10));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-9/" + std::to_string(script.size()));
    // Anything else is answered whole.
    httplib::Headers range = {{"Range", "bytes=0-5"}};
    auto fallback = cli.Get("/private/dashboard", range);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->status, 200);
    EXPECT_EQ(fallback->body, index);
    auto ping = cli.Post("/ping", range, "", "application/json");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    EXPECT_NE(ping->body.find("globalpath"), std::string::npos);
}

}  // namespace
