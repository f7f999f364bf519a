#include <gtest/gtest.h>

#include "harness.h"

namespace {

harness::Service svc;

class Pub : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(svc.Start("qv_pub"), ""); }
    static void TearDownTestSuite() { svc.Stop(); }
};

TEST_F(Pub, PingAnswersTheSameOnBothPaths) {
    harness::Client cli{svc.Port()};
    auto root = cli.Post("/ping");
    auto api = cli.Post("/api/v1/pub/ping");
    ASSERT_EQ(root.httpStatus, 200);
    EXPECT_EQ(root.body,
              R"({"code":1000,"status":0,"statusMsg":"success","msg":"success","data":{"name":"quorvane","globalpath":"/api/v1"}})");
    EXPECT_EQ(api.body, root.body);
}

TEST_F(Pub, SysInfoNeedsASession) {
    harness::Client cli{svc.Port()};
    cli.clientType = "";
    auto r = cli.Post("/api/v1/pub/sysinfo");
    EXPECT_EQ(r.code(), 1101);
    EXPECT_EQ(r.status(), 90901);
}

}  // namespace
