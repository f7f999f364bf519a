// What all clients share at the front door: the upload spool and the memory
// request bodies hold are bounded in all and per client (user and address),
// only a live session may spool or send a large body, an upload in 1-byte
// chunks costs no more CPU than its bytes are worth, and a refused body's
// answer reaches clients that send their whole body before they read.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "app/app.h"
#include "control/upload.h"
#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "pkg/jwt/jwt.h"
#include "pub/cachekeys.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/rawconn.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's shadow memory and quarantine make resident sizes and CPU
// times say nothing about the engine; those checks are left to plain builds.
constexpr bool kMeasures = false;
#else
constexpr bool kMeasures = true;
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::Conn;
using harness::kHangBound;
using harness::WaitUntil;

constexpr int64_t kSpool = 16 << 20, kSpoolShare = 4 << 20;
constexpr int64_t kMemory = 32 << 20, kMemoryShare = 8 << 20;

std::chrono::milliseconds CpuTime() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000 + t.tv_usec / 1000; };
    return std::chrono::milliseconds(ms(ru.ru_utime) + ms(ru.ru_stime));
}

void ResetPeak() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // the peak (VmHWM) starts again from the current size
}

// A signed-in user: a token, and (when live) the session record it names.
struct User {
    int32_t id;
    std::string headers;
    User(int32_t uid, bool live) : id(uid) {
        std::string token;
        int64_t expiry = 0;
        EXPECT_EQ(jwt::GenToken(uid, "u" + std::to_string(uid), "t" + std::to_string(uid), token, expiry), "");
        headers = "Authorization: Bearer " + token + "\r\nXClientType: tavrelweb\r\n";
        if (live)
            EXPECT_EQ(cache::SetOther(pub::SessionKey("tavrelweb", uid), R"({"id":"t)" + std::to_string(uid) + R"("})"), "");
    }
};

const std::string kForm = "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.bin\"\r\n\r\n";
const std::string kFormEnd = "\r\n--b--\r\n";

// The head of an upload of `length` bytes to `path`.
std::string UploadHead(const std::string& path, const std::string& headers, int64_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + headers +
           "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}
// A whole form of `length` bytes.
std::string Form(int64_t length) {
    return kForm + std::string(static_cast<size_t>(length) - kForm.size() - kFormEnd.size(), 'u') + kFormEnd;
}

std::string PostHead(const std::string& path, const std::string& headers, int64_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

class SharesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        logDir_ = fs::temp_directory_path() / ("qv-shares-" + std::to_string(::getpid()));
        spoolDir_ = logDir_ / "spool";
        fs::remove_all(logDir_);
        fs::create_directories(spoolDir_);
        setting::Conf = harness::EngineConfig("quorvane-shares", logDir_.string());
        setting::Conf.TokenSecret = "shares-test-token-secret";
        setting::Conf.Http.UploadSpoolDir = spoolDir_.string();
        setting::Conf.Http.UploadSpoolBytes = kSpool;
        setting::Conf.Http.UploadSpoolShare = kSpoolShare;
        setting::Conf.Http.BodyMemoryBytes = kMemory;
        setting::Conf.Http.BodyMemoryShare = kMemoryShare;
        setting::Conf.Http.MaxConnectionsPerAddress = 2000;
        setting::Conf.MaxBodyBytes = 4 << 20;
        // The tests hold bodies and connections on purpose and check neither
        // the header deadline nor the rates: those stay out of their way
        // however slowly a sanitized build serves them.
        setting::Conf.Http.HeaderTimeout = 3600;
        // (Each connection keeps a count per second of the window: a longer
        // one would weigh in the memory the tests measure.)
        setting::Conf.Http.RateWindow = 120;
        port_ = harness::StartEngine([](route::Engine& engine) {
            auto t = engine.Root().Sub("/api/v1/shares");
            auto upload = [](http::Context& c) {
                control::UploadForm form;
                if (std::string err = control::ReadUploadForm(c, form); !err.empty())
                    return c.Write(200, "text/plain", "error: " + err);
                const auto& files = form.files["files"];
                c.Write(200, "text/plain", std::to_string(files.empty() ? -1 : files[0].size));
            };
            t.Upload("/upload", upload, route::Guard::Session);
            t.Upload("/open/upload", upload);
            // A route whose further check (rights, say) refuses everyone.
            t.Upload("/norights/upload", upload, route::Guard::Session, {[](http::Context& c) {
                         c.Write(200, "text/plain", "no right");
                         return false;
                     }});
            auto size = [](http::Context& c) { c.Write(200, "text/plain", std::to_string(c.Body().size())); };
            t.Post("/size", size, route::Guard::Session);
            t.Post("/open/size", size);
        });
        ASSERT_GT(port_, 0);
        listening_ = Sockets();
    }
    static void TearDownTestSuite() { harness::StopEngine(logDir_.string()); }

    static int OpenSpoolFiles() {
        return harness::OpenDescriptors(
            [](const std::string& target) { return target.find(spoolDir_.string()) != std::string::npos; });
    }
    // Sockets open in this process (the test's clients and the server's side).
    static int Sockets() {
        return harness::OpenDescriptors([](const std::string& target) { return target.rfind("socket:", 0) == 0; });
    }
    // Waits until the engine has let go of what closed connections held:
    // their sockets are closed, and with them their rooms and spool files.
    static void Settle() {
        EXPECT_TRUE(WaitUntil([] { return Sockets() <= listening_ && OpenSpoolFiles() == 0; }))
            << Sockets() - listening_ << " sockets and " << OpenSpoolFiles() << " spool files left";
    }

    static inline int port_ = 0;
    static inline int listening_ = 0;  // sockets open once the engine listens
    static inline fs::path logDir_, spoolDir_;
};

TEST_F(SharesTest, OneClientCannotTakeTheWholeSpool) {
    const User alice(101, true), bob(102, true);
    const std::string guarded = "/api/v1/shares/upload", open = "/api/v1/shares/open/upload";
    // Alice, from 127.0.5.1, holds her whole share with an upload that has
    // sent all of it but its end.
    Conn slow(port_, "127.0.5.1");
    const std::string whole = Form(kSpoolShare);
    const size_t sent = whole.size() - kFormEnd.size();
    ASSERT_TRUE(slow.Send(UploadHead(guarded, alice.headers, kSpoolShare) + whole.substr(0, sent)));
    ASSERT_TRUE(WaitUntil([] { return OpenSpoolFiles() == 1 && harness::UnreadByServer(port_) == 0; }))
        << "her upload took no room";
    struct Case {
        const char* what;
        std::string from, path, headers;
        int64_t size;
        int status;
    } cases[] = {
        // Past her share, her next upload is refused at once, from any address.
        {"alice again, same address", "127.0.5.1", guarded, alice.headers, 1 << 20, 503},
        {"alice from another address", "127.0.5.2", guarded, alice.headers, 1 << 20, 503},
        // The address's share is taken too: tokenless uploads from it wait.
        {"the same address without a user", "127.0.5.1", open, "", 1 << 20, 503},
        // Everyone else is served.
        {"bob from the same address's neighbour", "127.0.5.3", guarded, bob.headers, 2 << 20, 200},
        {"another address without a user", "127.0.5.4", open, "", 2 << 20, 200},
        // One upload larger than any one client may hold can never be taken.
        {"larger than a share", "127.0.5.5", open, "", kSpoolShare + 1, 413},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Conn c(port_, tc.from);
        if (tc.status != 200) {
            ASSERT_TRUE(c.Send(UploadHead(tc.path, tc.headers, tc.size)));
            auto a = c.Read();
            ASSERT_TRUE(a) << "not refused before the body";
            EXPECT_EQ(a->status, tc.status);
            if (tc.status == 503) EXPECT_NE(a->Header("retry-after"), "");
            EXPECT_TRUE(c.ClosedByServer());
            continue;
        }
        ASSERT_TRUE(c.Send(UploadHead(tc.path, tc.headers, tc.size) + Form(tc.size)));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->body, std::to_string(tc.size - static_cast<int64_t>(kForm.size() + kFormEnd.size())));
    }
    // Alice's upload completes; her share comes back with it.
    ASSERT_TRUE(slow.Send(whole.substr(sent)));
    auto a = slow.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    ASSERT_TRUE(WaitUntil([] { return OpenSpoolFiles() == 0; })) << "her finished upload kept its file";
    Conn again(port_, "127.0.5.2");
    ASSERT_TRUE(again.Send(UploadHead(guarded, alice.headers, 1 << 20) + Form(1 << 20)));
    a = again.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
}

TEST_F(SharesTest, UploadsTakeTheSpoolAsTheirBytesArrive) {
    Settle();
    // Four users, each from an address of their own, declare a whole share
    // each (together the whole spool) and send only the head of their form,
    // as a client would that trickles: what they declare holds nothing.
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < 4; ++i) {
        const User u(501 + i, true);
        slow.push_back(std::make_unique<Conn>(port_, "127.0.11." + std::to_string(1 + i)));
        ASSERT_TRUE(slow.back()->Send(UploadHead("/api/v1/shares/upload", u.headers, kSpoolShare) + kForm));
    }
    ASSERT_TRUE(WaitUntil([] { return OpenSpoolFiles() == 4; })) << "the slow uploads were not spooled";
    // Another user's uploads go through, small and large.
    const User erin(505, true);
    for (const int64_t size : {int64_t{64} << 10, kSpoolShare / 2}) {
        SCOPED_TRACE(size);
        Conn c(port_, "127.0.11.9");
        ASSERT_TRUE(c.Send(UploadHead("/api/v1/shares/upload", erin.headers, size) + Form(size)));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200);
        EXPECT_EQ(a->body, std::to_string(size - static_cast<int64_t>(kForm.size() + kFormEnd.size())));
    }
    // What one user's uploads in flight declare together stays within that
    // user's share: one more from a slow uploader is refused before its body.
    {
        const User first(501, true);
        Conn more(port_, "127.0.11.1");
        ASSERT_TRUE(more.Send(UploadHead("/api/v1/shares/upload", first.headers, 64 << 10)));
        auto a = more.Read();
        ASSERT_TRUE(a) << "not refused before the body";
        EXPECT_EQ(a->status, 503);
        EXPECT_NE(a->Header("retry-after"), "");
    }
    slow.clear();
    Settle();
}

TEST_F(SharesTest, UploadsThatFillTheSpoolWithSlowUploadsGiveRoomBack) {
    Settle();
    // Five users fill the spool between them (16 MiB), each with three
    // uploads that declare a third of its share and send 256 KiB of it, the
    // rest to come slowly: each holds a step of room (1 MiB) ahead of its
    // bytes.
    const std::string path = "/api/v1/shares/upload";
    const int64_t declared = kSpoolShare / 3;
    const std::string form = Form(declared);
    const size_t first = 256 << 10;
    std::vector<std::unique_ptr<Conn>> flood;
    for (int i = 0; i < 15; ++i) {
        const User u(701 + i / 3, true);
        flood.push_back(std::make_unique<Conn>(port_, "127.0.13." + std::to_string(1 + i / 3)));
        ASSERT_TRUE(flood.back()->Send(UploadHead(path, u.headers, declared) + form.substr(0, first)));
    }
    ASSERT_TRUE(WaitUntil([] { return OpenSpoolFiles() == 15 && harness::UnreadByServer(port_) == 0; }))
        << OpenSpoolFiles() << " of the slow uploads spooled, " << harness::UnreadByServer(port_) << " bytes unread";
    for (auto& c : flood) ASSERT_TRUE(c->Quiet()) << "a slow upload found no room";
    // Another user's uploads, small and large, one at a time, each within
    // its fair part of the spool (a sixth of it): each succeeds, taking room
    // back from the slow uploads as its bytes arrive.
    const User erin(706, true);
    for (const int64_t size : {int64_t{64} << 10, kSpoolShare / 2}) {
        SCOPED_TRACE(size);
        for (int i = 0; i < 3; ++i) {
            Conn c(port_, "127.0.13.9");
            ASSERT_TRUE(c.Send(UploadHead(path, erin.headers, size) + Form(size)));
            auto a = c.Read();
            ASSERT_TRUE(a);
            EXPECT_EQ(a->status, 200);
            EXPECT_EQ(a->body, std::to_string(size - static_cast<int64_t>(kForm.size() + kFormEnd.size())));
        }
    }
    // The slow uploads taken back were answered 503 with when to try again;
    // the others went on, and succeed once whole.
    int served = 0, taken = 0;
    for (auto& c : flood) {
        if (c->Quiet()) c->Send(form.substr(first));
        auto a = c->Read();
        ASSERT_TRUE(a) << "a slow upload was left unanswered";
        if (a->status == 200) {
            ++served;
            continue;
        }
        EXPECT_EQ(a->status, 503);
        EXPECT_NE(a->Header("retry-after"), "");
        ++taken;
    }
    EXPECT_GE(taken, 1);
    EXPECT_EQ(served + taken, 15);
    flood.clear();
    Settle();
}

TEST_F(SharesTest, AnUploadTakesNoRoomAheadPastWhatItDeclares) {
    Settle();
    // Four users, each from an address of its own, with 48 uploads that
    // declare 64 KiB and send the head of their form and a KiB: room taken
    // ahead of their bytes stops at what they declare, so they hold 12 MiB
    // of the spool between them.
    const std::string path = "/api/v1/shares/upload";
    const int64_t declared = 64 << 10;
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < 4 * 48; ++i) {
        const User u(801 + i / 48, true);
        slow.push_back(std::make_unique<Conn>(port_, "127.0.14." + std::to_string(1 + i / 48)));
        const std::string head = Form(declared).substr(0, kForm.size() + 1024);
        ASSERT_TRUE(slow.back()->Send(UploadHead(path, u.headers, declared) + head));
    }
    ASSERT_TRUE(WaitUntil([] { return OpenSpoolFiles() == 4 * 48 && harness::UnreadByServer(port_) == 0; }))
        << OpenSpoolFiles() << " of the slow uploads spooled";
    // Another user's upload of a whole share, more than its fair part (a
    // fifth of the spool) and so taking nothing back, fits in the rest.
    const User other(805, true);
    {
        Conn c(port_, "127.0.14.9");
        ASSERT_TRUE(c.Send(UploadHead(path, other.headers, kSpoolShare) + Form(kSpoolShare)));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200) << "the slow uploads hold more than they declared";
        EXPECT_EQ(a->body, std::to_string(kSpoolShare - static_cast<int64_t>(kForm.size() + kFormEnd.size())));
    }
    int answered = 0;
    for (auto& s : slow) answered += !s->Quiet();
    EXPECT_EQ(answered, 0);
    slow.clear();
    Settle();
}

TEST_F(SharesTest, LargeBodiesLeaveModestOnesTheirPart) {
    Settle();
    // Four users, each from an address of their own, send two bodies of
    // 4 MiB each, all but the last byte: together they would fill the
    // whole room (32 MiB), but bodies larger than 1 MiB take at most three
    // quarters of it, so six are held and the rest refused. The last user
    // comes when the first three hold that part between them: its first
    // body, within its fair part (a quarter of the part), takes its room
    // back from one of theirs, which is answered 503 as it arrives; its
    // second would bring it past that fair part, and is refused before it
    // is sent.
    const int64_t large = 4 << 20;
    std::vector<std::unique_ptr<Conn>> sent;
    int refused = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const User u(601 + i / 2, true);
        auto c = std::make_unique<Conn>(port_, "127.0.12." + std::to_string(1 + i / 2));
        ASSERT_TRUE(c->Send(PostHead("/api/v1/shares/size", u.headers + "Expect: 100-continue\r\n", large)));
        auto a = c->Read(kHangBound, true);
        ASSERT_TRUE(a) << "neither told to go on nor refused";
        if (a->status != 100) {
            EXPECT_EQ(a->status, 503);
            ++refused;
            continue;
        }
        ASSERT_TRUE(c->Send(std::string(static_cast<size_t>(large) - 1, 'l')));
        ASSERT_TRUE(WaitUntil([] { return harness::UnreadByServer(port_) == 0; }));
        sent.push_back(std::move(c));
    }
    ASSERT_TRUE(WaitUntil([&] {
        const auto answered = [](auto& c) { return c->EndedByServer() || !c->Quiet(); };
        return refused + std::count_if(sent.begin(), sent.end(), answered) >= 2;
    })) << "fewer than two refused";
    std::vector<std::unique_ptr<Conn>> held;
    for (auto& c : sent) {
        if (c->Quiet()) {
            held.push_back(std::move(c));
            continue;
        }
        auto r = c->Read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503);
        EXPECT_NE(r->Header("retry-after"), "");
        ++refused;
    }
    EXPECT_EQ(held.size(), 6u);
    EXPECT_EQ(refused, 2);
    // Another user's usual bodies still find room, one after the other.
    const User frank(610, true);
    for (const int64_t size : {int64_t{32} << 10, int64_t{200} << 10, int64_t{1} << 20}) {
        SCOPED_TRACE(size);
        Conn c(port_, "127.0.12.9");
        ASSERT_TRUE(c.Send(PostHead("/api/v1/shares/size", frank.headers, size) + std::string(static_cast<size_t>(size), 'f')));
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200);
        EXPECT_EQ(a->body, std::to_string(size));
    }
    held.clear();
    sent.clear();
    Settle();
}

TEST_F(SharesTest, OnlyALiveSessionSpoolsOrSendsALargeBody) {
    // Signed tokens whose session has ended (logged out, kicked, locked),
    // and a live one on a route whose check refuses it.
    const User ended(201, false), live(202, true);
    const struct {
        const char* what;
        std::string head;
        const char* answer;  // what the refusal says
    } cases[] = {
        {"upload", UploadHead("/api/v1/shares/upload", ended.headers, 20 << 20), R"("code":1104)"},
        {"large body", PostHead("/api/v1/shares/size", ended.headers, 2 << 20), R"("code":1104)"},
        {"chunked body",
         "POST /api/v1/shares/size HTTP/1.1\r\nHost: x\r\n" + ended.headers + "Transfer-Encoding: chunked\r\n\r\n",
         R"("code":1104)"},
        {"upload the route's check refuses", UploadHead("/api/v1/shares/norights/upload", live.headers, 20 << 20),
         "no right"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Conn c(port_, "127.0.6.1");
        ASSERT_TRUE(c.Send(tc.head));
        auto a = c.Read();
        ASSERT_TRUE(a) << "the checks did not answer before the body";
        EXPECT_NE(a->body.find(tc.answer), std::string::npos) << a->body;
        EXPECT_EQ(a->Header("connection"), "close");
        EXPECT_EQ(OpenSpoolFiles(), 0) << "a refused upload was spooled";
        EXPECT_TRUE(c.ClosedByServer());
    }
    // A small body is read as on an open route; the check then answers it
    // and the connection stays in step.
    Conn c(port_, "127.0.6.1");
    ASSERT_TRUE(c.Send(PostHead("/api/v1/shares/size", ended.headers, 100) + std::string(100, ' ')));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_NE(a->body.find(R"("code":1104)"), std::string::npos) << a->body;
    EXPECT_EQ(a->Header("connection"), "");
}

TEST_F(SharesTest, BodiesInMemoryStayWithinTheirRoom) {
    const User carol(301, true);
    Settle();
    // Bodies of 2 MiB from one user over six addresses, all but their last
    // byte sent: the user's share (8 MiB) takes four; the rest are refused
    // at once. Each client asks to be told to send its body, so that the
    // room's answer (go on, or the refusal) comes before the next client.
    const int64_t body = 2 << 20;
    std::vector<std::unique_ptr<Conn>> conns;
    int refused = 0;
    const int64_t before = harness::StatusKiB("VmRSS");
    ResetPeak();
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        auto c = std::make_unique<Conn>(port_, "127.0.7." + std::to_string(1 + i % 6));
        ASSERT_TRUE(c->Send(PostHead("/api/v1/shares/size", carol.headers + "Expect: 100-continue\r\n", body)));
        auto a = c->Read(kHangBound, true);
        ASSERT_TRUE(a) << "neither told to go on nor refused";
        if (a->status != 100) {
            EXPECT_EQ(a->status, 503);
            EXPECT_NE(a->Header("retry-after"), "");
            ++refused;
            continue;
        }
        ASSERT_TRUE(c->Send(std::string(static_cast<size_t>(body) - 1, 'm')));
        conns.push_back(std::move(c));
    }
    EXPECT_EQ(refused, 8);
    // Tokenless bodies of 64 KiB less a byte from many addresses: clients
    // without a user hold half the room (16 MiB) at most, whatever the
    // user's share left; past it, 503 as their bytes arrive.
    std::vector<std::unique_ptr<Conn>> open;
    refused = 0;
    for (int i = 0; i < 600; ++i) {
        auto c = std::make_unique<Conn>(port_, "127.0.8." + std::to_string(1 + i % 50));
        ASSERT_TRUE(c->Send(PostHead("/api/v1/shares/open/size", "", 64 << 10) + std::string((64 << 10) - 1, 'o')));
        open.push_back(std::move(c));
    }
    // The refusals come as the bodies arrive: they are all in once the
    // server has read every byte sent, and a look after that finds none new.
    std::vector<bool> answered(open.size());
    auto look = [&] {
        int now = 0;
        for (size_t i = 0; i < open.size(); ++i) {
            if (answered[i] || open[i]->Quiet()) continue;
            auto a = open[i]->Read();
            if (!a) {
                ADD_FAILURE() << "a connection ended without its answer";
                return -1;
            }
            EXPECT_EQ(a->status, 503);
            answered[i] = true;
            ++now;
        }
        refused += now;
        return now;
    };
    const auto until = std::chrono::steady_clock::now() + kHangBound;
    for (bool read = false; !(read && look() == 0);) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << harness::UnreadByServer(port_) << " bytes left unread";
        ASSERT_GE(look(), 0);
        std::this_thread::sleep_for(100ms);
        read = harness::UnreadByServer(port_) == 0;
    }
    // 16 MiB hold 256 of the 600 (37.5 MiB).
    EXPECT_GT(refused, 300);
    EXPECT_LT(refused, 380);
    const int64_t peak = harness::StatusKiB("VmHWM");
    if (kMeasures) {
        // The room, and 16 MiB for the connections and their buffers.
        EXPECT_LT(peak - before, (kMemory >> 10) + 16 * 1024) << "peak grew by " << (peak - before) << " KiB";
    }
    // Their last bytes: every body held is read whole.
    for (auto& c : conns) {
        ASSERT_TRUE(c->Send("m"));
        auto a = c->Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->body, std::to_string(body));
    }
    conns.clear();
    open.clear();
    // Once they are gone, all they held is given back: the user's whole
    // share, and the room of the bodies without a user.
    Settle();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto c = std::make_unique<Conn>(port_, "127.0.7." + std::to_string(1 + i));
        ASSERT_TRUE(c->Send(PostHead("/api/v1/shares/size", carol.headers + "Expect: 100-continue\r\n", body)));
        auto a = c->Read(kHangBound, true);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 100) << "her share was not given back";
        conns.push_back(std::move(c));
    }
    Conn last(port_, "127.0.8.1");
    ASSERT_TRUE(last.Send(PostHead("/api/v1/shares/open/size", "", 64 << 10) + std::string(64 << 10, 'o')));
    auto a = last.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200) << "the room of the bodies without a user was not given back";
    EXPECT_EQ(a->body, std::to_string(64 << 10));
}

TEST_F(SharesTest, ABodyDeclaredButNotSentCostsNoMoreThanAnIdleConnection) {
    if (!kMeasures) GTEST_SKIP() << "resident sizes under a sanitizer";
    Settle();
    const int n = 1000;
    auto grow = [&](const std::string& send) {
        std::vector<std::unique_ptr<Conn>> conns;
        const int64_t before = harness::StatusKiB("VmRSS");
        for (int i = 0; i < n; ++i) {
            conns.push_back(std::make_unique<Conn>(port_, "127.0.9." + std::to_string(1 + i % 20)));
            if (!send.empty()) EXPECT_TRUE(conns.back()->Send(send));
        }
        // Measured once the server has each connection and has read what
        // was sent on it.
        EXPECT_TRUE(WaitUntil([&] { return Sockets() >= listening_ + 2 * n && harness::UnreadByServer(port_) == 0; }));
        const int64_t grown = harness::StatusKiB("VmRSS") - before;
        conns.clear();
        Settle();
        return grown;
    };
    const int64_t idle = grow("POST /api/v1/shares/open/size HTTP/1.1\r\nHost: x\r\n");
    const int64_t declared = grow(PostHead("/api/v1/shares/open/size", "", 64 << 10));
    EXPECT_LT(declared, idle + n / 2) << "idle " << idle << " KiB, declared " << declared << " KiB for " << n;
}

TEST_F(SharesTest, OneByteChunksCostLittleMoreThanTheirBytes) {
    if (!kMeasures) GTEST_SKIP() << "CPU times under a sanitizer";
    const User dave(401, true);
    // The same wire bytes as one plain upload and as 1-byte chunks.
    const int64_t chunks = 2 << 20;  // 12 MiB on the wire
    std::string chunked;
    chunked.reserve(static_cast<size_t>(chunks) * 6 + 16);
    for (int64_t i = 0; i < chunks; ++i) chunked += "1\r\nx\r\n";
    chunked += "0\r\n\r\n";
    auto cost = [&](const std::string& head, const std::string& body) {
        Conn c(port_, "127.0.10.1");
        const auto cpu = CpuTime();
        EXPECT_TRUE(c.Send(head + body));
        auto a = c.Read();
        EXPECT_TRUE(a);
        return (CpuTime() - cpu).count();
    };
    const std::string plainHead = PostHead("/api/v1/shares/open/upload", "", static_cast<int64_t>(chunked.size()));
    const std::string chunkedHead = "POST /api/v1/shares/upload HTTP/1.1\r\nHost: x\r\n" + dave.headers +
                                    "Content-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Both clients' own sending is in the figures: it is the same for both.
    const int64_t plain = std::max<int64_t>(cost(plainHead, std::string(chunked.size(), 'p')), 10);
    for (const auto& [what, head] : {std::pair{"upload", chunkedHead},
                                     std::pair{"body in memory", "POST /api/v1/shares/size HTTP/1.1\r\nHost: x\r\n" +
                                                                     dave.headers + "Transfer-Encoding: chunked\r\n\r\n"}}) {
        SCOPED_TRACE(what);
        const int64_t ones = cost(head, chunked);
        EXPECT_LT(ones, 20 * plain) << "1-byte chunks: " << ones << " ms of CPU, plain: " << plain << " ms";
    }
}

// A plain socket that sends the head and `body` bytes whole before it reads,
// as clients that do not watch for an early answer do (or, with
// `keepSending`, goes on sending for that long); the answer's status, or 0.
int SendAllThenRead(int port, const std::string& head, size_t body, std::chrono::seconds keepSending = 0s) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    timeval tv{kHangBound.count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
        const std::string block(64 << 10, 'x');
        const auto until = std::chrono::steady_clock::now() + keepSending;
        size_t sent = 0;
        while (sent < body || std::chrono::steady_clock::now() < until) {
            const size_t n = sent < body ? std::min(block.size(), body - sent) : block.size();
            const ssize_t w = ::send(fd, block.data(), n, MSG_NOSIGNAL);
            if (w <= 0) break;
            sent += static_cast<size_t>(w);
        }
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (got.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::stoi(got.substr(9, 3));
}

TEST_F(SharesTest, ARefusedBodysAnswerReachesClientsThatSendItWhole) {
    // 20 MB to /ping (413), and an upload larger than a share (413), each
    // sent whole before the answer is read: every one of them sees it.
    int seen = 0;
    for (int i = 0; i < 20; ++i) {
        seen += SendAllThenRead(port_, PostHead("/ping", "", 20000000), 20000000) == 413;
        seen += SendAllThenRead(port_, UploadHead("/api/v1/shares/open/upload", "", 5 << 20), 5 << 20) == 413;
    }
    EXPECT_EQ(seen, 40);
    // curl, which sends while it watches for an answer, and Python's
    // http.client, which sends the whole body first.
    const std::string file = (logDir_ / "20mb").string();
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(20000000, 'c');
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/ping";
    const std::string curl = "curl -s -o /dev/null -w '%{http_code}\\n' --data-binary @" + file + " " + url;
    const std::string python = "python3 -c 'import http.client,sys\nfor i in range(20):\n"
                               " c=http.client.HTTPConnection(\"127.0.0.1\"," + std::to_string(port_) +
                               ")\n c.request(\"POST\",\"/ping\",body=open(sys.argv[1],\"rb\"))\n"
                               " print(c.getresponse().status)\n c.close()' " + file;
    for (const auto& [who, command, times] : {std::tuple{"curl", curl, 20}, std::tuple{"http.client", python, 1}}) {
        SCOPED_TRACE(who);
        int answered = 0;
        for (int i = 0; i < times; ++i) {
            FILE* p = ::popen((command + " 2>&1").c_str(), "r");
            ASSERT_NE(p, nullptr);
            char line[256];
            while (std::fgets(line, sizeof line, p)) answered += std::string(line) == "413\n";
            ::pclose(p);
        }
        EXPECT_EQ(answered, 20);
    }
}

TEST_F(SharesTest, AClientThatKeepsSendingIsCutAtTheLingerBound) {
    const auto start = std::chrono::steady_clock::now();
    // Sends for a minute unless cut; the answer was sent long before.
    SendAllThenRead(port_, PostHead("/ping", "", 20000000), 0, 2 * kHangBound);
    const auto took = std::chrono::steady_clock::now() - start;
    // It lingered its 5 s (counted from the answer, which came after the
    // start), and not for ever.
    EXPECT_GE(took, 5s) << "cut without lingering";
    EXPECT_LT(took, kHangBound) << "the lingering close did not end";
}

}  // namespace
