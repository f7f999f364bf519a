// Operating posts over HTTP: name checks, stamps, the use check, the batch
// delete, the single-post reader and the list.
#include <gtest/gtest.h>

#include <future>

#include "dao/pg/org/operatingPost.h"
#include "pkg/codec/timestamp.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// Sets up the shared fixture on database qv_op once, when the test program starts.
const auto* const kEnv = fixture::OnGround({.db = "qv_op"});

class OPTest : public ::testing::Test {
protected:
    // Reads the stored stamp and formats it as Timestamp text, so every edit or delete sends the
    // post's current stamp.
    static std::string Ts(int32_t id) {
        codec::Timestamp t;
        EXPECT_EQ(codec::Timestamp::Parse(Q("select ts from operatingpost where id=" + std::to_string(id)), t), "");
        return t.Text();
    }
    static harness::Reply Post(const std::string& route, const json::value& body = json::object()) {
        return admin.Post("/api/v1/op/" + route, body);
    }
    // Returns the new post's id; the add is expected to succeed with status 0.
    static int32_t Add(const std::string& name) {
        auto r = Post("add", {{"name", name}, {"description", "d"}, {"status", 0}});
        EXPECT_EQ(r.status(), 0) << r.body;
        return static_cast<int32_t>(r.data().at("id").as_int64());
    }
    // The id, name and stamp body that edit and delete take, with the stamp read fresh on each
    // call.
    static json::object Rec(int32_t id, const std::string& name) { return {{"id", id}, {"name", name}, {"ts", Ts(id)}}; }
    // A post counts as live while its dr column is 0; deleted posts read 1.
    static bool Live(int32_t id) { return Q("select dr from operatingpost where id=" + std::to_string(id)) == "0"; }
    // Inserts a user that points at post op, with dr as given. The usercode combines op and dr, so
    // one post can have both a live and a deleted user.
    static void UserOn(int32_t op, int dr) {
        Q("insert into sysuser(usercode, username, password, op_id, dr) values('u" + std::to_string(op) + "_" +
          std::to_string(dr) + "', 'u', 'x', " + std::to_string(op) + ", " + std::to_string(dr) + ")");
    }
};

TEST_F(OPTest, Names) {
    EXPECT_EQ(Post("add", {{"name", "预置岗位"}}).status(), 11900);  // the seeded post is live
    EXPECT_EQ(Post("checkname", {{"id", 0}, {"name", "预置岗位"}}).status(), 11900);
    EXPECT_EQ(Post("checkname", {{"id", 10000}, {"name", "预置岗位"}}).status(), 0);

    int32_t a = Add("fitter");
    auto r = Post("add", {{"name", "fitter"}});
    EXPECT_EQ(r.status(), 11900);
    // An id posted with an add does not exempt the post that holds it.
    EXPECT_EQ(Post("add", {{"id", a}, {"name", "fitter"}}).status(), 11900);
    // The refused adds stored nothing: only one row has the name.
    EXPECT_EQ(Q("select count(*) from operatingpost where name='fitter'"), "1");
    EXPECT_EQ(Post("edit", Rec(a, "fitter")).status(), 0);  // own name

    // A duplicate name answers before a stale stamp.
    int32_t b = Add("turner");
    auto stale = Rec(b, "fitter");
    stale["ts"] = "2001-01-01T00:00:00Z";
    // Both the name and the stamp are wrong here, and the duplicate-name status comes back.
    EXPECT_EQ(Post("edit", stale).status(), 11900);
    stale["name"] = "turner";
    // With its own name restored, only the stale stamp is left, and a different status is
    // returned.
    EXPECT_EQ(Post("edit", stale).status(), 10001);

    // A deleted post's name is free.
    ASSERT_EQ(Post("delete", Rec(a, "fitter")).status(), 0);
    EXPECT_EQ(Post("edit", Rec(b, "fitter")).status(), 0);
    EXPECT_EQ(Q("select name from operatingpost where id=" + std::to_string(b)), "fitter");
    // The edit records which user made the change.
    EXPECT_EQ(Q("select modifyuserid from operatingpost where id=" + std::to_string(b)), "10000");
}

TEST_F(OPTest, ConcurrentAddsOfOneName) {
    std::vector<std::future<int64_t>> adds;
    for (int i = 0; i < 6; ++i)
        adds.push_back(std::async(std::launch::async, [] { return Post("add", {{"name", "race"}}).status(); }));
    int ok = 0;
    for (auto& f : adds) ok += f.get() == 0;
    // Exactly one add succeeds, and only one live row holds the name.
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(Q("select count(*) from operatingpost where name='race' and dr=0"), "1");
}

TEST_F(OPTest, DeletesAndUseCheck) {
    int32_t held = Add("held"), formerly = Add("formerly");
    UserOn(held, 0);
    UserOn(formerly, 1);  // only a deleted user names it
    auto r = Post("delete", Rec(held, "held"));
    // A post named by a live user cannot be deleted and stays live.
    EXPECT_EQ(r.status(), 80007);
    EXPECT_TRUE(Live(held));
    EXPECT_EQ(Post("delete", Rec(formerly, "formerly")).status(), 0);

    auto again = Rec(formerly, "formerly");
    again["ts"] = "2001-01-01T00:00:00Z";
    // Deleting an already deleted post with a stale stamp is refused with the stale-stamp status.
    EXPECT_EQ(Post("delete", again).status(), 10001);
    EXPECT_EQ(Post("edit", Rec(formerly, "formerly")).status(), 10001);  // already deleted

    // A batch whose second post is held: refused, the first stays live.
    int32_t first = Add("first");
    // The batch route takes a bare array of records; one held post refuses the whole batch.
    auto batch = admin.Post("/api/v1/op/deleteops", json::array{Rec(first, "first"), Rec(held, "held")});
    EXPECT_EQ(batch.status(), 80007);
    EXPECT_TRUE(Live(first));
    int32_t second = Add("second");
    EXPECT_EQ(admin.Post("/api/v1/op/deleteops", json::array{Rec(first, "first"), Rec(second, "second")}).status(), 0);
    EXPECT_FALSE(Live(first) || Live(second));
    // An empty batch succeeds.
    EXPECT_EQ(admin.Post("/api/v1/op/deleteops", json::array{}).status(), 0);
}

TEST_F(OPTest, Reader) {
    std::string err;
    // Id 0 and an id that was never used get the same status.
    for (int32_t id : {0, 999999}) {
        pg::OperatingPost op;
        op.id = id;
        EXPECT_EQ(op.GetInfoByID(err), 90902) << id;
    }
    int32_t gone = Add("gone");
    ASSERT_EQ(Post("delete", Rec(gone, "gone")).status(), 0);
    pg::OperatingPost op;
    op.id = gone;
    // The reader still returns a deleted post and reports dr as 1.
    ASSERT_EQ(op.GetInfoByID(err), 0);
    EXPECT_EQ(op.dr, 1);
    EXPECT_EQ(op.name, "gone");
    EXPECT_EQ(op.createuser.code, "admin");
    EXPECT_EQ(op.modifyuser.id, 10000);
}

TEST_F(OPTest, ListAndDanglingCreator) {
    auto list = Post("list");
    ASSERT_EQ(list.status(), 0) << list.body;
    EXPECT_EQ(list.data().at(0).at("createuser").at("code").as_string(), "admin");

    int32_t bad = Add("bad_creator");
    // Pointing the creator at a user id that does not exist makes both list and cache fail.
    Q("update operatingpost set createuserid=888888 where id=" + std::to_string(bad));
    EXPECT_EQ(Post("list").status(), 10100);
    EXPECT_EQ(Post("cache", {{"queryts", "2001-01-01T00:00:00Z"}}).status(), 10100);
    // With every post soft-deleted, list returns its own status and an empty array.
    Q("update operatingpost set dr=1 where dr=0");
    list = Post("list");
    EXPECT_EQ(list.status(), 90904);
    EXPECT_EQ(list.data(), json::array());
}

}  // namespace
