// An object store that answers, but a byte at a time (a proxy in front of
// the suite's own store passes its replies on at 2 bytes a second, so that
// no read of the store's client waits long enough to stall): each call to
// it ends at the call deadline. Uploads, those queued behind the ones the
// store holds too, are answered as any upload the store failed, no earlier
// than that deadline and soon after it, and leave no upload file open; once
// replies flow again, uploads go through. Start-up gives up on such a store
// the same way.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "setting/setting.h"
#include "support/harness.h"
#include "support/logs.h"
#include "support/multipart.h"
#include "support/trickle.h"

namespace {

using harness::FormPart;
using harness::MultipartBody;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The call deadline under test: short, so that the suite runs fast.
constexpr int kCall = 6;
// The stall deadline, out of the way: a trickled reply never stalls, and a
// stall must not be what ends the calls here.
constexpr int kStall = 600;
// How long after the call deadline an upload may be answered: generous for
// a loaded machine and the sanitizers, far below what a trickled reply
// takes (minutes).
constexpr auto kAfter = 30s;
// Uploads at once: more than the 32 that may wait on the store (half of the
// 64 workers), so that some wait in the queue for a worker.
constexpr int kUploads = 40;

const std::string kTimedOut = "object store timed out: call not done within " + std::to_string(kCall) + " s";

// One small file to /file/receive, or an avatar.
std::pair<std::string, std::vector<FormPart>> Upload(const std::string& content, bool avatar) {
    if (avatar) return {"/api/v1/user/changeAvatar", {FormPart::File("file", "face.png", content)}};
    return {"/api/v1/file/receive", harness::ReceiveParts(content)};
}

struct Outcome {
    int httpStatus = 0;
    int64_t code = 0;
    Clock::duration took{};
};

// Sends an upload and waits for its answer, at most until a hang's bound.
Outcome Send(int port, const harness::Client& who, const std::string& content, bool avatar) {
    const auto [path, form] = Upload(content, avatar);
    httplib::Client cli("127.0.0.1", port);
    const auto bound = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::seconds(kCall) + 2 * kAfter);
    cli.set_read_timeout(bound);
    cli.set_write_timeout(bound);
    const auto t0 = Clock::now();
    const auto r = harness::PostForm(cli, path, MultipartBody(form), who.token);
    Outcome out{r.httpStatus, 0, Clock::now() - t0};
    boost::system::error_code ec;
    const auto json = boost::json::parse(r.body, ec);
    if (!ec && json.is_object() && json.as_object().contains("code")) out.code = json.at("code").to_number<int64_t>();
    return out;
}

double Secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(StoreTrickle, UploadsAreAnsweredAtTheCallDeadline) {
    harness::OwnStore store;
    if (!store.Missing().empty()) GTEST_SKIP() << store.Missing();
    ASSERT_NE(store.Endpoint(), "");
    harness::TrickleProxy proxy(store.Endpoint());
    ASSERT_NE(proxy.Endpoint(), "");
    harness::Service svc;
    ASSERT_EQ(svc.Start("qv_store_trickle",
                        [&](setting::AppConfig& c) {
                            c.MinioConfig->Endpoint = proxy.Endpoint();
                            c.MinioConfig->StallTimeout = kStall;
                            c.MinioConfig->CallTimeout = kCall;
                        }),
              "");
    const int port = svc.Port();
    const harness::Client admin = harness::Login(port, "admin", "Admin#1234");
    ASSERT_FALSE(admin.token.empty());
    ASSERT_EQ(Send(port, admin, "before the trickle", false).code, 1000);

    proxy.Trickle(true);
    std::vector<Outcome> outcomes(kUploads);
    {
        std::vector<std::jthread> uploads;
        for (int i = 0; i < kUploads; ++i)
            uploads.emplace_back([&, i] { outcomes[i] = Send(port, admin, "trickled " + std::to_string(i), i % 7 == 0); });
    }
    // Each is answered as an upload the store failed, once the deadline has
    // passed and soon after it; those that waited for a worker as well.
    for (int i = 0; i < kUploads; ++i) {
        SCOPED_TRACE("upload " + std::to_string(i));
        EXPECT_EQ(outcomes[i].httpStatus, 200);
        EXPECT_EQ(outcomes[i].code, 1001);
        EXPECT_GE(outcomes[i].took, std::chrono::seconds(kCall)) << Secs(outcomes[i].took) << " s";
        EXPECT_LE(outcomes[i].took, std::chrono::seconds(kCall) + kAfter) << Secs(outcomes[i].took) << " s";
    }
    // The store client's line says which deadline passed, once per upload.
    int timedOut = 0;
    for (const auto& e : harness::LogEntries(svc, "minio UploadFile failed:")) {
        const auto* err = e.if_contains("error");
        timedOut += err && err->is_string() && std::string(err->get_string()) == kTimedOut;
    }
    EXPECT_EQ(timedOut, kUploads);
    EXPECT_EQ(harness::OpenSpoolFiles(), 0);

    // Replies flow again: uploads go through.
    proxy.Trickle(false);
    EXPECT_EQ(Send(port, admin, "after the trickle", false).code, 1000);
    EXPECT_EQ(Send(port, admin, "after the trickle", true).code, 1000);
    EXPECT_EQ(harness::OpenSpoolFiles(), 0);
    svc.Stop();
}

TEST(StoreTrickle, StartUpGivesUpAtTheCallDeadline) {
    harness::OwnStore store;
    if (!store.Missing().empty()) GTEST_SKIP() << store.Missing();
    ASSERT_NE(store.Endpoint(), "");
    std::optional<harness::TrickleProxy> proxy(std::in_place, store.Endpoint());
    ASSERT_NE(proxy->Endpoint(), "");
    proxy->Trickle(true);
    harness::Service svc;
    const auto t0 = Clock::now();
    auto start = std::async(std::launch::async, [&] {
        return svc.Start("qv_store_trickle_start", [&](setting::AppConfig& c) {
            c.MinioConfig->Endpoint = proxy->Endpoint();
            c.MinioConfig->StallTimeout = kStall;
            c.MinioConfig->CallTimeout = kCall;
        });
    });
    const bool ended = start.wait_for(std::chrono::seconds(kCall) + kAfter) == std::future_status::ready;
    const auto took = Clock::now() - t0;
    // A start that goes on past the bound is ended with the proxy's sockets.
    if (!ended) proxy.reset();
    EXPECT_EQ(start.get(), kTimedOut);
    EXPECT_TRUE(ended) << "start-up still waited on the store after " << Secs(took) << " s";
    EXPECT_GE(took, std::chrono::seconds(kCall));
    EXPECT_EQ(harness::Logged(svc, "minio BucketExists failed:"), 1);
    svc.Stop();
}

}  // namespace
