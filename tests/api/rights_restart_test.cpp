// Rights cached in Redis do not outlive a restart: a grant written while the
// service was down (as a schema upgrade writes them) counts at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/harness.h"
#include "support/users_fixture.h"

namespace {

constexpr int64_t kRedisDb = 12;

TEST(RightsRestart, RightsWrittenWhileStoppedCountAfterTheRestart) {
    const auto& env = harness::Env();
    // Entries of earlier runs in this Redis database would only blur the check.
    const std::string flush = "redis-cli -h " + env.redisHost + " -p " + std::to_string(env.redisPort) + " -n " +
                              std::to_string(kRedisDb) + " flushdb >/dev/null";
    ASSERT_EQ(std::system(flush.c_str()), 0);

    harness::Service svc;
    ASSERT_EQ(svc.Start("qv_rights_restart", [](setting::AppConfig& c) {
        c.RedisConfig->Enabled = true;
        c.RedisConfig->Db = kRedisDb;
    }), "");
    const int32_t id = fixture::InsertUser(svc, "restart-user", "pw", {10001});
    auto me = fixture::LoginAs(svc, "restart-user", "pw");
    ASSERT_FALSE(me.token.empty());
    ASSERT_EQ(me.Post("/api/v1/ou/list").status(), 90911);  // the rights are cached now

    // Written straight into the tables, as an upgrade at start-up does.
    harness::Query(svc.DbName(), "insert into sysuserrole(user_id, role_id) values(" + std::to_string(id) + ", 10000)");
    EXPECT_EQ(me.Post("/api/v1/ou/list").status(), 90911);  // still the cached copy

    ASSERT_EQ(svc.Restart(), "");
    me.port = svc.Port();  // the session itself lives in Redis and survives
    auto r = me.Post("/api/v1/ou/list");
    EXPECT_EQ(r.code(), 1000) << r.body;
    EXPECT_EQ(r.status(), 0) << r.body;
    svc.Stop();
}

}  // namespace
