// The engine against hostile clients over plain sockets: byte ranges never
// make an answer larger than its file, uploads hold no worker while they
// arrive and wait in a bounded spool, a chunk line that cannot end is
// refused without spinning, trailers change nothing, a guarded body is read
// only with a signed token (and, past the open limit, a live session), a
// stop ends every connection with its answer (or, past its grace, without
// one), and the small protocol points (Date, 100 Continue, 204 and 304,
// Accept-Ranges, Range headers that are no byte ranges, HTTP/1.0
// keep-alive and transfer codings).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "control/response.h"
#include "control/upload.h"
#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "pkg/jwt/jwt.h"
#include "pub/cachekeys.h"
#include "route/route.h"
#include "net/server.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/logs.h"
#include "support/rawconn.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::Conn;
using harness::kHangBound;
using harness::WaitUntil;

constexpr int64_t kSpoolBytes = 4 << 20;

using harness::EmbeddedFile;

// CPU time of this process (service and test together).
std::chrono::milliseconds CpuTime() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000 + t.tv_usec / 1000; };
    return std::chrono::milliseconds(ms(ru.ru_utime) + ms(ru.ru_stime));
}

std::string Post(const std::string& path, const std::string& headers, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

const std::string kPing = Post("/ping", "", "");

// Takes at most max bytes of the answer on c once it begins to arrive: the
// answer is then being written. A sanitized build may take seconds to make
// a large one, so a single short wait would let a stop find its handler
// still running instead.
bool AnswerBegins(Conn& c, size_t max) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (c.Arrived() == 0 && std::chrono::steady_clock::now() < until) {
        if (!c.TakeSome(max, 100ms)) return false;  // the server closed it
    }
    return c.Arrived() > 0;
}

std::string SignedToken() {
    std::string token;
    int64_t expiry = 0;
    EXPECT_EQ(jwt::GenToken(42, "u42", "1", token, expiry), "");
    return "Authorization: Bearer " + token + "\r\nXClientType: tavrelweb\r\n";
}

// The in-process service with the routes these tests drive.
class Service {
public:
    void Start(const std::string& name) {
        logDir_ = fs::temp_directory_path() / ("qv-" + name + "-" + std::to_string(::getpid()));
        spoolDir_ = logDir_ / "spool";
        fs::remove_all(logDir_);
        fs::create_directories(spoolDir_);
        setting::Conf = harness::EngineConfig("quorvane-" + name, logDir_.string());
        setting::Conf.TokenSecret = "hostile-test-token-secret";
        setting::Conf.Http.UploadSpoolDir = spoolDir_.string();
        setting::Conf.Http.UploadSpoolBytes = kSpoolBytes;
        // These tests bound the whole spool from one address; each client's
        // share of it is the fair-share suite's.
        setting::Conf.Http.UploadSpoolShare = kSpoolBytes;
        // They hold uploads, bodies and answers on purpose, and check none
        // of the header deadline and the rates: those stay out of their way
        // however slowly a sanitized build serves them.
        setting::Conf.Http.HeaderTimeout = 3600;
        // (Each connection keeps a count per second of the window: a longer
        // one would weigh in the memory the tests measure.)
        setting::Conf.Http.RateWindow = 120;
        port = harness::StartEngine([this](route::Engine& engine) {
            auto t = engine.Root().Sub("/api/v1/hostile");
            // Reads the upload's form and answers the size of its one file.
            auto upload = [this](http::Context& c) {
                ++uploads;
                control::UploadForm form;
                if (std::string err = control::ReadUploadForm(c, form); !err.empty()) {
                    c.Write(200, "text/plain", "error: " + err);
                    return;
                }
                const auto& files = form.files["files"];
                c.Write(200, "text/plain", std::to_string(files.empty() ? -1 : files[0].size));
            };
            t.Upload("/upload", upload);
            t.Upload("/guarded/upload", upload, route::Guard::Session);
            t.Post("/guarded/size", [](http::Context& c) { c.Write(200, "text/plain", std::to_string(c.Body().size())); },
                   route::Guard::Session);
            // What the handler sees of the request's headers.
            t.Post("/headers", [](http::Context& c) {
                std::string out = c.Header("User-Agent") + "|" + std::to_string(c.Req().headers.size()) + "|" + c.Body();
                c.Write(200, "text/plain", out);
            });
            t.Post("/nocontent", [](http::Context& c) { c.WriteStatus(204); });
            t.Post("/notmodified", [](http::Context& c) { c.Write(304, "text/plain", "not sent"); });
            // Runs until the test lets it go (or a hang's bound).
            t.Post("/slow", [this](http::Context& c) {
                ++slowRuns;
                WaitUntil([this] { return releaseSlow.load(); }, 2 * kHangBound);
                c.Write(200, "text/plain", "slow");
            });
            // Far more than a small receive buffer takes.
            t.Post("/large", [](http::Context& c) { c.Write(200, "text/plain", std::string(8 << 20, 'x')); });
        });
        ASSERT_GT(port, 0);
    }

    void Stop() {
        releaseSlow = true;
        harness::StopEngine(logDir_.string());
    }

    // Descriptors open on files in the spool folder, and files left in it.
    int OpenSpoolFiles() const {
        return harness::OpenDescriptors(
            [this](const std::string& target) { return target.find(spoolDir_.string()) != std::string::npos; });
    }
    int SpoolFilesOnDisk() const {
        return static_cast<int>(std::distance(fs::directory_iterator(spoolDir_), fs::directory_iterator()));
    }

    // The request-log line of the last request to path.
    boost::json::object LastRequestLine(const std::string& path) const {
        return harness::LastRequestLine((logDir_ / "app.log").string(), path);
    }

    int port = 0;
    std::atomic<int> uploads{0};
    std::atomic<int> slowRuns{0};
    std::atomic<bool> releaseSlow{false};

private:
    fs::path logDir_, spoolDir_;
};

class HostileTest : public ::testing::Test {
protected:
    static inline Service svc;
    static void SetUpTestSuite() { svc.Start("hostile"); }
    static void TearDownTestSuite() { svc.Stop(); }
};

TEST_F(HostileTest, ByteRangesNeverMakeAnAnswerLargerThanItsFile) {
    const std::string path = harness::MainScriptPath();
    ASSERT_NE(path, "");
    const std::string file = EmbeddedFile(path);
    const size_t n = file.size();
    ASSERT_GT(n, 100u);

    auto repeat = [](const std::string& range, int times) {
        std::string out = "bytes=";
        for (int i = 0; i < times; ++i) out += (i ? "," : "") + range;
        return out;
    };
    std::string disjoint = "bytes=";
    for (int i = 0; i < 40; ++i) disjoint += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
    struct Case {
        const char* what;
        std::string range;
        int status;
        std::string contentRange;  // of a single part; "" for none
        std::string body;          // "" when multipart
    } cases[] = {
        {"2,000 whole-file ranges", repeat("0-", 2000), 206, "bytes 0-" + std::to_string(n - 1) + "/" + std::to_string(n), file},
        {"overlapping ranges", "bytes=0-9,5-19", 206, "bytes 0-19/" + std::to_string(n), file.substr(0, 20)},
        {"adjacent ranges", "bytes=10-19,0-9", 206, "bytes 0-19/" + std::to_string(n), file.substr(0, 20)},
        {"more than 16 ranges after merging", disjoint, 200, "", file},
        {"two apart", "bytes=0-1,10-11", 206, "", ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Conn c(svc.port);
        ASSERT_TRUE(c.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nRange: " + tc.range + "\r\n\r\n"));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, tc.status);
        EXPECT_LE(a->body.size(), n + 1024) << "an answer larger than the file and its framing";
        EXPECT_EQ(a->Header("content-range"), tc.contentRange);
        if (!tc.body.empty()) {
            EXPECT_TRUE(a->body == tc.body) << "an answer of " << a->body.size() << " bytes";
        } else {
            EXPECT_NE(a->Header("content-type").find("multipart/byteranges"), std::string::npos);
            EXPECT_NE(a->body.find(file.substr(0, 2)), std::string::npos);
            EXPECT_NE(a->body.find(file.substr(10, 2)), std::string::npos);
        }
    }
}

TEST_F(HostileTest, RangeHeadersThatAreNoByteRangeSetAreIgnored) {
    // A header that does not parse as byte ranges is as if not sent; only a
    // well-formed set none of whose ranges lies in the file is refused.
    const std::string path = harness::MainScriptPath();
    ASSERT_NE(path, "");
    const std::string file = EmbeddedFile(path);
    const std::string n = std::to_string(file.size());
    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
    } cases[] = {
        {"items=0-5", 200, "", file},
        {"bytes 0-5", 200, "", file},
        {"bytes=abc", 200, "", file},
        {"bytes=5-2", 200, "", file},
        {"bytes=-", 200, "", file},
        {"bytes=0-1,5-x", 200, "", file},
        {"bytes=0-1,", 206, "bytes 0-1/" + n, file.substr(0, 2)},
        {"bytes=, 0-1", 206, "bytes 0-1/" + n, file.substr(0, 2)},
        {"Bytes=0-1", 206, "bytes 0-1/" + n, file.substr(0, 2)},
        {"bytes=0-99999999999999999999", 206, "bytes 0-" + std::to_string(file.size() - 1) + "/" + n, file},
        {"bytes=" + n + "-", 416, "bytes */" + n, ""},
        {"bytes=-0", 416, "bytes */" + n, ""},
        {"bytes=99999999999999999999-", 416, "bytes */" + n, ""},
    };
    Conn c(svc.port);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.range);
        ASSERT_TRUE(c.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nRange: " + tc.range + "\r\n\r\n"));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, tc.status);
        EXPECT_EQ(a->Header("content-range"), tc.contentRange);
        EXPECT_TRUE(a->body == tc.body) << "an answer of " << a->body.size() << " bytes";
    }
}

TEST_F(HostileTest, SlowUploadsHoldNoWorkerAndWaitInTheSpool) {
    // 70 uploads (more than the 64 workers) that send their bodies in
    // steps: none reaches a worker while its bytes arrive, each waits in a
    // file of the spool, and /ping from another address is answered all the
    // while (an upload that held a worker would hold it until the body is
    // whole, and 64 of them leave none for /ping).
    const int uploads = 70;
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.bin\"\r\n\r\n";
    const std::string head = "POST /api/v1/hostile/upload HTTP/1.1\r\nHost: x\r\n"
                             "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 50000\r\n\r\n";
    const int before = svc.uploads.load();
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < uploads; ++i) {
        conns.push_back(std::make_unique<Conn>(svc.port));
        ASSERT_TRUE(conns.back()->Send(head + form));
    }
    for (int step = 0; step < 4; ++step) {
        for (auto& c : conns) ASSERT_TRUE(c->Send(std::string(1500, 'a')));
        Conn ping(svc.port, "127.0.0.2");
        ASSERT_TRUE(ping.Send(kPing));
        auto a = ping.Read();
        ASSERT_TRUE(a) << "/ping not answered while uploads arrive";
        EXPECT_EQ(a->status, 200);
    }
    // Every byte sent has been taken, each upload into its own file.
    EXPECT_TRUE(WaitUntil([&] { return harness::UnreadByServer(svc.port) == 0 && svc.OpenSpoolFiles() == uploads; }))
        << svc.OpenSpoolFiles() << " spool files";
    EXPECT_EQ(svc.uploads.load(), before) << "an upload reached a worker before it was whole";
    EXPECT_EQ(svc.SpoolFilesOnDisk(), 0) << "spool files are unlinked";

    // One finishes and is read from its file; the others' clients go away.
    const std::string end = "\r\n--b--\r\n";
    const size_t left = 50000 - form.size() - 4 * 1500 - end.size();
    ASSERT_TRUE(conns[0]->Send(std::string(left, 'a') + end));
    auto a = conns[0]->Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, std::to_string(4 * 1500 + left));
    conns.clear();
    EXPECT_TRUE(WaitUntil([] { return svc.OpenSpoolFiles() == 0; }))
        << svc.OpenSpoolFiles() << " spool files of uploads whose clients went away";
}

TEST_F(HostileTest, TheSpoolIsBounded) {
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.bin\"\r\n\r\n";
    const std::string type = "Content-Type: multipart/form-data; boundary=b\r\n";
    auto head = [&](int64_t length) {
        return "POST /api/v1/hostile/upload HTTP/1.1\r\nHost: x\r\n" + type + "Content-Length: " +
               std::to_string(length) + "\r\n\r\n";
    };
    const std::string end = "\r\n--b--\r\n";
    // A form of `length` bytes whose one file has `length - kFraming` bytes.
    const int64_t kFraming = static_cast<int64_t>(form.size() + end.size());
    auto body = [&](int64_t length) { return form + std::string(static_cast<size_t>(length - kFraming), 'z') + end; };
    // Larger than the whole spool: 413 at once, the body unsent.
    {
        Conn c(svc.port);
        ASSERT_TRUE(c.Send(head(kSpoolBytes + 1)));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 413);
        EXPECT_TRUE(c.ClosedByServer());
    }
    // Three quarters taken by one upload that has sent all but its end:
    // another of half the spool is refused at once with 503 and a
    // Retry-After; the first then completes.
    Conn first(svc.port);
    const int64_t big = kSpoolBytes * 3 / 4;
    const std::string bigBody = body(big);
    const size_t sent = bigBody.size() - end.size();
    ASSERT_TRUE(first.Send(head(big) + bigBody.substr(0, sent)));
    ASSERT_TRUE(WaitUntil([] { return svc.OpenSpoolFiles() == 1 && harness::UnreadByServer(svc.port) == 0; }))
        << "the first upload took no room";
    {
        Conn c(svc.port);
        ASSERT_TRUE(c.Send(head(kSpoolBytes / 2)));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 503);
        EXPECT_NE(a->Header("retry-after"), "");
        EXPECT_TRUE(c.ClosedByServer());
        EXPECT_EQ(svc.LastRequestLine("/api/v1/hostile/upload")["status"], 503);
    }
    ASSERT_TRUE(first.Send(bigBody.substr(sent)));
    auto a = first.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, std::to_string(big - kFraming));
    // A chunked upload has no declared size: it is refused once it passes the room.
    {
        Conn c(svc.port);
        ASSERT_TRUE(c.Send("POST /api/v1/hostile/upload HTTP/1.1\r\nHost: x\r\n" + type +
                           "Transfer-Encoding: chunked\r\n\r\n"));
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
        for (int64_t sent = 0; sent <= kSpoolBytes && c.Send(chunk); sent += 0x10000) {
        }
        auto r = c.Read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503);
        EXPECT_TRUE(c.ClosedByServer());
    }
    // All the room was given back once the refused upload let go of its
    // file: an upload of the whole spool fits.
    ASSERT_TRUE(WaitUntil([] { return svc.OpenSpoolFiles() == 0; })) << "the refused upload kept its file";
    Conn whole(svc.port);
    ASSERT_TRUE(whole.Send(head(kSpoolBytes) + body(kSpoolBytes)));
    a = whole.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, std::to_string(kSpoolBytes - kFraming));
    EXPECT_EQ(svc.OpenSpoolFiles(), 0);
}

TEST_F(HostileTest, ChunkLineLongerThanTheBufferIsRefusedWithoutSpinning) {
    // 16 connections send a chunk-size line that never ends, then wait.
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 16; ++i) {
        conns.push_back(std::make_unique<Conn>(svc.port));
        ASSERT_TRUE(conns.back()->Send("POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
                                       std::string(100 << 10, 'e')));
    }
    const auto cpu = CpuTime();
    const auto start = std::chrono::steady_clock::now();
    for (auto& c : conns) {
        auto a = c->Read();
        ASSERT_TRUE(a) << "not answered";
        EXPECT_EQ(a->status, 400);
        EXPECT_TRUE(c->ClosedByServer());
    }
    // A connection that spun on its full buffer would take a core for as
    // long as it waited: over a few seconds of waiting, the whole process
    // (a sanitized build's runtime too) takes far less than one core.
    std::this_thread::sleep_for(3s);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(CpuTime() - cpu, waited / 4) << "the service spent CPU while no bytes arrived, over " << waited.count() << " ms";
}

TEST_F(HostileTest, TrailersChangeNothingOfTheRequest) {
    Conn c(svc.port);
    ASSERT_TRUE(c.Send("POST /api/v1/hostile/headers HTTP/1.1\r\nHost: x\r\nUser-Agent: real\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\nUser-Agent: evil\r\nX-Trailer: 1\r\n\r\n"));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "real|3|body");
    EXPECT_EQ(svc.LastRequestLine("/api/v1/hostile/headers")["user-agent"], "real");
}

TEST_F(HostileTest, GuardedBodiesAreReadOnlyWithASignedToken) {
    struct Case {
        const char* what;
        std::string path, headers;
        const char* code;  // the session check's refusal
    } cases[] = {
        {"no token", "/api/v1/user/list", "", R"("code":1101)"},
        {"forged token", "/api/v1/user/list", "Authorization: Bearer e30.e30.c2ln\r\nXClientType: tavrelweb\r\n",
         R"("code":1100)"},
        {"upload without a token", "/api/v1/hostile/guarded/upload", "", R"("code":1101)"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // 15 MB declared: the answer comes before a byte of the body is sent.
        Conn c(svc.port);
        ASSERT_TRUE(c.Send("POST " + tc.path + " HTTP/1.1\r\nHost: x\r\n" + tc.headers +
                           "Content-Length: 15000000\r\n\r\n"));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200);
        EXPECT_NE(a->body.find(tc.code), std::string::npos) << a->body;
        EXPECT_EQ(a->Header("connection"), "close");
        EXPECT_TRUE(c.ClosedByServer());
        // Chunked: refused once past the open limit.
        Conn ch(svc.port);
        ASSERT_TRUE(ch.Send("POST " + tc.path + " HTTP/1.1\r\nHost: x\r\n" + tc.headers +
                            "Transfer-Encoding: chunked\r\n\r\n"));
        const std::string chunk = "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
        for (int i = 0; i < 8 && ch.Send(chunk); ++i) {
        }
        a = ch.Read();
        ASSERT_TRUE(a);
        EXPECT_NE(a->body.find(tc.code), std::string::npos) << a->body;
        EXPECT_TRUE(ch.ClosedByServer());
    }
    // A token whose signature holds but whose session has ended: past the
    // open limit, the session check answers before a byte of the body is
    // sent, and the connection closes.
    {
        Conn c(svc.port);
        ASSERT_TRUE(c.Send("POST /api/v1/hostile/guarded/size HTTP/1.1\r\nHost: x\r\n" + SignedToken() +
                           "Content-Length: 204800\r\n\r\n"));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_NE(a->body.find(R"("code":1104)"), std::string::npos) << a->body;
        EXPECT_EQ(a->Header("connection"), "close");
        EXPECT_TRUE(c.ClosedByServer());
    }
    // With its session live, the body is read, and the connection stays in step.
    ASSERT_EQ(cache::SetOther(pub::SessionKey("tavrelweb", 42), R"({"id":"1"})"), "");
    Conn c(svc.port);
    ASSERT_TRUE(c.Send(Post("/api/v1/hostile/guarded/size", SignedToken(), std::string(200 << 10, ' '))));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, std::to_string(200 << 10));
    EXPECT_EQ(a->Header("connection"), "");
    ASSERT_TRUE(c.Send(kPing));
    a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_NE(a->body.find("globalpath"), std::string::npos);
    ASSERT_EQ(cache::DelOther(pub::SessionKey("tavrelweb", 42)), "");
}

TEST_F(HostileTest, DateContinueAndBodilessStatuses) {
    // Every answer has a Date, the engine's own refusals too.
    {
        Conn c(svc.port);
        ASSERT_TRUE(c.Send("BREW / HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 400);
        EXPECT_TRUE(std::regex_match(a->Header("date"), std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")))
            << a->Header("date");
    }
    // 204 and 304: no body and no length, and the connection stays in step;
    // Accept-Ranges only on files that are served in ranges.
    {
        Conn c(svc.port);
        for (const std::string path : {"/api/v1/hostile/nocontent", "/api/v1/hostile/notmodified"}) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(c.Send(Post(path, "", "")));
            auto a = c.Read(kHangBound, true);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->headers.count("content-length"), 0u);
            EXPECT_NE(a->Header("date"), "");
        }
        ASSERT_TRUE(c.Send(kPing));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_NE(a->body.find("globalpath"), std::string::npos) << "bytes of a bodiless answer were sent";
        EXPECT_EQ(a->headers.count("accept-ranges"), 0u);
        ASSERT_TRUE(c.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"));
        a = c.Read(kHangBound, true);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Header("accept-ranges"), "bytes");
        ASSERT_TRUE(c.Send("HEAD /private/dashboard HTTP/1.1\r\nHost: x\r\n\r\n"));
        a = c.Read(kHangBound, true);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->headers.count("accept-ranges"), 0u);
    }
    // 100 Continue: to HTTP/1.1 alone, and only for a body that will be taken.
    struct Case {
        const char* what;
        std::string request;
        bool told;      // 100 Continue comes first
        int status;     // of the answer
        const char* has;
        bool closes;
    } cases[] = {
        {"accepted", "POST /ping HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", true, 200,
         "globalpath", false},
        {"HTTP/1.0", "POST /ping HTTP/1.0\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", false, 200,
         "globalpath", true},
        {"guarded without token",
         "POST /api/v1/user/list HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", false, 200,
         R"("code":1101)", true},
        {"too large", "POST /ping HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 70000\r\n\r\n", false,
         413, "", true},
        {"no route", "POST /no/such HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", false, 200,
         "<", true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Conn c(svc.port);
        ASSERT_TRUE(c.Send(tc.request));
        if (tc.told) {
            auto go = c.Read(kHangBound, true);
            ASSERT_TRUE(go) << "not told to send the body";
            EXPECT_EQ(go->status, 100);
        }
        // Told to, or as a client whose wait for it ran out, the client
        // sends its body; whatever it was not told comes before the answer,
        // which is the first thing read.
        c.Send("{}");
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, tc.status);
        EXPECT_NE(a->body.find(tc.has), std::string::npos) << a->body.substr(0, 200);
        EXPECT_EQ(a->Header("connection") == "close", tc.closes);
    }
}

TEST_F(HostileTest, KeepAliveFollowsTheVersionAndTheFraming) {
    // An HTTP/1.0 client keeps its connection only when the answer says so;
    // a transfer coding in HTTP/1.0 leaves the framing in doubt, and the
    // connection ends with the answer (nothing sent behind it is answered).
    const std::string keep = "Host: x\r\nConnection: keep-alive\r\n";
    const std::string ping10 = "POST /ping HTTP/1.0\r\n" + keep + "Content-Length: 0\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::string connection;  // the answer's Connection header
        bool kept;
    } cases[] = {
        {"HTTP/1.0 without a body", ping10, "keep-alive", true},
        {"HTTP/1.0 with a length", "POST /api/v1/hostile/headers HTTP/1.0\r\n" + keep + "Content-Length: 4\r\n\r\nbody",
         "keep-alive", true},
        {"HTTP/1.0 chunked", "POST /api/v1/hostile/headers HTTP/1.0\r\n" + keep +
                                 "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n" + ping10,
         "close", false},
        {"HTTP/1.0 chunked without a body", "POST /ping HTTP/1.0\r\n" + keep +
                                                "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + ping10,
         "close", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Conn c(svc.port);
        ASSERT_TRUE(c.Send(tc.request));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200);
        EXPECT_EQ(a->Header("connection"), tc.connection);
        if (!tc.kept) {
            EXPECT_TRUE(c.ClosedByServer());
            EXPECT_EQ(c.Extra(0ms), "") << "a request behind a body in doubt was answered";
            continue;
        }
        EXPECT_NE(a->Header("keep-alive"), "");
        ASSERT_TRUE(c.Send(ping10));
        a = c.Read();
        ASSERT_TRUE(a) << "the kept connection did not serve the next request";
        EXPECT_NE(a->body.find("globalpath"), std::string::npos);
        EXPECT_EQ(a->Header("connection"), "keep-alive");
    }
}

// --- stop --------------------------------------------------------------------

class StopTest : public ::testing::Test {
protected:
    Service svc;
    void SetUp() override { svc.Start("hostile-stop"); }
    void TearDown() override { svc.Stop(); }
};

TEST_F(StopTest, AnswersInProgressCloseTheirConnections) {
    // A request with its handler when the stop begins, an answer being
    // written and an upload arriving: all end with their connections, and
    // nothing more is read.
    Conn handler(svc.port), writing(svc.port, "", 4096), uploading(svc.port);
    // However the test ends, the held handler goes on and the clients go
    // away before the stop's thread is joined, so that it ends in seconds.
    std::atomic<size_t> cut{99};
    std::jthread stop;
    std::shared_ptr<void> hangUp(nullptr, [&](void*) {
        svc.releaseSlow = true;
        handler.Close();
        writing.Close();
        uploading.Close();
    });
    ASSERT_TRUE(uploading.Send("POST /api/v1/hostile/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                               "boundary=b\r\nContent-Length: 100000\r\n\r\n--b\r\n"));
    // The large answer first, however long a sanitized build takes to make
    // it; then the slow handler, which runs until the stop has begun.
    ASSERT_TRUE(writing.Send(Post("/api/v1/hostile/large", "", "")));
    ASSERT_TRUE(AnswerBegins(writing, 1000));
    ASSERT_TRUE(handler.Send(Post("/api/v1/hostile/slow", "", "")));
    ASSERT_TRUE(WaitUntil([&] { return svc.slowRuns == 1; })) << "the slow handler did not start";
    // A grace no slow machine runs out of: this test is about the answers
    // that finish within it. Joined however the test ends.
    stop = std::jthread([&cut] { cut = app::StopServer(2 * kHangBound); });
    // The stop has begun once nothing more is taken.
    ASSERT_TRUE(WaitUntil([&] { return !Conn(svc.port).Connected(); })) << "still accepting";
    svc.releaseSlow = true;
    auto a = handler.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "slow");
    EXPECT_EQ(a->Header("connection"), "close");
    EXPECT_TRUE(handler.ClosedByServer());
    // The large answer said keep-alive before the stop; the connection still
    // ends once it is written, and a request sent then is never served.
    a = writing.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body.size(), size_t{8} << 20);
    writing.Send(kPing);
    EXPECT_TRUE(writing.ClosedByServer());
    EXPECT_EQ(writing.Extra(0ms), "");
    stop.join();
    EXPECT_EQ(cut, 0u) << "requests were cut at the grace";
    // An upload still arriving ended with the stop, and its file with it.
    EXPECT_TRUE(uploading.ClosedByServer());
    EXPECT_EQ(svc.OpenSpoolFiles(), 0);
}

TEST_F(StopTest, ConnectionsArrivingWhileItStopsAreHandled) {
    // Clients keep connecting while servers stop and start again.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> connected{0};
        const int port = svc.port;
        std::jthread clients([&connected, port](std::stop_token done) {
            while (!done.stop_requested()) {
                Conn c(port);
                if (c.Connected()) {
                    ++connected;
                    c.Send(kPing);
                }
            }
        });
        // The stop falls among connections coming in.
        ASSERT_TRUE(WaitUntil([&] { return connected >= 5; }));
        svc.Stop();
        clients.request_stop();
        clients.join();
        svc.Start("hostile-stop");
    }
    Conn c(svc.port);
    ASSERT_TRUE(c.Send(kPing));
    EXPECT_TRUE(c.Read());
}

TEST(StopPastGraceTest, BusyConnectionsCloseWithoutAnswers) {
    // A handler that runs past the grace and an answer its client does not
    // take: the stop counts both and closes their connections at once; the
    // handler's answer, made afterwards, reaches no one.
    const fs::path dir = fs::temp_directory_path() / ("qv-hostile-grace-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setting::Conf = harness::EngineConfig("quorvane-grace", dir.string());
    ASSERT_EQ(logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode), "");
    ASSERT_EQ(cache::Init(false), "");
    // The handler outlives a failed test: what it touches is its own.
    struct Held {
        std::atomic<bool> started{false}, release{false}, done{false};
    };
    const auto held = std::make_shared<Held>();
    // However the test ends, the handler goes on to its end.
    std::shared_ptr<void> letGo(nullptr, [held](void*) { held->release = true; });
    auto engine = route::Setup(setting::Conf.Mode);
    auto t = engine->Root().Sub("/api/v1/grace");
    t.Post("/held", [held](http::Context& c) {
        held->started = true;
        WaitUntil([&] { return held->release.load(); }, 2 * kHangBound);
        c.Write(200, "text/plain", "late");
        held->done = true;
    });
    t.Post("/large", [](http::Context& c) { c.Write(200, "text/plain", std::string(32 << 20, 'x')); });
    net::ServerOptions options;
    options.workers = 4;
    options.uploadSpoolDir = dir.string();
    // Only the stop's grace is this test's: the client that takes nothing
    // is not cut for its rate before it.
    options.headerTimeout = 3600s;
    options.rateWindow = 120s;
    std::string err;
    auto server = net::Server::Start(std::move(engine), options, err);
    ASSERT_TRUE(server) << err;

    Conn waiting(server->Port()), writing(server->Port(), "", 4096);
    ASSERT_TRUE(waiting.Send(Post("/api/v1/grace/held", "", "")));
    ASSERT_TRUE(writing.Send(Post("/api/v1/grace/large", "", "")));
    ASSERT_TRUE(AnswerBegins(writing, 1000));
    ASSERT_TRUE(WaitUntil([&] { return held->started.load(); }));

    // The grace is applied: the stop waits it out, and cuts once it has
    // passed (a stop that waited for the handler would wait for the test).
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(server->Stop(300ms), 2u);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, 300ms) << "cut before the grace";
    EXPECT_LT(took, kHangBound) << "the stop did not end at its grace";
    EXPECT_TRUE(waiting.ClosedByServer());
    EXPECT_EQ(waiting.Extra(0ms), "");
    // The answer being written is cut too: what its client took is less
    // than the whole of it.
    EXPECT_TRUE(writing.ClosedByServer());
    EXPECT_LT(writing.Arrived(), size_t{32} << 20) << "the answer was written whole past the grace";
    EXPECT_FALSE(held->done);

    held->release = true;
    EXPECT_TRUE(WaitUntil([&] { return held->done.load(); }));
    // The running handler owned the server: it stays to the process's end,
    // held where the leak check finds it.
    static net::Server* const kept = server.release();
    (void)kept;
    cache::Close();
    logger::Shutdown();
    fs::remove_all(dir);
}

}  // namespace
