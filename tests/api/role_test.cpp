// Roles over HTTP: validation, names, members and rights rewritten whole,
// use checks of the delete, the batch delete and the stale-stamp guard.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <string>

#include "support/suite.h"
#include "support/users_fixture.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// Made during static initialization with this suite's own database name, before any test below
// runs.
const auto* const kEnv = fixture::OnGround({.db = "qv_role"});

class RoleTest : public ::testing::Test {
protected:
    // The live role with this name as the list shows it.
    json::object Listed(const std::string& name) {
        auto r = admin.Post("/api/v1/role/list");
        for (const auto& v : r.data().as_array())
            if (v.at("name").as_string() == name) return v.as_object();
        return {};
    }

    // Adds the role through the admin session and returns it as the list shows it, with the id and
    // stamp that later edits need; the checks are EXPECT, so a failed add goes on with an empty
    // object.
    json::object AddRole(const std::string& name, json::array members = {}) {
        auto r = admin.Post("/api/v1/role/add", json::value{{"name", name}, {"description", "d"}, {"member", members}});
        EXPECT_EQ(r.code(), 1000);
        EXPECT_EQ(r.status(), 0) << r.body;
        return Listed(name);
    }
};

// Every case lacks a name or sends it empty; each reply must be code 1001 with msg an object keyed
// by the missing field, a nested one named by its path, as role.name.
TEST_F(RoleTest, NameIsRequiredInEveryRequestThatCarriesARole) {
    struct Case {
        std::string path;
        json::value body;
        std::string field;
    };
    const Case cases[] = {
        {"/api/v1/role/validatename", json::value{{"id", 0}}, "name"},
        {"/api/v1/role/add", json::value{{"description", "x"}}, "name"},
        {"/api/v1/role/edit", json::value{{"id", 10001}, {"name", ""}}, "name"},
        {"/api/v1/role/delete", json::value{{"id", 10001}}, "name"},
        {"/api/v1/role/getmenus", json::value{{"id", 10001}}, "name"},
        {"/api/v1/role/updaterolemenus", json::value{{"role", {{"id", 10001}}}, {"auths", json::array{}}}, "role.name"},
    };
    for (const auto& c : cases) {
        auto r = admin.Post(c.path, c.body);
        EXPECT_EQ(r.code(), 1001) << c.path << " " << r.body;
        ASSERT_TRUE(r.msg().is_object()) << c.path << " " << r.body;
        EXPECT_TRUE(r.msg().as_object().contains(c.field)) << c.path << " " << r.body;
    }
    // A list element without a name fails the list, with the code's own text.
    auto r = admin.Post("/api/v1/role/deleteroles", json::value(json::array{{{"id", 5}, {"name", "a"}}, {{"id", 6}}}));
    EXPECT_EQ(r.code(), 1001);
    EXPECT_TRUE(r.msg().is_string()) << r.body;
}

TEST_F(RoleTest, NamesAreUniqueAmongLiveRoles) {
    AddRole("dup-name");
    auto r = admin.Post("/api/v1/role/add", json::value{{"name", "dup-name"}});
    // 10200 is the duplicate-name answer, given by both add and validatename.
    EXPECT_EQ(r.status(), 10200);
    r = admin.Post("/api/v1/role/validatename", json::value{{"id", 0}, {"name", "dup-name"}});
    EXPECT_EQ(r.status(), 10200);
    // Another letter case is another name; an edit keeping its own name passes.
    r = admin.Post("/api/v1/role/validatename", json::value{{"id", 0}, {"name", "DUP-name"}});
    EXPECT_EQ(r.status(), 0);
    auto role = Listed("dup-name");
    // Uses the listed stamp; an edit keeping its name does not clash with itself.
    r = admin.Post("/api/v1/role/edit", json::value{{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "dup-name"}});
    EXPECT_EQ(r.status(), 0) << r.body;
    // Exactly one live row holds the name after the refused add and the edit.
    EXPECT_EQ(Q("select count(*) from sysrole where rolename='dup-name' and dr=0"), "1");
}

TEST_F(RoleTest, MembersAndRightsAreRewrittenWholeAndGuardTheDelete) {
    int32_t u1 = fixture::InsertUser(svc, "rm-u1", "pw-u1");
    int32_t u2 = fixture::InsertUser(svc, "rm-u2", "pw-u2");
    // Two members at creation, so useduserrole counts 2.
    auto role = AddRole("members", json::array{{{"id", u1}}, {{"id", u2}}});
    ASSERT_TRUE(role.at("member").is_array());
    EXPECT_EQ(role.at("member").as_array().size(), 2u);
    EXPECT_EQ(role.at("useduserrole").as_int64(), 2);
    const std::string id = std::to_string(role.at("id").as_int64());

    // The edit's member list is the complete new list.
    auto r = admin.Post("/api/v1/role/edit", json::value{{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "members"},
                                                         {"member", json::array{{{"id", u2}}}}});
    ASSERT_EQ(r.status(), 0) << r.body;
    // string_agg over the role's rows gives u2 alone: u1 was dropped because the edit sent only
    // u2.
    EXPECT_EQ(Q("select string_agg(user_id::text, ',') from sysuserrole where role_id=" + id), std::to_string(u2));
    // A second edit with the stamp already used is refused.
    r = admin.Post("/api/v1/role/edit", json::value{{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "members"}});
    // The ts sent is the one from before the first edit, which moved it; one membership row left
    // shows that the refused edit wrote nothing.
    EXPECT_EQ(r.status(), 10001);
    EXPECT_EQ(Q("select count(*) from sysuserrole where role_id=" + id), "1");

    // Rights: written as sent, read back with the catalogue's entries.
    role = Listed("members");
    // 9000 as indeterminate and 9020 as fully selected; getmenus must read back both, with the
    // path of 9020 taken from the menu catalogue.
    json::array auths{{{"id", 9000}, {"selected", true}, {"indeterminate", true}},
                      {{"id", 9020}, {"selected", true}, {"indeterminate", false}}};
    r = admin.Post("/api/v1/role/updaterolemenus",
                   json::value{{"role", {{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "members"}}}, {"auths", auths}});
    ASSERT_EQ(r.status(), 0) << r.body;
    // The same stamp a second time, after the first update moved it.
    r = admin.Post("/api/v1/role/updaterolemenus",
                   json::value{{"role", {{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "members"}}}, {"auths", auths}});
    EXPECT_EQ(r.status(), 10001) << "a stale stamp must not rewrite the rights";
    r = admin.Post("/api/v1/role/getmenus", json::value{{"id", role.at("id")}, {"name", "members"}});
    ASSERT_EQ(r.status(), 0);
    ASSERT_EQ(r.data().as_array().size(), 2u);
    for (const auto& m : r.data().as_array()) {
        if (m.at("id").as_int64() == 9020) {
            EXPECT_EQ(m.at("path").as_string(), "/private/permission/user");
            EXPECT_EQ(m.at("indeterminate").as_bool(), false);
        } else {
            EXPECT_EQ(m.at("indeterminate").as_bool(), true);
        }
    }

    // Delete: members first (10201), then rights (10202).
    role = Listed("members");
    // A role with members is refused with 10201 first, though it also holds rights; clearing the
    // members then exposes 10202 for the rights.
    r = admin.Post("/api/v1/role/delete", json::value{{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "members"}});
    EXPECT_EQ(r.status(), 10201);
    // An edit without a member list empties the members, which the list then shows as null.
    r = admin.Post("/api/v1/role/edit", json::value{{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "members"}});
    ASSERT_EQ(r.status(), 0);
    role = Listed("members");
    EXPECT_TRUE(role.at("member").is_null());
    r = admin.Post("/api/v1/role/delete", json::value{{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "members"}});
    EXPECT_EQ(r.status(), 10202);
    // An empty auths array removes every right, after which getmenus answers null data.
    r = admin.Post("/api/v1/role/updaterolemenus",
                   json::value{{"role", {{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "members"}}},
                               {"auths", json::array{}}});
    ASSERT_EQ(r.status(), 0);
    r = admin.Post("/api/v1/role/getmenus", json::value{{"id", role.at("id")}, {"name", "members"}});
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(r.data().is_null());
    role = Listed("members");
    r = admin.Post("/api/v1/role/delete", json::value{{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "members"}});
    EXPECT_EQ(r.status(), 0);
    // Deletion marks the row with dr=1 rather than removing it.
    EXPECT_EQ(Q("select dr from sysrole where id=" + id), "1");
}

// The list counts every right and every membership row of each role, that
// of a deleted user too.
TEST_F(RoleTest, ListCountsRightsAndMemberships) {
    const int32_t u1 = fixture::InsertUser(svc, "rc-u1", "pw-u1"), u2 = fixture::InsertUser(svc, "rc-u2", "pw-u2");
    const int32_t u3 = fixture::InsertUser(svc, "rc-u3", "pw-u3");
    auto role = AddRole("counted", json::array{{{"id", u1}}, {{"id", u2}}, {{"id", u3}}});
    json::array auths{{{"id", 9000}, {"selected", true}, {"indeterminate", true}},
                      {{"id", 9020}, {"selected", true}, {"indeterminate", false}}};
    auto r = admin.Post("/api/v1/role/updaterolemenus",
                        json::value{{"role", {{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "counted"}}},
                                    {"auths", auths}});
    ASSERT_EQ(r.status(), 0) << r.body;
    // u3 is marked deleted but its membership row stays, so the role still counts 3 members.
    Q("update sysuser set dr=1 where id=" + Str(u3));
    AddRole("bare");

    struct Case {
        const char* name;
        int64_t rights, members;
    };
    // bare has neither members nor rights, so both its counts are 0.
    for (const Case& c : {Case{"counted", 2, 3}, Case{"bare", 0, 0}}) {
        const auto listed = Listed(c.name);
        ASSERT_FALSE(listed.empty()) << c.name;
        EXPECT_EQ(listed.at("usedrolemenu").as_int64(), c.rights) << c.name;
        EXPECT_EQ(listed.at("useduserrole").as_int64(), c.members) << c.name;
    }

    // Every listed role, the seeded ones too, as counted one role at a time.
    std::map<int64_t, std::string> counted;
    const auto list = admin.Post("/api/v1/role/list");
    ASSERT_EQ(list.status(), 0) << list.body;
    for (const auto& v : list.data().as_array())
        counted[v.at("id").as_int64()] = Str(v.at("usedrolemenu").as_int64()) + ":" + Str(v.at("useduserrole").as_int64());
    std::string listed;
    // Builds the same comma-separated id:rights:members form the query below produces, such as
    // id:2:3 for counted; the map's order by id matches the query's order by r.id.
    for (const auto& [id, n] : counted) listed += (listed.empty() ? "" : ",") + Str(id) + ":" + n;
    EXPECT_EQ(listed, Q("select string_agg(r.id || ':' || (select count(*) from sysrolemenu m where m.role_id = r.id) "
                        "|| ':' || (select count(*) from sysuserrole u where u.role_id = r.id), ',' order by r.id) "
                        "from sysrole r where r.dr = 0"));
}

TEST_F(RoleTest, DanglingLinksAreRefusedAndWriteNothing) {
    // 987654 matches no user, so the add is refused with 10100 and no role row is written, not
    // even one without members.
    auto r = admin.Post("/api/v1/role/add", json::value{{"name", "ghost-member"}, {"member", json::array{{{"id", 987654}}}}});
    EXPECT_EQ(r.status(), 10100);
    EXPECT_EQ(Q("select count(*) from sysrole where rolename='ghost-member'"), "0");

    auto role = AddRole("ghost-right");
    r = admin.Post("/api/v1/role/updaterolemenus",
                   json::value{{"role", {{"id", role.at("id")}, {"ts", role.at("ts")}, {"name", "ghost-right"}}},
                               {"auths", json::array{{{"id", 9020}}, {{"id", 4242}}}}});
    // 4242 is not in the menu catalogue, so the update answers 90902, and 9020, sent in the same
    // request, is not written either.
    EXPECT_EQ(r.status(), 90902);
    EXPECT_EQ(Q("select count(*) from sysrolemenu where role_id=" + std::to_string(role.at("id").as_int64())), "0");
    // The refused update did not move the stamp.
    EXPECT_EQ(Listed("ghost-right").at("ts"), role.at("ts"));
}

TEST_F(RoleTest, BatchDeleteIsAllOrNone) {
    int32_t u = fixture::InsertUser(svc, "batch-u", "pw");
    auto a = AddRole("batch-a");
    auto b = AddRole("batch-b");
    auto c = AddRole("batch-c", json::array{{{"id", u}}});
    auto el = [](const json::object& r) { return json::value{{"id", r.at("id")}, {"ts", r.at("ts")}, {"name", r.at("name")}}; };

    auto r = admin.Post("/api/v1/role/deleteroles", json::value(json::array{el(a), el(b), el(c)}));
    // The batch holds c, which has a member, so 10201 refuses all three and a and b stay live.
    EXPECT_EQ(r.status(), 10201);
    EXPECT_EQ(Q("select count(*) from sysrole where dr=0 and rolename in ('batch-a','batch-b')"), "2");
    // One role twice: the second update finds the stamp moved.
    r = admin.Post("/api/v1/role/deleteroles", json::value(json::array{el(a), el(a)}));
    EXPECT_EQ(r.status(), 10001);
    // dr of a still 0 shows that the delete of its first copy was undone along with the refused
    // batch.
    EXPECT_EQ(Q("select dr from sysrole where rolename='batch-a'"), "0");
    r = admin.Post("/api/v1/role/deleteroles", json::value(json::array{el(a), el(b)}));
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(Q("select count(*) from sysrole where dr=1 and rolename in ('batch-a','batch-b')"), "2");
    r = admin.Post("/api/v1/role/deleteroles", json::value(json::array{}));
    // An empty batch deletes nothing and succeeds.
    EXPECT_EQ(r.status(), 0);
}

}  // namespace
