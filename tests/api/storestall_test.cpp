// An object store that stops answering (its process stopped, so that the
// kernel still takes connections and requests and nothing answers them):
// uploads fail on the store client's deadlines with the answer of any failed
// upload, while the ping, lists and sign-ins keep the workers uploads may not
// take; once the store runs again, uploads go through and no upload file is
// left open. The suite starts a store of its own, which it stops.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "setting/setting.h"
#include "support/harness.h"
#include "support/logs.h"
#include "support/multipart.h"

namespace {

using harness::FormPart;
using harness::MultipartBody;
using Clock = std::chrono::steady_clock;

// Uploads waiting on the stopped store at once: more than the half of the
// 64 workers that uploads may take, and more than all of them.
constexpr int kUploads = 70;
// The stall deadline of this suite's store client. The other routes must
// answer before the first upload does, which comes only this long after it
// reached the store: far longer than a request takes even on a loaded,
// sanitized build, yet short enough for the three rounds of uploads.
constexpr int kStall = 15;

struct Upload {
    std::string path;
    std::vector<FormPart> form;
};

// An upload of one small file to each of the two upload routes.
Upload FileUpload(const std::string& content) {
    return {"/api/v1/file/receive", harness::ReceiveParts(content)};
}

Upload AvatarUpload(const std::string& content) {
    return {"/api/v1/user/changeAvatar", {FormPart::File("file", "face.png", content)}};
}

harness::Reply Send(int port, const harness::Client& who, const Upload& up) {
    httplib::Client cli("127.0.0.1", port);
    // Past any answer of a service that keeps its deadlines: a hang's bound.
    cli.set_read_timeout(180, 0);
    cli.set_write_timeout(180, 0);
    auto r = harness::PostForm(cli, up.path, MultipartBody(up.form), who.token);
    harness::Reply out;
    out.httpStatus = r.httpStatus;
    out.body = r.body;
    boost::system::error_code ec;
    out.json = boost::json::parse(r.body, ec);
    if (ec) out.json = nullptr;
    return out;
}

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Whether every upload has reached the service: its file is open, or its
// client has its answer. The worker closes an upload's file before its answer
// is sent, so the answers are read first: an upload answered by then was
// closed by then, and one answered later is still seen by its open file, or
// missed for a moment (never counted twice), and the count only ever falls
// short until the next look.
bool AllArrived(const std::atomic<int>& answered) {
    const int before = answered.load();
    return before + harness::OpenSpoolFiles() >= kUploads;
}

TEST(StoreStall, UploadsFailOnTheirDeadlineWhileOtherRoutesAnswer) {
    harness::OwnStore store;
    if (!store.Missing().empty()) GTEST_SKIP() << store.Missing();
    ASSERT_NE(store.Endpoint(), "");
    harness::Service svc;
    ASSERT_EQ(svc.Start("qv_store_stall",
                        [&](setting::AppConfig& c) {
                            c.MinioConfig->Endpoint = store.Endpoint();
                            c.MinioConfig->StallTimeout = kStall;
                        }),
              "");
    const int port = svc.Port();
    const harness::Client admin = harness::Login(port, "admin", "Admin#1234");
    ASSERT_FALSE(admin.token.empty());
    ASSERT_EQ(Send(port, admin, FileUpload("before the stop")).code(), 1000);

    struct Outcome {
        int httpStatus = 0;
        int64_t code = 0;
    };
    std::vector<Outcome> outcomes(kUploads);
    std::atomic<int> answered{0};
    // Joined however the test ends: the pause below is lifted first, so
    // that each upload is answered and its thread ends.
    std::vector<std::jthread> uploads;
    harness::OwnStore::Paused paused(store);
    for (int i = 0; i < kUploads; ++i) {
        uploads.emplace_back([&, i] {
            const std::string content = "waits on the store " + std::to_string(i);
            const auto r = Send(port, admin, i % 7 == 0 ? AvatarUpload(content) : FileUpload(content));
            outcomes[i] = {r.httpStatus, r.json.is_object() ? r.code() : 0};
            ++answered;
        });
    }
    const auto arrival = Clock::now();
    bool arrived = false;
    while (!(arrived = AllArrived(answered)) && Since(arrival) < 120)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(arrived) << harness::OpenSpoolFiles() << " upload files open and " << answered.load() << " answered of " << kUploads;

    // The routes that need no store answer as usual meanwhile, each before
    // any upload: they do not wait for a worker that uploads hold.
    const harness::Client anon{port};
    const struct {
        const char* name;
        std::function<bool()> call;
    } others[] = {
        {"ping", [&] { return anon.Post("/api/v1/pub/ping").httpStatus == 200; }},
        {"signed-in list", [&] { return admin.Post("/api/v1/dept/list").code() == 1000; }},
        // From the other client type: a sign-in ends the session of its own
        // type, which the waiting uploads go on with.
        {"login",
         [&] {
             harness::Reply r;
             harness::Login(port, "admin", "Admin#1234", "tavrelmob", &r);
             return r.code() == 1000 && r.status() == 0;
         }},
    };
    for (const auto& o : others) {
        EXPECT_TRUE(o.call()) << o.name;
        EXPECT_EQ(answered.load(), 0) << o.name << " was answered only once uploads were";
    }

    for (auto& t : uploads) t.join();
    // Each upload is answered as an upload the store failed, and the store
    // client's line says why, once.
    for (int i = 0; i < kUploads; ++i) {
        EXPECT_EQ(outcomes[i].httpStatus, 200) << "upload " << i;
        EXPECT_EQ(outcomes[i].code, 1001) << "upload " << i;
    }
    int timedOut = 0;
    for (const auto& e : harness::LogEntries(svc, "minio UploadFile failed:")) {
        const auto* err = e.if_contains("error");
        if (err && err->is_string() &&
            std::string(err->get_string()) == "object store timed out: no reply for " + std::to_string(kStall) + " s")
            ++timedOut;
    }
    EXPECT_EQ(timedOut, kUploads);
    EXPECT_EQ(harness::OpenSpoolFiles(), 0);

    // The store runs again: uploads go through.
    store.Resume();
    EXPECT_EQ(Send(port, admin, FileUpload("after the stop")).code(), 1000);
    EXPECT_EQ(Send(port, admin, AvatarUpload("after the stop")).code(), 1000);
    EXPECT_EQ(harness::OpenSpoolFiles(), 0);
    svc.Stop();
}

TEST(StoreStall, StartUpGivesUpOnAStoreThatDoesNotAnswer) {
    harness::OwnStore store;
    if (!store.Missing().empty()) GTEST_SKIP() << store.Missing();
    ASSERT_NE(store.Endpoint(), "");
    harness::OwnStore::Paused paused(store);
    harness::Service svc;
    const std::string err = svc.Start("qv_store_stall_start", [&](setting::AppConfig& c) {
        c.MinioConfig->Endpoint = store.Endpoint();
        c.MinioConfig->StallTimeout = 2;
    });
    EXPECT_EQ(err, "object store timed out: no reply for 2 s");
    EXPECT_EQ(harness::Logged(svc, "minio BucketExists failed:"), 1);
    svc.Stop();
}

}  // namespace
