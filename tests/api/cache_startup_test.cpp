// The cache step of the service's start-up and shutdown, with Redis chosen.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dao/redis/redis.h"
#include "support/harness.h"

namespace {

// Returns a loopback port the harness reports as free, so a Redis section pointed at it is
// expected to fail its connection.
int ClosedPort() { return harness::FreeLoopbackPort(); }

// Index of the first line whose message is exactly msg, or -1.
int FindMessage(const std::vector<std::string>& lines, const std::string& msg) {
    // Matches the quoted JSON fragment "M":"msg", so a line counts only when its whole message
    // equals msg. Returning the first index lets callers compare the order of two messages.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("\"M\":\"" + msg + "\"") != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

// Start must fail, and the log must show the ping failure, then the cache step's failure. Both are
// at ERROR level and carry the same error text that Start returned.
TEST(CacheStartup, UnreachableRedisEndsStartUp) {
    harness::Service svc;
    std::string err = svc.Start("qv_cache_start_down", [](setting::AppConfig& c) {
        c.RedisConfig->Enabled = true;
        c.RedisConfig->Port = ClosedPort();
    });
    // The log is read before Stop, so only what start-up wrote is checked.
    auto lines = svc.LogLines();
    svc.Stop();
    ASSERT_NE(err, "");
    int ping = FindMessage(lines, "redis ping failed");
    int step = FindMessage(lines, "cache Init failed:");
    ASSERT_GE(ping, 0);
    ASSERT_GT(step, ping);
    for (int i : {ping, step}) {
        EXPECT_NE(lines[i].find("\"L\":\"ERROR\""), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("\"error\":\"" + err + "\""), std::string::npos) << lines[i];
    }
    EXPECT_EQ(FindMessage(lines, "redis connect success..."), -1);
}

// Database 14 keeps this service away from the 13 that cache_test.cpp flushes. With Redis chosen,
// the in-process cache is never started.
TEST(CacheStartup, ShutdownClosesRedisConnections) {
    harness::Service svc;
    std::string err = svc.Start("qv_cache_start_up", [](setting::AppConfig& c) {
        c.RedisConfig->Enabled = true;
        c.RedisConfig->Db = 14;
    });
    ASSERT_EQ(err, "");
    auto lines = svc.LogLines();
    EXPECT_GE(FindMessage(lines, "redis connect success..."), 0);
    EXPECT_EQ(FindMessage(lines, "localCache init success..."), -1);
    // Connections are counted open while the service runs and none remain after Stop.
    EXPECT_GT(redis::OpenConnections(), 0);
    svc.Stop();
    EXPECT_EQ(redis::OpenConnections(), 0);
}

}  // namespace
