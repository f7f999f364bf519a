// The incremental list sync against the running service's database: which
// rows go to which list, the stamps at the edges, and the round trip of the
// stamps through JSON.
#include <gtest/gtest.h>

#include "dao/pg/org/department.h"
#include "dao/pg/org/operatingPost.h"
#include "dao/pg/core/personCache.h"
#include "pkg/codec/codec.h"
#include "support/suite.h"

namespace {

using namespace fixture::names;

const auto* const kEnv = fixture::OnGround({.db = "qv_listsync"});

// All stamps are set around this instant, far after anything the first start wrote.
constexpr const char* kT0 = "2030-01-01 00:00:00+00";

class ListSyncTest : public ::testing::Test {
protected:
    // A department whose stamps are kT0 plus the given offsets (SQL intervals).
    static int32_t PlantDept(const std::string& code, const std::string& created, const std::string& ts, int dr,
                             int32_t leader = 0) {
        return std::stoi(Q("insert into department(deptcode, deptname, leader, create_time, ts, dr) values('" + code +
                           "', 'n', " + std::to_string(leader) + ", timestamptz '" + kT0 + "' + interval '" + created +
                           "', timestamptz '" + kT0 + "' + interval '" + ts + "', " + std::to_string(dr) +
                           ") returning id"));
    }

    template <class Cache>
    static boost::json::object Sync(const std::string& body, pub::ResStatus& st) {
        Cache rec;
        EXPECT_EQ(codec::Decode(body, rec), "");
        std::string err;
        if constexpr (std::is_same_v<Cache, pg::SimpDeptCache>) st = rec.GetLatestSimpDepts(err);
        else if constexpr (std::is_same_v<Cache, pg::OPCache>) st = rec.GetOPsCache(err);
        else st = rec.GetLatestPersons(err);
        return codec::ToValue(rec).as_object();
    }

    static std::vector<std::string> Codes(const boost::json::value& list) {
        std::vector<std::string> out;
        for (const auto& v : list.as_array()) out.emplace_back(v.at("code").as_string());
        return out;
    }
};

using Strings = std::vector<std::string>;

TEST_F(ListSyncTest, ClassifiesChangesSinceQueryTs) {
    PlantDept("old", "-1 hour", "-1 second", 0);
    PlantDept("stamp_eq_q", "-1 hour", "0", 0);                 // ts equal to queryts: not again
    PlantDept("changed", "-1 hour", "1 second", 0);             // existed, changed
    PlantDept("added", "1 microsecond", "2 seconds", 0);        // created after queryts
    PlantDept("deleted", "-1 hour", "3 seconds", 1);            // existed, deleted
    PlantDept("created_at_q", "0", "4 seconds", 0);             // creation equal to queryts counts as before
    PlantDept("added_and_gone", "1 second", "10 seconds", 1);   // nowhere, yet its stamp is resultts

    pub::ResStatus st = -1;
    auto r = Sync<pg::SimpDeptCache>(R"({"queryTs":"2030-01-01T08:00:00+08:00","resultnum":99,
        "newitems":[{"id":1,"code":"posted"}]})", st);
    ASSERT_EQ(st, pub::StatusOK);
    EXPECT_EQ(r.at("queryts").as_string(), "2030-01-01T08:00:00+08:00");  // echoed as posted
    EXPECT_EQ(r.at("resultnum").as_int64(), 4);
    EXPECT_EQ(Codes(r.at("updateitems")), (Strings{"created_at_q", "changed"}));
    EXPECT_EQ(Codes(r.at("newitems")), Strings{"added"});
    EXPECT_EQ(Codes(r.at("delitems")), Strings{"deleted"});
    EXPECT_EQ(r.at("delitems").at(0).at("dr").as_int64(), 1);
    EXPECT_EQ(r.at("newitems").at(0).at("createdate").as_string(), "2030-01-01T00:00:00.000001Z");

    // The stamp to post next time is the newest one, and posting it back
    // unchanged finds nothing: three empty lists, the same stamp again.
    codec::Timestamp want;
    ASSERT_EQ(codec::Timestamp::Parse("2030-01-01T00:00:10Z", want), "");
    codec::Timestamp got;
    ASSERT_EQ(codec::Timestamp::Parse(std::string(r.at("resultts").as_string()), got), "");
    EXPECT_TRUE(got.SameInstant(want));

    auto again = Sync<pg::SimpDeptCache>(
        "{\"queryts\":" + boost::json::serialize(r.at("resultts")) + "}", st);
    ASSERT_EQ(st, pub::StatusOK);
    EXPECT_EQ(again.at("resultnum").as_int64(), 0);
    EXPECT_EQ(again.at("resultts"), r.at("resultts"));
    EXPECT_EQ(codec::Serialize(again.at("delitems")), "[]");
    EXPECT_EQ(codec::Serialize(again.at("updateitems")), "[]");
    EXPECT_EQ(codec::Serialize(again.at("newitems")), "[]");

    // A sync point inside the fraction of a second: to the microsecond.
    auto mid = Sync<pg::SimpDeptCache>(R"({"queryts":"2030-01-01T08:00:03.999999+08:00"})", st);
    ASSERT_EQ(st, pub::StatusOK);
    EXPECT_EQ(mid.at("queryts").as_string(), "2030-01-01T08:00:03.999999+08:00");
    EXPECT_EQ(Codes(mid.at("updateitems")), Strings{"created_at_q"});
    EXPECT_EQ(Codes(mid.at("delitems")), Strings{"added_and_gone"});  // it existed at this point
    EXPECT_EQ(mid.at("resultnum").as_int64(), 2);
    auto edge = Sync<pg::SimpDeptCache>(R"({"queryts":"2030-01-01T00:00:04.000001Z"})", st);
    EXPECT_EQ(edge.at("resultnum").as_int64(), 1);
    EXPECT_EQ(codec::Serialize(edge.at("updateitems")), "[]");

    // No queryts: a full load of the live rows, nothing deleted.
    auto full = Sync<pg::SimpDeptCache>("{}", st);
    ASSERT_EQ(st, pub::StatusOK);
    EXPECT_EQ(full.at("queryts").as_string(), "0001-01-01T00:00:00Z");
    EXPECT_EQ(full.at("resultts"), r.at("resultts"));
    EXPECT_EQ(codec::Serialize(full.at("delitems")), "[]");
    auto all = Codes(full.at("newitems"));
    EXPECT_EQ(all.size(), 6u);  // five planted live rows and the seeded department
    EXPECT_EQ(all.front(), "created_at_q");
    EXPECT_EQ(all.back(), "default");
}

TEST_F(ListSyncTest, LeaderFillFailureEndsTheSync) {
    // Stamps after everything the other test planted.
    PlantDept("first", "20 seconds", "20 seconds", 0);
    PlantDept("no_leader", "20 seconds", "21 seconds", 0, 987654);  // names no user
    PlantDept("last", "20 seconds", "22 seconds", 0);
    pub::ResStatus st = -1;
    auto r = Sync<pg::SimpDeptCache>(R"({"queryts":"2030-01-01T00:00:15Z"})", st);
    EXPECT_EQ(st, pub::StatusUserNotExist);
    EXPECT_EQ(Codes(r.at("newitems")), Strings{"last"});
    Q("update department set dr = 1 where deptcode in ('first', 'no_leader', 'last')");
}

TEST_F(ListSyncTest, PersonsLeaveSystemUsersOut) {
    Q("update sysuser set ts = timestamptz '2031-01-01 00:00:00+00' where systemflag = 1");
    Q("insert into sysuser(usercode, username, password, ts, create_time) values('p1', 'P1', 'x', "
        "timestamptz '2030-06-01 00:00:00+00', timestamptz '2030-06-01 00:00:00+00')");
    pub::ResStatus st = -1;
    auto r = Sync<pg::PersonCache>(R"({"queryts":"2030-05-01T00:00:00Z"})", st);
    ASSERT_EQ(st, pub::StatusOK);
    EXPECT_EQ(Codes(r.at("newitems")), Strings{"p1"});
    EXPECT_EQ(r.at("resultnum").as_int64(), 1);
    // The administrator's change moves the stamp, though it is never listed.
    EXPECT_EQ(r.at("resultts").as_string(), "2031-01-01T00:00:00Z");

    auto full = Sync<pg::PersonCache>("{}", st);
    for (const auto& p : full.at("newitems").as_array()) EXPECT_EQ(p.at("systemflag").as_int64(), 0);
}

TEST_F(ListSyncTest, PostsSyncWithTheirCreator) {
    Q("insert into operatingpost(name, createuserid, create_time, ts) values('welder', 10000, "
        "timestamptz '2030-07-01 00:00:00+00', timestamptz '2030-07-01 00:00:00+00')");
    pub::ResStatus st = -1;
    auto r = Sync<pg::OPCache>(R"({"queryts":"2030-06-30T00:00:00Z"})", st);
    ASSERT_EQ(st, pub::StatusOK);
    ASSERT_EQ(r.at("newitems").as_array().size(), 1u);
    EXPECT_EQ(r.at("newitems").at(0).at("name").as_string(), "welder");
    EXPECT_EQ(r.at("newitems").at(0).at("createuser").at("id").as_int64(), 10000);
    EXPECT_EQ(r.at("newitems").at(0).at("createuser").at("systemflag").as_int64(), 1);  // filled
}

}  // namespace
