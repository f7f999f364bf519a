// Departments over HTTP: writes with their checks, the tree's loop checks,
// the use check, the batch delete and the lists. The service runs with a
// pool of two connections, the least the batch delete must live with.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "dao/pg/org/department.h"
#include "pkg/codec/timestamp.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

const auto* const kEnv = fixture::OnGround(
    {.db = "qv_dept", .tweak = [](setting::AppConfig& c) { c.PqConfig->MaxOpenConns = 2; }});

class DeptTest : public ::testing::Test {
protected:
    // The stamp of a row as a client holds it.
    static std::string Ts(int32_t id, const char* table = "department") {
        codec::Timestamp t;
        EXPECT_EQ(codec::Timestamp::Parse(Q("select ts from " + std::string(table) + " where id=" + std::to_string(id)), t),
                  "");
        return t.Text();
    }

    static harness::Reply Post(const std::string& route, const json::value& body) {
        return admin.Post("/api/v1/dept/" + route, body);
    }

    // Adds a department and returns its id (asserting status 0).
    static int32_t Add(const std::string& code, int32_t father = 0, int32_t leader = 0) {
        auto r = Post("add", {{"code", code}, {"name", code + " name"}, {"fatherid", {{"id", father}}},
                              {"leader", {{"id", leader}}}, {"description", "d"}, {"status", 0}});
        EXPECT_EQ(r.code(), 1000) << r.body;
        EXPECT_EQ(r.status(), 0) << r.body;
        return static_cast<int32_t>(r.data().at("id").as_int64());
    }

    static json::object Edit(int32_t id, const std::string& code, int32_t father, int32_t leader = 0) {
        return {{"id", id}, {"code", code}, {"name", code}, {"fatherid", {{"id", father}}},
                {"leader", {{"id", leader}}}, {"ts", Ts(id)}};
    }

    static json::object Ref(int32_t id) { return {{"id", id}, {"ts", Ts(id)}}; }

    static bool Live(int32_t id) { return Q("select dr from department where id=" + std::to_string(id)) == "0"; }
};

TEST_F(DeptTest, AddAndCodeChecks) {
    int32_t a = Add("code_a");
    EXPECT_GT(a, 10000);
    EXPECT_EQ(Q("select createuserid from department where id=" + std::to_string(a)), "10000");

    auto dup = Post("add", {{"code", "code_a"}, {"name", "x"}});
    EXPECT_EQ(dup.status(), 10400);
    // An id posted with an add does not exempt the department that holds it.
    EXPECT_EQ(Post("add", {{"id", a}, {"code", "code_a"}, {"name", "x"}}).status(), 10400);
    EXPECT_EQ(Q("select count(*) from department where deptcode='code_a'"), "1");

    EXPECT_EQ(Post("validateDeptCode", {{"id", a}, {"code", "code_a"}}).status(), 0);
    EXPECT_EQ(Post("validateDeptCode", {{"id", 0}, {"code", "code_a"}}).status(), 10400);

    // A code held only by a deleted department is free again.
    ASSERT_EQ(Post("delete", Ref(a)).status(), 0);
    Add("code_a");

    // Linked ids must name stored rows; nothing is written otherwise.
    auto noParent = Post("add", {{"code", "orphan"}, {"fatherid", {{"id", 999999}}}});
    EXPECT_EQ(noParent.status(), 10405);
    auto noLeader = Post("add", {{"code", "orphan"}, {"leader", {{"id", 999999}}}});
    EXPECT_EQ(noLeader.status(), 10100);
    EXPECT_EQ(Q("select count(*) from department where deptcode='orphan'"), "0");
}

TEST_F(DeptTest, ConcurrentAddsOfOneCode) {
    std::vector<std::future<int64_t>> adds;
    for (int i = 0; i < 6; ++i)
        adds.push_back(std::async(std::launch::async, [] { return Post("add", {{"code", "race"}}).status(); }));
    int ok = 0;
    for (auto& f : adds) ok += f.get() == 0;
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(Q("select count(*) from department where deptcode='race' and dr=0"), "1");
}

TEST_F(DeptTest, TreeLoops) {
    int32_t top = Add("t_top"), mid = Add("t_mid", top), low = Add("t_low", mid);
    struct Case {
        const char* name;
        int32_t id, father;
        int64_t want;
    };
    for (const Case& c : {Case{"parent is itself", top, top, 10401}, Case{"parent is a child", top, mid, 10402},
                          Case{"parent is a grandchild", top, low, 10402}}) {
        auto r = Post("edit", Edit(c.id, c.name, c.father));
        EXPECT_EQ(r.status(), c.want) << c.name;
    }
    EXPECT_EQ(Q("select fatherid from department where id=" + std::to_string(top)), "0");  // nothing written

    // Missing parents are refused; deleted ones are kept as they resolve.
    EXPECT_EQ(Post("edit", Edit(low, "t_low", 999999)).status(), 10405);
    int32_t gone = Add("t_gone");
    ASSERT_EQ(Post("delete", Ref(gone)).status(), 0);
    EXPECT_EQ(Post("edit", Edit(low, "t_low", gone)).status(), 0);
    EXPECT_EQ(Post("edit", Edit(low, "t_low", 0)).status(), 0);

    // A loop already in the data ends the walk at once.
    int32_t x = Add("loop_x"), y = Add("loop_y");
    Q("update department set fatherid=" + std::to_string(y) + " where id=" + std::to_string(x));
    Q("update department set fatherid=" + std::to_string(x) + " where id=" + std::to_string(y));
    // (A walk that went round the loop would leave the request unanswered,
    // and the next edit waiting on its lock: the test ends there.)
    ASSERT_EQ(Post("edit", Edit(x, "loop_x", top)).status(), 10402);
    EXPECT_EQ(Post("edit", Edit(x, "loop_x", 0)).status(), 0);  // top level breaks the loop
}

// Two edits that would each close half of a loop: one of them is refused.
TEST_F(DeptTest, ConcurrentEditsCannotCloseALoop) {
    for (int round = 0; round < 5; ++round) {
        int32_t a = Add("cl_a" + std::to_string(round)), b = Add("cl_b" + std::to_string(round));
        auto ea = Edit(a, "cl_a" + std::to_string(round), b), eb = Edit(b, "cl_b" + std::to_string(round), a);
        auto fa = std::async(std::launch::async, [&] { return Post("edit", ea).status(); });
        auto fb = std::async(std::launch::async, [&] { return Post("edit", eb).status(); });
        int64_t sa = fa.get(), sb = fb.get();
        EXPECT_TRUE((sa == 0) != (sb == 0)) << sa << " " << sb;
        EXPECT_EQ(sa + sb, 10402);
    }
}

TEST_F(DeptTest, StaleStamps) {
    int32_t d = Add("stale");
    auto e = Edit(d, "stale", 0);
    ASSERT_EQ(Post("edit", e).status(), 0);
    EXPECT_EQ(Post("edit", e).status(), 10001);    // the stamp changed with the first edit
    EXPECT_EQ(Post("delete", e).status(), 10001);
    ASSERT_EQ(Post("delete", Ref(d)).status(), 0);
    EXPECT_EQ(Post("edit", Edit(d, "stale", 0)).status(), 10001);  // deleted
}

// Planting the references from the last row to the first: each delete is
// refused with that row's status, so every row counts and they run in order.
TEST_F(DeptTest, UseCheckOrder) {
    int32_t d = Add("used");
    const std::string id = std::to_string(d);
    auto item = [&](const char* col) {
        return Q(std::string("insert into exectiveitem(resulttypeid, ") + col + ") values(520, '" + id +
                 "') returning id");
    };
    std::string item520;
    auto itemRow = [&](const char* table, const char* col) {
        if (item520.empty()) item520 = Q("insert into exectiveitem(resulttypeid) values(520) returning id");
        Q(std::string("insert into ") + table + "(eid_id, " + col + ") values(" + item520 + ", '" + id + "')");
    };
    struct Step {
        std::function<void()> plant;
        int64_t want;
    };
    std::vector<Step> steps = {
        {[&] { Q("insert into lpaissuedoc_h(dept_id) values(" + id + ")"); }, 80081},
        {[&] { Q("insert into trainrecord_h(dept_id) values(" + id + ")"); }, 80080},
        {[&] { Q("insert into disposedoc(dept_id) values(" + id + ")"); }, 80014},
        {[&] { itemRow("executedoc_b", "errorvalue"); }, 80013},
        {[&] { itemRow("executedoc_b", "exectivevalue"); }, 80012},
        {[&] { Q("insert into executedoc_h(dept_id) values(" + id + ")"); }, 80011},
        {[&] { Q("insert into workorder_h(dept_id) values(" + id + ")"); }, 80010},
        {[&] { Q("insert into sceneitem(respdept_id) values(" + id + ")"); }, 80009},
        {[&] { Q("insert into sceneitem(subdept_id) values(" + id + ")"); }, 80009},
        {[&] { itemRow("exectivetemplate_b", "errorvalue"); }, 80005},
        {[&] { itemRow("exectivetemplate_b", "defaultvalue"); }, 80004},
        {[&] { item("errorvalue"); }, 80003},
        {[&] { item("defaultvalue"); }, 80002},
        {[&] { Q("insert into sysuser(usercode, username, password, dept_id) values('in_dept', 'u', 'x', " + id + ")"); },
         80007},
        {[&] { Add("used_child", d); }, 10403},
    };
    // Only deleted references: the delete would pass.
    Q("insert into disposedoc(dept_id, dr) values(" + id + ", 1)");
    for (auto& s : steps) {
        s.plant();
        auto r = Post("delete", Ref(d));
        EXPECT_EQ(r.status(), s.want) << r.body;
        EXPECT_TRUE(Live(d));
    }
}

TEST_F(DeptTest, BatchDelete) {
    int32_t a = Add("b_a"), b = Add("b_b"), c = Add("b_c");
    auto stale = Ref(c);
    stale["ts"] = "2001-01-01T00:00:00Z";
    auto r = admin.Post("/api/v1/dept/deletedepts", json::array{Ref(a), Ref(b), stale});
    EXPECT_EQ(r.status(), 10001);
    EXPECT_TRUE(Live(a) && Live(b) && Live(c));
    EXPECT_TRUE(r.data().is_array());  // the posted array comes back

    int32_t parent = Add("b_parent"), child = Add("b_child", parent);
    EXPECT_EQ(admin.Post("/api/v1/dept/deletedepts", json::array{Ref(parent), Ref(child)}).status(), 10403);
    EXPECT_EQ(admin.Post("/api/v1/dept/deletedepts", json::array{Ref(child), Ref(parent)}).status(), 10403);
    EXPECT_TRUE(Live(parent) && Live(child));

    EXPECT_EQ(admin.Post("/api/v1/dept/deletedepts", json::array{}).status(), 0);
    EXPECT_EQ(admin.Post("/api/v1/dept/deletedepts", json::array{Ref(a), Ref(b), Ref(c)}).status(), 0);
    EXPECT_FALSE(Live(a) || Live(b) || Live(c));
    EXPECT_EQ(Q("select modifyuserid from department where id=" + std::to_string(a)), "10000");

    EXPECT_EQ(admin.Post("/api/v1/dept/deletedepts", "{}").code(), 1001);  // not an array
}

// Eight batches at once through a pool of two connections all finish.
TEST_F(DeptTest, ConcurrentBatchesWithTwoConnections) {
    std::vector<json::array> batches(8);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 3; ++j) batches[i].push_back(Ref(Add("cb_" + std::to_string(i) + "_" + std::to_string(j))));
    std::vector<std::future<int64_t>> runs;
    for (auto& batch : batches)
        runs.push_back(std::async(std::launch::async,
                                  [&batch] { return admin.Post("/api/v1/dept/deletedepts", json::value(batch)).status(); }));
    for (auto& f : runs) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(f.get(), 0);
    }
    EXPECT_EQ(Q("select count(*) from department where deptcode like 'cb\\_%' and dr=0"), "0");
}

TEST_F(DeptTest, ListsAndShortRecords) {
    int32_t top = Add("l_top", 0, 10000), kid = Add("l_kid", top);
    Q("insert into sysuser(usercode, username, password, dept_id) values('l_user', 'u', 'x', " + std::to_string(top) + ")");
    auto list = admin.Post("/api/v1/dept/list");
    ASSERT_EQ(list.status(), 0) << list.body;
    const json::object* topRec = nullptr;
    const json::object* kidRec = nullptr;
    for (const auto& v : list.data().as_array()) {
        if (v.at("id").as_int64() == top) topRec = &v.as_object();
        if (v.at("id").as_int64() == kid) kidRec = &v.as_object();
    }
    ASSERT_TRUE(topRec && kidRec);
    EXPECT_EQ(topRec->at("usedfather").as_int64(), 1);
    EXPECT_EQ(topRec->at("usedperson").as_int64(), 1);
    EXPECT_EQ(topRec->at("leader").at("code").as_string(), "admin");
    EXPECT_EQ(topRec->at("createuser").at("id").as_int64(), 10000);
    EXPECT_EQ(topRec->at("fatherid").at("id").as_int64(), 0);  // all-zero link
    EXPECT_EQ(kidRec->at("fatherid").at("code").as_string(), "l_top");
    EXPECT_EQ(list.data().at(0).at("id").as_int64(), kid);  // latest change first

    auto simp = admin.Post("/api/v1/dept/simplist");
    ASSERT_EQ(simp.status(), 0);
    EXPECT_EQ(simp.data().at(0).at("fatherid").as_int64(), top);
    EXPECT_EQ(simp.data().at(0).at("leader").at("id").as_int64(), 0);

    // The short record is cached until an edit of the department drops it.
    pg::SimpDept s;
    s.id = top;
    std::string err;
    ASSERT_EQ(s.GetSimpDeptInfoByID(err), 0);
    Q("update department set deptname='changed behind' where id=" + std::to_string(top));
    pg::SimpDept again;
    again.id = top;
    ASSERT_EQ(again.GetSimpDeptInfoByID(err), 0);
    EXPECT_EQ(again.name, "l_top name");
    ASSERT_EQ(Post("edit", Edit(top, "l_top", 0, 10000)).status(), 0);
    pg::SimpDept fresh;
    fresh.id = top;
    ASSERT_EQ(fresh.GetSimpDeptInfoByID(err), 0);
    EXPECT_EQ(fresh.name, "l_top");
    pg::SimpDept none;
    none.id = 999999;
    EXPECT_EQ(none.GetSimpDeptInfoByID(err), 10405);

    // A parent that was deleted still shows under its child.
    Q("update department set fatherid=0 where id=" + std::to_string(kid));
    int32_t gone = Add("l_gone"), under = Add("l_under", gone);
    Q("update department set dr=1 where id=" + std::to_string(gone));
    list = admin.Post("/api/v1/dept/list");
    ASSERT_EQ(list.status(), 0);
    EXPECT_EQ(list.data().at(0).at("id").as_int64(), under);
    EXPECT_EQ(list.data().at(0).at("fatherid").at("code").as_string(), "l_gone");
}

// Each listed department counts its live children and its live members,
// whatever the shape around it: a parent with children and members on two
// levels, deleted ones beside them, a child of a deleted parent, and a top
// level of many siblings.
TEST_F(DeptTest, ListCountsLiveChildrenAndMembersAtEveryLevel) {
    const int32_t top = Add("n_top"), kid = Add("n_kid", top), quiet = Add("n_quiet", top), gone = Add("n_gone", top);
    const int32_t grandkid = Add("n_grandkid", kid), kidGone = Add("n_kid_gone", kid), orphan = Add("n_orphan", gone);
    std::vector<int32_t> siblings;
    for (int i = 0; i < 40; ++i) siblings.push_back(Add("n_sib" + std::to_string(i)));
    const std::pair<int32_t, int> members[] = {{top, 0}, {top, 0}, {top, 1}, {kid, 0}, {quiet, 1}, {gone, 0}};
    for (size_t i = 0; i < std::size(members); ++i)
        Q("insert into sysuser(usercode, username, password, dept_id, dr) values('n_u" + Str(i) + "', 'u', 'x', " +
          Str(members[i].first) + ", " + Str(members[i].second) + ")");
    Q("update department set dr=1 where id in (" + Str(gone) + ", " + Str(kidGone) + ")");

    auto list = admin.Post("/api/v1/dept/list");
    ASSERT_EQ(list.status(), 0) << list.body;
    std::map<int64_t, std::pair<int64_t, int64_t>> counted;  // id: children, members
    for (const auto& v : list.data().as_array())
        counted[v.at("id").as_int64()] = {v.at("usedfather").as_int64(), v.at("usedperson").as_int64()};

    struct Case {
        int32_t id;
        int64_t children, members;
    };
    std::vector<Case> cases = {{top, 2, 2}, {kid, 1, 1}, {quiet, 0, 0}, {grandkid, 0, 0}, {orphan, 0, 0}};
    for (int32_t s : siblings) cases.push_back({s, 0, 0});
    for (const auto& c : cases) {
        ASSERT_TRUE(counted.count(c.id)) << c.id;
        EXPECT_EQ(counted[c.id], std::make_pair(c.children, c.members)) << c.id;
    }
    EXPECT_FALSE(counted.count(gone) || counted.count(kidGone));

    // Every listed row, the other tests' too, as counted one row at a time.
    std::string listed;
    for (const auto& [id, n] : counted)
        listed += (listed.empty() ? "" : ",") + Str(id) + ":" + Str(n.first) + ":" + Str(n.second);
    EXPECT_EQ(listed, Q("select string_agg(a.id || ':' || "
                        "(select count(*) from department b where b.fatherid = a.id and b.dr = 0) || ':' || "
                        "(select count(*) from sysuser c where c.dept_id = a.id and c.dr = 0), ',' order by a.id) "
                        "from department a where a.dr = 0"));
}

TEST_F(DeptTest, EmptyLists) {
    Q("update department set dr=1 where dr=0");
    auto list = admin.Post("/api/v1/dept/list");
    EXPECT_EQ(list.status(), 90904);
    EXPECT_EQ(list.data(), json::array());
    auto simp = admin.Post("/api/v1/dept/simplist");
    EXPECT_EQ(simp.status(), 90904);
    EXPECT_EQ(simp.data(), json::array());
}

}  // namespace
