// Users over HTTP: the stored password form, roles written per user,
// passwords never answered, stamps, links checked on write, sessions ended
// by administrators, and the current user's own information and profile.
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <future>
#include <string>
#include <vector>

#include "support/suite.h"
#include "support/users_fixture.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// Sets up the shared service environment on database qv_user. The result is held in a
// namespace-scope constant, so the call runs during static initialization, before any test.
const auto* const kEnv = fixture::OnGround({.db = "qv_user"});

// The fixture has no fields of its own. Its helpers reach users only through the admin session's
// API calls, and the tests check the database through Q.
class UserTest : public ::testing::Test {
protected:
    // Finds a user by code by fetching the whole list through the admin session and scanning it.
    // When nothing matches it returns an empty object, so a caller's .at() on the result throws
    // instead of finding a field.
    json::object Listed(const std::string& code) {
        auto r = admin.Post("/api/v1/user/list");
        // This is a linear scan: the first entry whose code equals the argument wins, and any
        // later entry with the same code is ignored.
        for (const auto& v : r.data().as_array())
            if (v.at("code").as_string() == code) return v.as_object();
        return {};
    }

    // Adds an operator user with mobile 123 and the password in the client form that
    // fixture::ClientPassword gives. It then returns the listed row, so the caller gets the id and
    // current ts stamp that later edits and deletes must send.
    json::object NewUser(const std::string& code, const std::string& password, json::array roles = {}) {
        json::value body{{"code", code},        {"name", code + " name"}, {"password", fixture::ClientPassword(password)},
                         {"isoperator", 1},     {"roles", roles},         {"mobile", "123"}};
        auto r = admin.Post("/api/v1/user/add", body);
        // These are EXPECTs, not ASSERTs, so a failed add still falls through to Listed, which
        // then yields an empty object.
        EXPECT_EQ(r.code(), 1000) << r.body;
        EXPECT_EQ(r.status(), 0) << r.body;
        return Listed(code);
    }
};

// Every key named password anywhere in a reply is empty.
void ExpectNoPassword(const json::value& v, const std::string& where) {
    // Walks objects and arrays recursively, and stops at scalars. A password key is checked and
    // its value is still walked, so anything nested under it is covered too.
    if (v.is_object()) {
        for (const auto& kv : v.as_object()) {
            // Only an empty string passes; null or any non-empty value fails, with where naming
            // the call. An object with no password key is not flagged.
            if (kv.key() == "password") EXPECT_EQ(kv.value(), json::value("")) << where;
            ExpectNoPassword(kv.value(), where);
        }
    } else if (v.is_array()) {
        for (const auto& e : v.as_array()) ExpectNoPassword(e, where);
    }
}

TEST_F(UserTest, AddStoresBcryptAndOneRoleRowPerRoleAndNeverAnswersThePassword) {
    auto r = admin.Post("/api/v1/user/add", json::value{{"code", "u-add"},
                                                         {"name", "Add"},
                                                         {"password", fixture::ClientPassword("S3cret!")},
                                                         {"isoperator", 1},
                                                         {"roles", json::array{{{"id", 10000}}, {{"id", 10001}}}}});
    ASSERT_EQ(r.status(), 0) << r.body;
    ExpectNoPassword(r.json, "add");
    // The reply's data carries the new id, which is turned into text to build the SQL queries
    // below.
    const std::string id = std::to_string(r.data().at("id").as_int64());
    std::string stored = Q("select password from sysuser where id=" + id);
    // A bcrypt hash of the 2b form starts with $2b$ and is 60 characters long. Checking both shows
    // the row holds a hash, not the sent password.
    EXPECT_EQ(stored.substr(0, 4), "$2b$");
    EXPECT_EQ(stored.size(), 60u);
    // There is one sysuserrole row per role sent: two roles give a count of 2.
    EXPECT_EQ(Q("select count(*) from sysuserrole where user_id=" + id), "2");
    // The new user can log in with the password that was sent.
    EXPECT_FALSE(fixture::LoginAs(svc, "u-add", "S3cret!").token.empty());

    // The same code again is refused and writes nothing.
    r = admin.Post("/api/v1/user/add",
                   json::value{{"code", "u-add"}, {"name", "Other"}, {"password", fixture::ClientPassword("x")}});
    // A repeated code gets status 10300. The count staying at 1 shows the refused add wrote no
    // second row.
    EXPECT_EQ(r.status(), 10300);
    EXPECT_EQ(Q("select count(*) from sysuser where usercode='u-add'"), "1");
    // A password that does not decrypt: 1099, nothing written.
    r = admin.Post("/api/v1/user/add", json::value{{"code", "u-nopw"}, {"name", "N"}, {"password", ""}});
    // Here the refusal is in code, not status. A count of 0 shows no row was written.
    EXPECT_EQ(r.code(), 1099);
    EXPECT_EQ(Q("select count(*) from sysuser where usercode='u-nopw'"), "0");

    // The full list and the caller's own info are both walked whole, so every nested password
    // field in them must be empty.
    for (const char* path : {"/api/v1/user/list", "/api/v1/user/userInfo"}) ExpectNoPassword(admin.Post(path).json, path);
    // A code check sent with a password field. 10300 is expected because u-add exists by now, and
    // the reply must still carry no password.
    r = admin.Post("/api/v1/user/validatUserCode", json::value{{"code", "u-add"}, {"password", "leak"}});
    EXPECT_EQ(r.status(), 10300);
    ExpectNoPassword(r.json, "validatUserCode");
}

TEST_F(UserTest, EditKeepsAnEmptyPasswordAndAStaleStampChangesNothing) {
    auto u = NewUser("u-edit", "First1!", json::array{{{"id", 10001}}});
    const std::string id = std::to_string(u.at("id").as_int64());
    // Kept for comparison after the edit, because an edit with an empty password must leave this
    // hash unchanged.
    const std::string stored = Q("select password from sysuser where id=" + id);

    // The listed row, with its current ts, is the edit body, so the first edit carries a valid
    // stamp.
    json::object body = u;
    body["name"] = "Renamed";
    body["password"] = "";
    body["roles"] = json::array{{{"id", 10000}}};
    auto r = admin.Post("/api/v1/user/edit", json::value(body));
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(Q("select username from sysuser where id=" + id), "Renamed");
    EXPECT_EQ(Q("select password from sysuser where id=" + id), stored);
    // string_agg joins all of the user's role ids. The single value 10000 shows the old role 10001
    // was replaced, not kept alongside.
    EXPECT_EQ(Q("select string_agg(role_id::text, ',') from sysuserrole where user_id=" + id), "10000");

    // The same stamp again: refused, neither the row nor the roles change.
    body["name"] = "Again";
    // body still holds the ts that the first edit made stale. Sending an empty role list here
    // means a role count still at 1 shows the roles were untouched.
    body["roles"] = json::array{};
    r = admin.Post("/api/v1/user/edit", json::value(body));
    EXPECT_EQ(r.status(), 10001);
    EXPECT_EQ(Q("select username from sysuser where id=" + id), "Renamed");
    EXPECT_EQ(Q("select count(*) from sysuserrole where user_id=" + id), "1");
}

TEST_F(UserTest, LinkedIdsMustExist) {
    auto u = NewUser("u-link", "pw");
    // Each case names one link field, a value pointing at id 777777 (which no test creates), and
    // the status expected for that field.
    struct Case {
        const char* key;
        json::value value;
        int64_t status;
    };
    const Case cases[] = {
        {"department", {{"id", 777777}}, 10405},
        {"avatar", {{"fileid", 777777}}, 11203},
        {"operatingpost", {{"id", 777777}}, 90902},
    };
    // Each bad link is tried both on an edit of the existing user and on an add of a new one, and
    // both must give the same status.
    for (const auto& c : cases) {
        json::object body = u;
        // An empty password keeps the stored one, so the edit body differs from the listed row
        // only in the link field.
        body["password"] = "";
        body[c.key] = c.value;
        auto r = admin.Post("/api/v1/user/edit", json::value(body));
        EXPECT_EQ(r.status(), c.status) << c.key;
        r = admin.Post("/api/v1/user/add", json::value{{"code", std::string("u-link-") + c.key},
                                                       {"password", fixture::ClientPassword("pw")},
                                                       {c.key, c.value}});
        EXPECT_EQ(r.status(), c.status) << c.key;
    }
    // None of the refused adds wrote a row.
    EXPECT_EQ(Q("select count(*) from sysuser where usercode like 'u-link-%'"), "0");
    // An unchanged ts shows none of the refused edits touched the row.
    EXPECT_EQ(Listed("u-link").at("ts"), u.at("ts"));
}

TEST_F(UserTest, ConcurrentAddsOfOneCodeCreateOneUser) {
    std::vector<std::future<int64_t>> adds;
    for (int i = 0; i < 6; ++i) {
        // Six adds of one code run on separate threads (std::launch::async), each with a different
        // name, and each returns its status.
        adds.push_back(std::async(std::launch::async, [i] {
            auto r = admin.Post("/api/v1/user/add", json::value{{"code", "u-race"},
                                                                 {"name", "race " + std::to_string(i)},
                                                                 {"password", fixture::ClientPassword("pw")}});
            return r.status();
        }));
    }
    int ok = 0;
    // Counts successes: a comparison that is true adds 1.
    for (auto& f : adds) ok += f.get() == 0;
    // Exactly one add succeeds, and exactly one live row (dr=0) carries the code.
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(Q("select count(*) from sysuser where usercode='u-race' and dr=0"), "1");
}

TEST_F(UserTest, ThePresetAdministratorCannotBeDeleted) {
    auto a = Listed("admin");
    // Sends the admin's current ts, so the delete can only be refused by the preset-user rule, not
    // by a stale stamp.
    auto r = admin.Post("/api/v1/user/delete", json::value{{"id", 10000}, {"ts", a.at("ts")}, {"code", "admin"}});
    EXPECT_EQ(r.status(), 80036);
    // dr staying 0 means the row was not marked deleted.
    EXPECT_EQ(Q("select dr from sysuser where id=10000"), "0");
}

TEST_F(UserTest, BatchDeleteIsAllOrNoneAndNamesTheStaleUser) {
    auto a = NewUser("u-batch-a", "pw");
    auto b = NewUser("u-batch-b", "pw");
    // Builds one batch element with a chosen stamp and a password field, which the reply must not
    // echo.
    auto el = [](const json::object& u, const json::value& ts) {
        return json::value{{"id", u.at("id")}, {"ts", ts}, {"code", u.at("code")}, {"password", "leak"}};
    };
    const json::value stale = a.at("ts");  // not b's stamp
    auto r = admin.Post("/api/v1/user/deletemultiple", json::value(json::array{el(a, a.at("ts")), el(b, stale)}));
    // One bad element refuses the whole batch. Both users stay live, including a, whose stamp was
    // right.
    EXPECT_EQ(r.status(), 10001) << r.body;
    ExpectNoPassword(r.json, "deletemultiple");
    EXPECT_EQ(Q("select count(*) from sysuser where dr=0 and usercode in ('u-batch-a','u-batch-b')"), "2");
    // The service log must hold a line naming u-batch-b. The text is matched exactly as written,
    // double space included.
    bool logged = false;
    for (const auto& line : svc.LogLines())
        logged = logged || line.find("DeleteUsers UserCodeu-batch-b  failed,the doc has been refreshed") != std::string::npos;
    EXPECT_TRUE(logged) << "the refusal names the stale user's code";

    // With both current stamps, the same batch succeeds and marks both rows dr=1.
    r = admin.Post("/api/v1/user/deletemultiple", json::value(json::array{el(a, a.at("ts")), el(b, b.at("ts"))}));
    EXPECT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(Q("select count(*) from sysuser where dr=1 and usercode in ('u-batch-a','u-batch-b')"), "2");
}

TEST_F(UserTest, AnAdministratorEndsTheSessionsOfAUserHeDisablesOrDeletes) {
    auto u = NewUser("u-sess", "pw1", json::array{{{"id", 10001}}});
    auto web = fixture::LoginAs(svc, "u-sess", "pw1");
    // A second session of the same user under client type tavrelmob, so ending sessions is checked
    // across client types.
    auto mob = fixture::LoginAs(svc, "u-sess", "pw1", "tavrelmob");
    ASSERT_FALSE(web.token.empty());
    // Code 1000 shows the web session works before the user is disabled.
    ASSERT_EQ(web.Post("/api/v1/user/userInfo").code(), 1000);

    json::object body = u;
    body["password"] = "";
    // Setting status 1 disables the user, after which both sessions get 1104.
    body["status"] = 1;
    ASSERT_EQ(admin.Post("/api/v1/user/edit", json::value(body)).status(), 0);
    EXPECT_EQ(web.Post("/api/v1/user/userInfo").code(), 1104);
    EXPECT_EQ(mob.Post("/api/v1/user/userInfo").code(), 1104);

    // Enabled again, a new login works; a password set by an administrator
    // ends it too.
    u = Listed("u-sess");
    // The body is built from a fresh listing, because the disabling edit changed ts.
    body = u;
    body["password"] = "";
    body["status"] = 0;
    ASSERT_EQ(admin.Post("/api/v1/user/edit", json::value(body)).status(), 0);
    // A new login is needed after enabling, because the earlier sessions stay ended.
    web = fixture::LoginAs(svc, "u-sess", "pw1");
    ASSERT_EQ(web.Post("/api/v1/user/userInfo").code(), 1000);
    body = Listed("u-sess");
    // An administrator's new password replaces the hash and must end the session opened with pw1.
    body["password"] = fixture::ClientPassword("pw2");
    ASSERT_EQ(admin.Post("/api/v1/user/edit", json::value(body)).status(), 0);
    EXPECT_EQ(web.Post("/api/v1/user/userInfo").code(), 1104);
    // Logging in with pw2 succeeding shows the new password was stored.
    web = fixture::LoginAs(svc, "u-sess", "pw2");
    ASSERT_FALSE(web.token.empty());

    // The delete needs the ts written by the password edit, so the row is read again.
    auto d = Listed("u-sess");
    ASSERT_EQ(admin.Post("/api/v1/user/delete", json::value{{"id", d.at("id")}, {"ts", d.at("ts")}, {"code", "u-sess"}})
                  .status(),
              0);
    // Deleting the user ends its remaining session as well.
    EXPECT_EQ(web.Post("/api/v1/user/userInfo").code(), 1104);
}

TEST_F(UserTest, MenusOfAllRolesUnitedAndOrdered) {
    // Two roles that both grant 9020; one adds 9000, the other 1.
    auto addRole = [&](const std::string& name, json::array auths) {
        auto r = admin.Post("/api/v1/role/add", json::value{{"name", name}});
        EXPECT_EQ(r.status(), 0);
        json::value id = r.data().at("id"), ts;
        auto list = admin.Post("/api/v1/role/list");
        for (const auto& v : list.data().as_array())
            if (v.at("id") == id) ts = v.at("ts");
        r = admin.Post("/api/v1/role/updaterolemenus",
                       json::value{{"role", {{"id", id}, {"ts", ts}, {"name", name}}}, {"auths", auths}});
        EXPECT_EQ(r.status(), 0) << r.body;
        return id;
    };
    auto r1 = addRole("menus-a", json::array{{{"id", 9020}}, {{"id", 9000}}});
    auto r2 = addRole("menus-b", json::array{{{"id", 9020}}, {{"id", 1}}});
    // The user holds both roles, so menus 9020 (granted twice), 9000 and 1 meet in its info.
    NewUser("u-menus", "pw", json::array{{{"id", r1}}, {{"id", r2}}});
    auto me = fixture::LoginAs(svc, "u-menus", "pw");
    auto r = me.Post("/api/v1/user/userInfo");
    ASSERT_EQ(r.status(), 0) << r.body;
    std::vector<int64_t> ids;
    // Collects the ids in reply order and checks that each menu carries an empty AddFromVersion.
    for (const auto& m : r.data().at("menulist").as_array()) {
        ids.push_back(m.at("id").as_int64());
        EXPECT_EQ(m.at("AddFromVersion"), json::value(""));
    }
    // The result is united without the duplicate and sorted ascending: {9020, 9000} and {9020, 1}
    // give 1, 9000, 9020.
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 9000, 9020}));
    EXPECT_EQ(r.data().at("roles").as_array().size(), 2u);
    EXPECT_EQ(r.data().at("status"), json::value(0));

    // Without roles: both lists null, status 0.
    NewUser("u-noroles", "pw");
    r = fixture::LoginAs(svc, "u-noroles", "pw").Post("/api/v1/user/userInfo");
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(r.data().at("menulist").is_null());
    EXPECT_TRUE(r.data().at("roles").is_null());

    // The catalogue for any session.
    r = me.Post("/api/v1/user/getmenu");
    // u-menus holds only three menus, yet getmenu returns all 49 entries.
    EXPECT_EQ(r.data().as_array().size(), 49u);
}

TEST_F(UserTest, ProfileIsOnlyOnesOwn) {
    auto u = NewUser("u-prof", "pw", json::array{{{"id", 10001}}});
    auto me = fixture::LoginAs(svc, "u-prof", "pw");
    auto a = Listed("admin");
    // u-prof targets the admin row with the admin's current ts, so only the own-profile rule can
    // refuse it, with 10304.
    auto r = me.Post("/api/v1/user/modifyprofile",
                     json::value{{"id", 10000}, {"ts", a.at("ts")}, {"mobile", "666"}, {"email", "x@y"}});
    EXPECT_EQ(r.status(), 10304);
    // coalesce turns a null mobile into an empty string, so the comparison never meets null.
    EXPECT_NE(Q("select coalesce(mobile,'') from sysuser where id=10000"), "666");

    // Edits the user's own row, using the stamp NewUser returned.
    r = me.Post("/api/v1/user/modifyprofile", json::value{{"id", u.at("id")}, {"ts", u.at("ts")}, {"mobile", "555"}});
    ASSERT_EQ(r.status(), 0) << r.body;
    // The second change with the stamp of the first reply succeeds.
    r = me.Post("/api/v1/user/modifyprofile", json::value{{"id", u.at("id")}, {"ts", r.data().at("ts")}, {"mobile", "556"}});
    EXPECT_EQ(r.status(), 0) << r.body;
    // The last accepted value is the one stored.
    EXPECT_EQ(Q("select mobile from sysuser where id=" + std::to_string(u.at("id").as_int64())), "556");
    // A picture that is no file record is refused.
    r = me.Post("/api/v1/user/modifyprofile",
                json::value{{"id", u.at("id")}, {"ts", r.data().at("ts")}, {"avatar", {{"fileid", 99999}}}});
    // 11203 is the same status the avatar case gets in LinkedIdsMustExist.
    EXPECT_EQ(r.status(), 11203);
}

TEST_F(UserTest, AvatarPictureIsStoredAndLinked) {
    // Posts multipart form data straight to the service port with the admin token and client type.
    // If no response arrives, an empty Reply is returned.
    auto upload = [&](const httplib::MultipartFormDataItems& items) {
        httplib::Client cli("127.0.0.1", svc.Port());
        httplib::Headers h{{"Authorization", "Bearer " + admin.token}, {"XClientType", admin.clientType}};
        auto res = cli.Post("/api/v1/user/changeAvatar", h, items);
        harness::Reply r;
        if (res) r.json = json::parse(res->body);
        return r;
    };
    // A 70006-byte body made of a six-byte prefix and 70000 filler bytes, sent as me.png with type
    // image/png.
    const std::string picture = std::string("\x89PNG\r\n", 6) + std::string(70000, 'p');
    auto r = upload({{"file", picture, "me.png", "image/png"}});
    ASSERT_EQ(r.code(), 1000);
    ASSERT_EQ(r.status(), 0);
    // The reply's data is the link to the stored picture.
    const std::string url(r.data().as_string());
    EXPECT_NE(url.find(".png"), std::string::npos) << url;
    // The link serves the same bytes.
    httplib::Client store(url.substr(0, url.find('/', url.find("//") + 2)));
    auto got = store.Get(url.substr(url.find('/', url.find("//") + 2)));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    // The served body must equal the upload byte for byte.
    EXPECT_EQ(got->body, picture);

    // A form without a file field is refused with code 1001.
    r = upload({{"other", "x", "x.png", "image/png"}});
    EXPECT_EQ(r.code(), 1001);
}

}  // namespace
