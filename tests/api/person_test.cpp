// Persons over HTTP: the address book, the person sync and the reader's
// handling of deleted and dangling links.
#include <gtest/gtest.h>

#include "dao/cache/cache.h"
#include "dao/pg/core/person.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

const auto* const kEnv = fixture::OnGround({.db = "qv_person"});

class PersonTest : public ::testing::Test {
protected:
    static int32_t User(const std::string& code, const std::string& extra = "", const std::string& values = "") {
        return std::stoi(Q("insert into sysuser(usercode, username, password" + extra + ") values('" + code +
                           "', 'name " + code + "', 'x'" + values + ") returning id"));
    }
    static const json::value* Find(const json::value& list, const std::string& code) {
        for (const auto& p : list.as_array())
            if (p.at("code").as_string() == code) return &p;
        return nullptr;
    }
};

TEST_F(PersonTest, ListAndSync) {
    int32_t op = std::stoi(Q("insert into operatingpost(name) values('welder') returning id"));
    User("worker", ", dept_id, op_id", ", 10000, " + std::to_string(op));
    User("nodept", ", dept_id", ", 777777");
    User("gone", ", dr", ", 1");

    auto list = admin.Post("/api/v1/person/list");
    ASSERT_EQ(list.status(), 0) << list.body;
    EXPECT_EQ(list.data().as_array().size(), 3u);  // live users, the administrator among them
    ASSERT_TRUE(Find(list.data(), "admin"));
    EXPECT_EQ(Find(list.data(), "admin")->at("systemflag").as_int64(), 1);
    EXPECT_FALSE(Find(list.data(), "gone"));
    const auto* worker = Find(list.data(), "worker");
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->at("deptcode").as_string(), "default");
    EXPECT_EQ(worker->at("opname").as_string(), "welder");
    EXPECT_EQ(Find(list.data(), "nodept")->at("deptcode").as_string(), "");
    EXPECT_EQ(Find(list.data(), "nodept")->at("opname").as_string(), "");
    EXPECT_EQ(list.data().at(0).at("code").as_string(), "nodept");  // the latest change first
    // The second list is made of cached copies; it reads the same, byte for byte.
    auto warm = admin.Post("/api/v1/person/list");
    EXPECT_EQ(warm.body, list.body);

    // The sync never lists the administrator, whatever changed.
    Q("update sysuser set ts = current_timestamp where systemflag = 1");
    auto sync = admin.Post("/api/v1/person/cache", json::object{});
    ASSERT_EQ(sync.status(), 0) << sync.body;
    const auto& news = sync.data().at("newitems");
    EXPECT_FALSE(Find(news, "admin"));
    ASSERT_TRUE(Find(news, "worker"));
    EXPECT_EQ(Find(news, "worker")->at("opname").as_string(), "welder");
    EXPECT_EQ(Find(news, "worker")->at("op_id").as_int64(), op);  // the same copy the list gives
    EXPECT_EQ(Find(news, "worker")->at("isoperator").as_int64(), 1);
    EXPECT_EQ(sync.data().at("delitems"), json::array());  // created and deleted alike: nowhere

    // The stamp the client posts back comes back unchanged, to the microsecond.
    auto same = admin.Post("/api/v1/person/cache", json::object{{"queryTs", "2020-02-03T04:05:06.000007+05:30"}});
    EXPECT_EQ(same.data().at("queryts").as_string(), "2020-02-03T04:05:06.000007+05:30");
    EXPECT_EQ(admin.Post("/api/v1/person/cache", json::object{{"queryts", "yesterday"}}).code(), 1001);
}

TEST_F(PersonTest, DamagedCopyIsReadAgain) {
    int32_t id = User("damaged");
    auto before = admin.Post("/api/v1/person/list");
    ASSERT_EQ(before.status(), 0) << before.body;
    for (const char* bad : {"not json", "", "[1]"}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(cache::Set(pub::DocPerson, id, bad), "");
        auto list = admin.Post("/api/v1/person/list");
        ASSERT_EQ(list.status(), 0) << list.body;
        EXPECT_EQ(list.body, before.body);
        int32_t exist = 0;
        std::string copy;
        ASSERT_EQ(cache::Get(pub::DocPerson, id, exist, copy), "");
        EXPECT_EQ(copy.front(), '{');  // replaced by the record
    }
    Q("update sysuser set dr = 1 where id = " + std::to_string(id));
}

TEST_F(PersonTest, DeletedUserResolves) {
    int32_t id = User("left", ", dr", ", 1");
    pg::Person p;
    p.id = id;
    std::string err;
    ASSERT_EQ(p.GetPersonInfoByID(err), 0) << err;
    EXPECT_EQ(p.dr, 1);
    EXPECT_EQ(p.code, "left");
    pg::Person none;
    none.id = 987654;
    EXPECT_EQ(none.GetPersonInfoByID(err), 10100);
}

// A list that cannot be read still answers a well-formed envelope: the
// failing status with an empty list.
TEST_F(PersonTest, UnreadableListAnswersEmptyArray) {
    Q("alter table sysuser rename to sysuser_away");
    auto list = admin.Post("/api/v1/person/list");  // the session lives in the cache
    Q("alter table sysuser_away rename to sysuser");
    ASSERT_TRUE(list.json.is_object()) << list.body;
    EXPECT_EQ(list.status(), 90902);
    EXPECT_EQ(list.data(), json::array());
    bool logged = false;
    for (const auto& line : svc.LogLines()) logged |= line.find("Get Persons from database failed") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(PersonTest, NoLiveUser) {
    Q("update sysuser set dr = 1");
    auto list = admin.Post("/api/v1/person/list");  // the session lives in the cache
    EXPECT_EQ(list.status(), 90904);
    EXPECT_EQ(list.data(), json::array());
}

}  // namespace
