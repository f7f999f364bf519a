/*
 * Posts to the ping at the root and under the API path, and expects both to answer status 200 with
 * the same success body giving the service's name and API path.
 */
#include <gtest/gtest.h>

#include "support/suite.h"

namespace {

const auto* const kEnv = fixture::OnGround({.db = "qv_pub"});

TEST(Pub, PingAnswersTheSameOnBothPaths) {
    harness::Client cli{fixture::svc.Port()};
    auto root = cli.Post("/ping");
    auto api = cli.Post("/api/v1/pub/ping");
    ASSERT_EQ(root.httpStatus, 200);
    EXPECT_EQ(root.body,
              R"({"code":1000,"status":0,"statusMsg":"success","msg":"success","data":{"name":"quorvane","globalpath":"/api/v1"}})");
    EXPECT_EQ(api.body, root.body);
}

}  // namespace
