// The object-store step of start-up: after the cache, before the engine; a
// store that cannot be reached ends start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/minio/minio.h"
#include "support/harness.h"

namespace {

// Indexes of the lines whose message is exactly msg.
std::vector<int> Find(const std::vector<std::string>& lines, const std::string& msg) {
    std::vector<int> out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("\"M\":\"" + msg + "\"") != std::string::npos) out.push_back(static_cast<int>(i));
    return out;
}

TEST(MinioStartup, StepRunsAfterTheCacheAndCreatesTheBucket) {
    harness::Service svc;
    ASSERT_EQ(svc.Start("qv_minio_start_up"), "");
    auto lines = svc.LogLines();
    bool exists = false;
    EXPECT_EQ(minio::BucketExists(minio::DefaultBucket(), exists), "");
    EXPECT_TRUE(exists);
    svc.Stop();
    auto cache = Find(lines, "localCache init success...");
    auto store = Find(lines, "minio init success...");
    ASSERT_EQ(cache.size(), 1u);
    ASSERT_EQ(store.size(), 1u);
    EXPECT_GT(store[0], cache[0]);
    EXPECT_TRUE(Find(lines, "minio Init failed:").empty());
}

TEST(MinioStartup, UnreachableStoreEndsStartUp) {
    harness::Service svc;
    const int closed = harness::FreeLoopbackPort();
    std::string err = svc.Start("qv_minio_start_down", [closed](setting::AppConfig& c) {
        c.MinioConfig->Endpoint = "127.0.0.1:" + std::to_string(closed);
    });
    auto lines = svc.LogLines();
    svc.Stop();
    ASSERT_NE(err, "");
    // Where it failed, then start-up's own line, and nothing after.
    auto where = Find(lines, "minio BucketExists failed:");
    auto step = Find(lines, "minio Init failed:");
    ASSERT_EQ(where.size(), 1u);
    ASSERT_EQ(step.size(), 1u);
    EXPECT_GT(step[0], where[0]);
    EXPECT_TRUE(Find(lines, "minio init success...").empty());
    EXPECT_TRUE(Find(lines, "init validator trans failed:").empty());
}

}  // namespace
