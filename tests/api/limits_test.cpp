// Bounded work per request: the size of a list filter, the length of a
// posted list of records, and the time one database statement may take.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <pqxx/pqxx>

#include <chrono>
#include <string>
#include <vector>

#include "dao/pg/core/filter.h"
#include "dao/pg/core/pool.h"
#include "setting/setting.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// The service under a statement timeout that no statement but the one made
// slow on purpose reaches, however loaded the machine, and a small record
// cap, so that a batch one record too long is cheap to post.
constexpr int kStatementTimeout = 5;  // seconds
constexpr int32_t kMaxRecord = 5;

const auto* const kEnv = fixture::OnGround({.db = "qv_limits", .tweak = [](setting::AppConfig& c) {
                                                c.PqConfig->StatementTimeout = kStatementTimeout;
                                                c.PqConfig->MaxRecord = kMaxRecord;
                                            }});

// `terms` copies of `term` joined by "and".
std::string Condition(const std::string& term, size_t terms) {
    std::string text;
    text.reserve(terms * (term.size() + 5));
    for (size_t i = 0; i < terms; ++i) text.append(i ? " and " : "").append(term);
    return text + " ";
}

// Every route that reads a client's filter, with one term its field table takes.
struct Filtered {
    const char* path;
    const char* term;
};
constexpr Filtered kFiltered[] = {
    {"/wo/list", "workorder_h.billdate >= '20000101'"},
    {"/wo/refer", "h.billdate >= '20000101'"},
    {"/ed/list", "h.billdate >= '20000101'"},
    {"/ed/refer", "h.billdate >= '20000101'"},
    {"/ed/reviewlistpage", "h.billdate >= '20000101'"},
    {"/dd/list", "b.billdate >= '20000101'"},
    {"/doc/rep", "d.uploaddate >= '20000101'"},
    {"/msg/read", "c.sendtime >= '20000101'"},
    {"/lq/list", "h.op_id = 1"},
    {"/ld/list", "h.billdate >= '20000101'"},
    {"/ld/rep", "h.billdate >= '20000101'"},
    {"/tr/list", "h.billdate >= '20000101'"},
    {"/tr/glrep", "h.billdate >= '20000101'"},
    {"/tr/rtrep", "h.billdate >= '20000101'"},
    {"/rep/wor", "h.billdate >= '20000101'"},
    {"/rep/edr", "h.billdate >= '20000101'"},
    {"/rep/ddr", "h.billdate >= '20000101'"},
};

harness::Reply PostFilter(const std::string& path, const std::string& condition) {
    return admin.Post("/api/v1" + path,
                      json::object{{"querystring", condition}, {"page", 0}, {"perpage", 10}});
}

TEST(FilterBounds, EveryFilteredRouteTakesTheLargestConditionAndRefusesOneTermMore) {
    for (const auto& f : kFiltered) {
        SCOPED_TRACE(f.path);
        auto taken = PostFilter(f.path, Condition(f.term, pg::kMaxConditionTerms));
        EXPECT_EQ(taken.code(), 1000) << taken.body;
        EXPECT_NE(taken.status(), 90903) << taken.body;
        EXPECT_NE(taken.status(), 90902) << taken.body;
        auto refused = PostFilter(f.path, Condition(f.term, pg::kMaxConditionTerms + 1));
        EXPECT_EQ(refused.code(), 1000) << refused.body;
        EXPECT_EQ(refused.status(), 90903) << refused.body;
    }
}

TEST(FilterBounds, AConditionOfSeventyThousandTermsIsRefused) {
    // Over the driver's 65,535 parameters, once answered as an internal error.
    auto r = PostFilter("/ed/reviewlistpage", Condition("h.createuserid = 1", 70000));
    EXPECT_EQ(r.code(), 1000) << r.body;
    EXPECT_EQ(r.status(), 90903) << r.body;
}

// Every route whose body is a list of records, with the table its entries name.
struct Batch {
    const char* path;
    const char* table;
    const char* columns;  // of one new row
    const char* values;
};
constexpr Batch kBatches[] = {
    {"/rl/deleterls", "risklevel", "name", "'r'"},
    {"/dc/deletes", "documentclass", "classname", "'c'"},
    {"/tc/deletes", "traincourse", "name", "'c'"},
    {"/wo/deletewos", "workorder_h", "billnumber", "'b'"},
    {"/sic/deletes", "sceneitemclass", "classname", "'c'"},
    {"/eic/deletes", "exectiveitemclass", "classname", "'c'"},
    {"/op/deleteops", "operatingpost", "name", "'p'"},
    {"/eit/deletes", "exectivetemplate_h", "templatename", "'t'"},
    {"/user/deletemultiple", "sysuser", "usercode, username, password", "'u' || g, 'u', 'x'"},
    {"/doc/deletes", "document", "name", "'d'"},
    {"/udc/deleteudcs", "userdefineclass", "classname", "'c'"},
    {"/lp/deletelps", "laborprotection", "name", "'a'"},
    {"/eid/deletes", "exectiveitem", "itemname", "'i'"},
    {"/udd/deleteudds", "userdefinedoc", "doccode", "'d'"},
    {"/dept/deletedepts", "department", "deptname", "'d'"},
    {"/role/deleteroles", "sysrole", "rolename", "'r' || g"},
    {"/si/deletesis", "sceneitem", "name", "'s'"},
};

TEST(BatchBound, AListLongerThanTheRecordCapIsRefusedUnwritten) {
    for (const auto& b : kBatches) {
        SCOPED_TRACE(b.path);
        // Records that a batch delete of the route would remove, posted as read.
        const std::string added =
            Q("with added as (insert into " + std::string(b.table) + "(" + b.columns + ") select " + b.values +
              " from generate_series(1, " + std::to_string(kMaxRecord + 1) + ") as g returning id, ts) " +
              "select json_agg(json_build_object('id', id, 'ts', ts) order by id) from added");
        json::array list = json::parse(added).as_array();
        ASSERT_EQ(list.size(), size_t(kMaxRecord + 1));
        const std::string first = std::to_string(list.front().at("id").as_int64());
        const std::string live = "select count(id) from " + std::string(b.table) + " where dr=0 and id >= " + first;

        auto r = admin.Post("/api/v1" + std::string(b.path), json::value(list));
        EXPECT_EQ(r.code(), 1000) << r.body;
        EXPECT_EQ(r.status(), 90905) << r.body;
        EXPECT_TRUE(r.data().is_null()) << r.body;
        EXPECT_EQ(Q(live), std::to_string(kMaxRecord + 1));

        // At the cap the list is taken.
        list.pop_back();
        r = admin.Post("/api/v1" + std::string(b.path), json::value(list));
        EXPECT_NE(r.status(), 90905) << r.body;
    }
    // The file reader takes a list of files too.
    json::array files(kMaxRecord + 1, json::object{{"filehash", std::string(64, 'a')}});
    EXPECT_EQ(admin.Post("/api/v1/file/getfilesbyhash", json::value(files)).status(), 90905);
    files.pop_back();
    EXPECT_EQ(admin.Post("/api/v1/file/getfilesbyhash", json::value(files)).status(), 0);
}

TEST(StatementTimeout, AStatementPastTheTimeoutIsCancelledAndThePoolServesOn) {
    // The serving sessions carry the setting; start-up ran without it.
    {
        std::string err;
        pg::Lease c = pg::Acquire(err);
        ASSERT_TRUE(c) << err;
        pqxx::nontransaction tx(*c);
        EXPECT_EQ(tx.exec("show statement_timeout")[0][0].as<std::string>(), std::to_string(kStatementTimeout) + "s");
    }
    // Longer than the client waits for its answer (a minute): without the
    // timeout the request is not answered.
    Q("create function qv_slow_insert() returns trigger language plpgsql as "
      "$$ begin perform pg_sleep(90); return new; end $$");
    Q("create trigger qv_slow before insert on risklevel for each row execute function qv_slow_insert()");
    const std::string levels = Q("select count(id) from risklevel");

    const auto start = std::chrono::steady_clock::now();
    auto r = admin.Post("/api/v1/rl/add", json::object{{"name", "slow level"}, {"color", "red"}});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(kStatementTimeout))
        << "answered before the statement's timeout";
    EXPECT_EQ(r.code(), 1000) << r.body;
    EXPECT_EQ(r.status(), 90902) << r.body;
    EXPECT_EQ(Q("select count(id) from risklevel"), levels);
    bool cancelled = false;
    for (const auto& line : svc.LogLines())
        cancelled = cancelled || line.find("canceling statement due to statement timeout") != std::string::npos;
    EXPECT_TRUE(cancelled);

    Q("drop trigger qv_slow on risklevel");
    // Every pooled connection serves again, the cancelled one among them.
    for (int i = 0; i < 3; ++i) {
        r = admin.Post("/api/v1/rl/add", json::object{{"name", "level " + std::to_string(i)}, {"color", "red"}});
        EXPECT_EQ(r.status(), 0) << r.body;
    }
}

}  // namespace
