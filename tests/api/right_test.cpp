// Menu rights enforced by the service, and the landing page.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "support/suite.h"
#include "support/users_fixture.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// Made during static initialization with this suite's own database name, before any test below
// runs.
const auto* const kEnv = fixture::OnGround({.db = "qv_right"});

class RightTest : public ::testing::Test {
protected:
    // Reads the whole role list through the admin session and returns the first role whose name
    // matches exactly, or an empty object when none does; callers then call at("id") and at("ts"),
    // which throw on that empty object.
    json::object Role(const std::string& name) {
        auto r = admin.Post("/api/v1/role/list");
        for (const auto& v : r.data().as_array())
            if (v.at("name").as_string() == name) return v.as_object();
        return {};
    }
};

// Administrative routes and the screen whose right opens them.
const char* const kAdminRoutes[] = {
    "/api/v1/user/list",       "/api/v1/user/add",          "/api/v1/user/edit",
    "/api/v1/user/delete",     "/api/v1/user/deletemultiple", "/api/v1/role/add",
    "/api/v1/role/edit",       "/api/v1/role/delete",       "/api/v1/role/deleteroles",
    "/api/v1/role/getmenus",   "/api/v1/role/updaterolemenus", "/api/v1/land/modify",
    "/api/v1/ou/list",         "/api/v1/ou/remove",         "/api/v1/dept/add",
    "/api/v1/dept/edit",       "/api/v1/dept/delete",       "/api/v1/dept/deletedepts",
    "/api/v1/op/add",          "/api/v1/op/edit",           "/api/v1/op/delete",
    "/api/v1/op/deleteops",
};

// Routes every session may call.
const char* const kOpenRoutes[] = {
    "/api/v1/user/userInfo", "/api/v1/user/getmenu", "/api/v1/role/list", "/api/v1/land/get",
    "/api/v1/dept/list",     "/api/v1/dept/simplist", "/api/v1/person/list", "/api/v1/op/list",
    "/api/v1/op/cache",      "/api/v1/person/cache",  "/api/v1/pub/sysinfo",
};

TEST_F(RightTest, APublicUserIsRefusedOnAdministrativeRoutesOnly) {
    fixture::InsertUser(svc, "r-public", "pw", {10001});
    auto pub = fixture::LoginAs(svc, "r-public", "pw");
    ASSERT_FALSE(pub.token.empty());
    // Joins four row counts into one string, such as "3/2/5/4", so a single comparison before and
    // after the loops finds a row written to any of the four tables.
    auto counts = [&] {
        return Q("select count(*) from sysuser where dr=0") + "/" + Q("select count(*) from sysrole where dr=0") + "/" +
               Q("select count(*) from department") + "/" + Q("select count(*) from operatingpost");
    };
    const std::string before = counts();

    for (const char* path : kAdminRoutes) {
        const std::string p = path;
        // The batch routes bind a JSON array, so they get a one-element array and the rest get an
        // object; each body then binds, and the refusal seen must come from the missing right. For
        // example /api/v1/user/deletemultiple holds "multiple" and gets the array.
        const bool list = p.find("multiple") != std::string::npos || p.find("deleteroles") != std::string::npos ||
                          p.find("deletedepts") != std::string::npos || p.find("deleteops") != std::string::npos;
        // The object carries the password "secret" so that the check below can tell whether a
        // refused reply echoes it.
        std::string body = list ? R"([{"id":10000,"name":"x","code":"admin"}])"
                                : R"({"id":10000,"name":"x","code":"admin","password":"secret","clienttype":"tavrelweb"})";
        auto r = pub.Post(path, body);
        EXPECT_EQ(r.code(), 1000) << path;
        // A refusal by right is code 1000 with status 90911, not a failed request.
        EXPECT_EQ(r.status(), 90911) << path << " " << r.body;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << path << " echoes a password";
    }
    for (const char* path : kOpenRoutes) {
        auto r = pub.Post(path);
        EXPECT_EQ(r.code(), 1000) << path;
        // These must not be refused by right; any other status passes.
        EXPECT_NE(r.status(), 90911) << path;
    }
    // Equal counts show that no refused request wrote a row.
    EXPECT_EQ(counts(), before);
    // The administrator's own web session is still there.
    EXPECT_EQ(admin.Post("/api/v1/user/userInfo").code(), 1000);

    // The refused add echoes the record as bound, its password empty.
    auto r = pub.Post("/api/v1/user/add", json::value{{"code", "evil"}, {"password", "p"}});
    EXPECT_EQ(r.data().at("code"), json::value("evil"));
    EXPECT_EQ(r.data().at("password"), json::value(""));
}

TEST_F(RightTest, AGrantTakesEffectAtTheNextRequestOfTheSameSession) {
    auto role = admin.Post("/api/v1/role/add", json::value{{"name", "grantee"}});
    ASSERT_EQ(role.status(), 0);
    // The user holds role 10001 and the new role, so the grant below is the only change to its
    // rights.
    fixture::InsertUser(svc, "r-grant", "pw", {10001, static_cast<int32_t>(role.data().at("id").as_int64())});
    auto me = fixture::LoginAs(svc, "r-grant", "pw");
    ASSERT_EQ(me.Post("/api/v1/user/list").status(), 90911);
    ASSERT_EQ(me.Post("/api/v1/user/list").status(), 90911);  // now from the cached rights

    auto g = Role("grantee");
    // Grants 9000 and 9020 to the role while the user's session is live; the very next call of
    // that session must see the grant, so the rights cached by the two calls above are not served
    // unchanged.
    auto r = admin.Post("/api/v1/role/updaterolemenus",
                        json::value{{"role", {{"id", g.at("id")}, {"ts", g.at("ts")}, {"name", "grantee"}}},
                                    {"auths", json::array{{{"id", 9000}, {"indeterminate", true}, {"selected", true}},
                                                          {{"id", 9020}, {"selected", true}}}}});
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(me.Post("/api/v1/user/list").status(), 0);

    // Taking the role away closes the route again.
    g = Role("grantee");
    // The role is read again because the rights update moved its stamp; the edit sends no member
    // list, which leaves the role without members and takes the user out of it.
    r = admin.Post("/api/v1/role/edit", json::value{{"id", g.at("id")}, {"ts", g.at("ts")}, {"name", "grantee"}});
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(me.Post("/api/v1/user/list").status(), 90911);
}

TEST_F(RightTest, LandingPageIsPublicAndGuardedByItsStamp) {
    // No token and, once the client type is cleared, no client type either: the landing page must
    // still answer.
    harness::Client anon;
    anon.port = svc.Port();
    anon.clientType.clear();
    auto r = anon.Post("/api/v1/land/get");
    ASSERT_EQ(r.code(), 1000);
    ASSERT_EQ(r.status(), 0) << r.body;
    auto page = r.data().as_object();
    EXPECT_FALSE(page.at("sysnamedisp").as_string().empty());

    page["sysnamedisp"] = "Site";
    // The modifier sent, 424242, is not kept; the answer names the admin who made the request, id
    // 10000 and code admin.
    page["modifyuser"] = json::value{{"id", 424242}};
    r = admin.Post("/api/v1/land/modify", json::value(page));
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_NE(r.data().at("ts"), page.at("ts"));
    EXPECT_EQ(r.data().at("modifyuser").at("id"), json::value(10000));
    EXPECT_EQ(r.data().at("modifyuser").at("code"), json::value("admin"));
    // The same request again carries a stale stamp.
    r = admin.Post("/api/v1/land/modify", json::value(page));
    // page still holds the stamp the first modify replaced, so the same request is now refused
    // with 10001.
    EXPECT_EQ(r.status(), 10001);
    EXPECT_EQ(anon.Post("/api/v1/land/get").data().at("sysnamedisp"), json::value("Site"));
    // A picture id that is no file record is refused.
    page = anon.Post("/api/v1/land/get").data().as_object();
    // 31337 is a picture id with no file record behind it, and the modify must answer 11203.
    page["file"] = json::value{{"fileid", 31337}};
    EXPECT_EQ(admin.Post("/api/v1/land/modify", json::value(page)).status(), 11203);
}

}  // namespace
