// Post quotas over HTTP: one live quota per post and period key (also under
// concurrent adds), the bill rules on the stored header, the row reconciler
// of an edit, the detail, the filtered list and the posts of a period.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "pkg/codec/timestamp.h"
#include "support/harness.h"
#include "support/logs.h"
#include "support/users_fixture.h"

namespace {

namespace json = boost::json;

harness::Service svc;
harness::Client admin;   // id 10000, creator of most quotas here
harness::Client keeper;  // another user
int32_t keeperId = 0;
constexpr int32_t kAdmin = 10000;

std::string Q(const std::string& sql) { return harness::Query(svc.DbName(), sql); }
std::string Str(int64_t n) { return std::to_string(n); }

int Logged(const std::string& msg) { return harness::Logged(svc, msg); }

class LQTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(svc.Start("qv_lq"), "");
        admin = harness::Login(svc.Port(), "admin", "Admin#1234");
        ASSERT_FALSE(admin.token.empty());
        keeperId = fixture::InsertUser(svc, "keeper", "Keeper#1234");
        ASSERT_GT(keeperId, 0);
        keeper = harness::Login(svc.Port(), "keeper", "Keeper#1234");
        ASSERT_FALSE(keeper.token.empty());
    }
    static void TearDownTestSuite() { svc.Stop(); }

    static harness::Reply Post(const std::string& route, const json::value& body = json::object(),
                               const harness::Client& as = admin) {
        return as.Post("/api/v1/lq/" + route, body);
    }
    static int32_t NewPost(const std::string& name) {
        return std::stoi(Q("insert into operatingpost(name) values('" + name + "') returning id"));
    }
    static int32_t Article(const std::string& code) {
        auto r = admin.Post("/api/v1/lp/add", json::object{{"code", code}, {"name", code + " name"},
                                                          {"model", "M-" + code}, {"unit", "pair"}});
        EXPECT_EQ(r.status(), 0) << r.body;
        return static_cast<int32_t>(r.data().at("id").as_int64());
    }
    static json::object Row(int32_t lp, int rownumber, double quantity = 2) {
        return {{"id", 0}, {"rownumber", rownumber}, {"lp", {{"id", lp}}}, {"quantity", quantity},
                {"description", "r"}};
    }
    static json::object Quota(int32_t op, const std::string& period, json::array body) {
        return {{"billdate", "20260101"}, {"op", {{"id", op}}}, {"period", period}, {"description", "q"},
                {"body", std::move(body)}};
    }
    static int32_t Add(int32_t op, const std::string& period, json::array body, const harness::Client& as = admin) {
        auto r = Post("add", Quota(op, period, std::move(body)), as);
        EXPECT_EQ(r.status(), 0) << r.body;
        return r.data().is_object() ? static_cast<int32_t>(r.data().at("id").as_int64()) : 0;
    }
    static std::string Ts(const std::string& table, int32_t id) {
        codec::Timestamp t;
        EXPECT_EQ(codec::Timestamp::Parse(Q("select ts from " + table + " where id=" + Str(id)), t), "");
        return t.Text();
    }
    // The list entry a client posts to detail, delete, confirm and
    // cancel-confirm: the stored header without rows.
    static json::object Head(int32_t id) {
        json::object h =
            json::parse(Q("select json_build_object('id', id, 'billdate', billdate, 'op', json_build_object('id', "
                          "op_id), 'period', period, 'description', description, 'status', status, 'createuser', "
                          "json_build_object('id', createuserid), 'confirmuser', json_build_object('id', "
                          "confirmuserid), 'modifyuser', json_build_object('id', modifyuserid))::text "
                          "from lpaquota_h where id=" + Str(id)))
                .as_object();
        h["ts"] = Ts("lpaquota_h", id);
        return h;
    }
    static std::string H(int32_t id, const std::string& col) {
        return Q("select " + col + " from lpaquota_h where id=" + Str(id));
    }
    // Columns of the quota's rows, in row-number order, joined by '|'.
    static std::string Rows(int32_t hid, const std::string& cols, const std::string& where = "dr=0") {
        return Q("select coalesce(string_agg(concat_ws(',', " + cols + "), '|' order by rownumber, id), '') "
                 "from lpaquota_b where hid=" + Str(hid) + " and " + where);
    }
    static json::value Detail(int32_t id) {
        auto r = Post("detail", Head(id));
        EXPECT_EQ(r.status(), 0) << r.body;
        return r.data();
    }
    // The edit form as a client posts it: the detail with the changes.
    static json::object Form(int32_t id) {
        json::object q = Detail(id).as_object();
        q["ts"] = Ts("lpaquota_h", id);
        return q;
    }
};

TEST_F(LQTest, AddStoresAFreeQuotaAndOneLivePerPostAndPeriod) {
    const int32_t op = NewPost("welder"), lp1 = Article("lq_gloves"), lp2 = Article("lq_helmet");
    // No rows: refused, nothing stored.
    for (const json::value& body : {json::value(nullptr), json::value(json::array())}) {
        json::object q = Quota(op, "month", {});
        q["body"] = body;
        EXPECT_EQ(Post("add", q).status(), 90906);
    }
    EXPECT_EQ(Q("select count(*) from lpaquota_h where op_id=" + Str(op)), "0");

    // Posted statuses are ignored: header and rows are stored free.
    json::object q = Quota(op, "month", {Row(lp1, 10, 1.5), Row(lp2, 20)});
    q["status"] = 1;
    q["body"].as_array()[0].as_object()["status"] = 1;
    auto r = Post("add", q);
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto id = static_cast<int32_t>(r.data().at("id").as_int64());
    EXPECT_GT(id, 0);
    EXPECT_EQ(H(id, "concat_ws(',', billdate, op_id, period, status, createuserid)"),
              "20260101," + Str(op) + ",month,0," + Str(kAdmin));
    EXPECT_EQ(Rows(id, "rownumber, lp_id, quantity, status, createuserid"),
              "10," + Str(lp1) + ",1.5,0," + Str(kAdmin) + "|20," + Str(lp2) + ",2,0," + Str(kAdmin));

    // The pair is taken, whatever id the add carries; period keys compare as exact text.
    r = Post("add", Quota(op, "month", {Row(lp1, 10)}));
    EXPECT_EQ(r.status(), 12200);
    EXPECT_EQ(r.json.at("statusMsg").as_string(), "已存在同样期间的岗位定额");
    json::object withId = Quota(op, "month", {Row(lp1, 10)});
    withId["id"] = id;
    EXPECT_EQ(Post("add", withId).status(), 12200);
    EXPECT_EQ(Post("checkopquota", {{"id", 0}, {"op", {{"id", op}}}, {"period", "month"}}).status(), 12200);
    EXPECT_EQ(Post("checkopquota", {{"id", id}, {"op", {{"id", op}}}, {"period", "month"}}).status(), 0);
    EXPECT_EQ(Post("checkopquota", {{"id", 0}, {"op", {{"id", op}}}, {"period", "Month"}}).status(), 0);
    const int32_t yearly = Add(op, "year", {Row(lp1, 10)});

    // A confirmed quota holds its pair too; a deleted one does not.
    ASSERT_EQ(Post("confirm", Head(yearly)).status(), 0);
    EXPECT_EQ(Post("add", Quota(op, "year", {Row(lp1, 10)})).status(), 12200);
    ASSERT_EQ(Post("delete", Head(id)).status(), 0);
    EXPECT_GT(Add(op, "month", {Row(lp1, 10)}), 0);
    EXPECT_EQ(Q("select count(*) from lpaquota_h where dr=0 and op_id=" + Str(op)), "2");
}

TEST_F(LQTest, LinkedIdsMustBeStored) {
    const int32_t op = NewPost("driver"), lp = Article("lq_boots");
    struct Case {
        const char* what;
        json::object quota;
    };
    const std::vector<Case> cases = {
        {"post", Quota(999999, "month", {Row(lp, 10)})},
        {"article", Quota(op, "month", {Row(lp, 10), Row(999999, 20)})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Post("add", c.quota).status(), 90903) << c.what;
        EXPECT_EQ(Q("select count(*) from lpaquota_h where period='month' and op_id in (999999, " + Str(op) + ")"),
                  "0")
            << c.what;
    }
    // 0 names nothing and is accepted; so is a deleted article or post.
    const int32_t gone = Article("lq_gone");
    Q("update laborprotection set dr=1 where id=" + Str(gone));
    const int32_t id = Add(op, "month", {Row(0, 10), Row(gone, 20)});
    json::object form = Form(id);
    form["body"].as_array().push_back(Row(999999, 30));
    EXPECT_EQ(Post("edit", form).status(), 90903);
    EXPECT_EQ(Rows(id, "rownumber"), "10|20");
}

// Two adds of one pair at once: the check and the insert run under the pair's
// lock, so exactly one is stored.
TEST_F(LQTest, ConcurrentAddsOfOnePairStoreOne) {
    const int32_t lp = Article("lq_race");
    for (int round = 0; round < 4; ++round) {
        const int32_t op = NewPost("racer" + Str(round));
        std::vector<std::future<int64_t>> adds;
        for (int i = 0; i < 6; ++i)
            adds.push_back(std::async(std::launch::async, [&, i] {
                return Post("add", Quota(op, "week", {Row(lp, 10)}), i % 2 ? keeper : admin).status();
            }));
        int ok = 0, taken = 0;
        for (auto& f : adds) {
            const int64_t st = f.get();
            ok += st == 0;
            taken += st == 12200;
        }
        EXPECT_EQ(ok, 1) << round;
        EXPECT_EQ(taken, 5) << round;
        EXPECT_EQ(Q("select count(*) from lpaquota_h where dr=0 and period='week' and op_id=" + Str(op)), "1");
    }
}

TEST_F(LQTest, EditReconcilesThePostedRows) {
    const int32_t op = NewPost("painter"), other = NewPost("plumber");
    const int32_t a = Article("lq_mask"), b = Article("lq_apron"), c = Article("lq_cap");
    const int32_t id = Add(op, "quarter", {Row(a, 10), Row(b, 20), Row(c, 30)});
    const int32_t held = Add(other, "quarter", {Row(a, 10)});

    json::object form = Form(id);
    auto& rows = form["body"].as_array();
    ASSERT_EQ(rows.size(), 3u);
    rows[0].as_object()["quantity"] = 7;      // changed
    rows[1].as_object()["dr"] = 1;            // removed
    rows.erase(rows.begin() + 2);             // left out: unchanged
    rows.push_back(Row(c, 40, 3));            // added
    form["description"] = "edited";
    form["status"] = 1;                       // never written by an edit
    form["createuser"] = json::object{{"id", keeperId}};
    auto r = Post("edit", form);
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(H(id, "concat_ws(',', description, status, modifyuserid)"), "edited,0," + Str(kAdmin));
    EXPECT_EQ(Rows(id, "rownumber, quantity"), "10,7|30,2|40,3");
    EXPECT_EQ(Rows(id, "rownumber, createuserid", "rownumber=40"), "40," + Str(kAdmin));
    EXPECT_EQ(Rows(id, "rownumber", "dr=1"), "20");

    // Posted row statuses play no part: a stored row posted as confirmed is
    // updated, a new row posted as confirmed is stored free.
    form = Form(id);
    form["body"].as_array()[0].as_object()["status"] = 1;
    form["body"].as_array()[0].as_object()["quantity"] = 8;
    json::object confirmedRow = Row(a, 50);
    confirmedRow["status"] = 1;
    form["body"].as_array().push_back(confirmedRow);
    ASSERT_EQ(Post("edit", form).status(), 0);
    EXPECT_EQ(Rows(id, "rownumber, quantity, status"), "10,8,0|30,2,0|40,3,0|50,2,0");

    // Keeping the pair passes; moving onto a held pair does not.
    form = Form(id);
    EXPECT_EQ(Post("edit", form).status(), 0);
    form = Form(id);
    form["op"] = json::object{{"id", other}};
    EXPECT_EQ(Post("edit", form).status(), 12200);

    // Refusals leave everything as it was.
    const std::string before = Q("select json_agg(t order by id)::text from lpaquota_b t where hid in (" + Str(id) +
                                 "," + Str(held) + ")") +
                               H(id, "ts::text") + H(held, "ts::text");
    auto unchanged = [&] {
        return Q("select json_agg(t order by id)::text from lpaquota_b t where hid in (" + Str(id) + "," + Str(held) +
                 ")") +
               H(id, "ts::text") + H(held, "ts::text");
    };
    struct Case {
        const char* what;
        std::function<void(json::object&)> change;
        const harness::Client* as;
        int64_t status;
    };
    const std::string heldRow = Q("select id from lpaquota_b where hid=" + Str(held));
    const std::vector<Case> cases = {
        {"no rows", [](json::object& f) { f["body"] = json::array(); }, &admin, 90906},
        {"not the creator", [](json::object&) {}, &keeper, 90908},
        {"stale header", [](json::object& f) { f["ts"] = "2001-01-01T00:00:00Z"; }, &admin, 10001},
        {"stale row", [](json::object& f) { f["body"].as_array()[0].as_object()["ts"] = "2001-01-01T00:00:00Z"; },
         &admin, 10001},
        {"row of another quota",
         [&](json::object& f) {
             auto& row = f["body"].as_array()[0].as_object();
             row["id"] = std::stoi(heldRow);
             row["ts"] = Ts("lpaquota_b", std::stoi(heldRow));
         },
         &admin, 10001},
    };
    for (const auto& k : cases) {
        json::object f = Form(id);
        f["description"] = "refused";
        k.change(f);
        EXPECT_EQ(Post("edit", f, *k.as).status(), k.status) << k.what;
        EXPECT_EQ(unchanged(), before) << k.what;
    }

    // A confirmed quota is no longer free: 10001, not 90907.
    ASSERT_EQ(Post("confirm", Head(id)).status(), 0);
    EXPECT_EQ(Post("edit", Form(id)).status(), 10001);
}

TEST_F(LQTest, DetailShowsTheStoredLiveRowsInOrder) {
    const int32_t op = NewPost("miner"), a = Article("lq_lamp"), b = Article("lq_belt");
    const int32_t id = Add(op, "halfayear", {Row(a, 30), Row(b, 10), Row(a, 20)});
    Q("update lpaquota_b set dr=1 where hid=" + Str(id) + " and rownumber=20");
    // A deleted article still shows in the quota.
    ASSERT_EQ(admin.Post("/api/v1/lp/delete", json::object{{"id", b}, {"ts", Ts("laborprotection", b)}}).status(), 0);

    auto r = Post("detail", json::object{{"id", id}, {"op", {{"id", op}}}, {"createuser", {{"id", kAdmin}}}});
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto& d = r.data();
    EXPECT_EQ(d.at("op").at("name").as_string(), "miner");
    EXPECT_EQ(d.at("createuser").at("code").as_string(), "admin");
    const auto& rows = d.at("body").as_array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("rownumber").as_int64(), 10);
    EXPECT_EQ(rows[0].at("lp").at("code").as_string(), "lq_belt");
    EXPECT_EQ(rows[0].at("lp").at("model").as_string(), "M-lq_belt");
    EXPECT_EQ(rows[0].at("lp").at("unit").as_string(), "pair");
    EXPECT_EQ(rows[0].at("lp").at("dr").as_int64(), 1);
    EXPECT_EQ(rows[0].at("createuser").at("code").as_string(), "admin");
    EXPECT_EQ(rows[1].at("rownumber").as_int64(), 30);
    EXPECT_EQ(rows[1].at("lp").at("code").as_string(), "lq_lamp");

    // After a confirm each row shows its own confirmer.
    ASSERT_EQ(Post("confirm", Head(id)).status(), 0);
    const json::value confirmed = Detail(id);
    for (const auto& row : confirmed.at("body").as_array())
        EXPECT_EQ(row.at("confirmuser").at("code").as_string(), "admin");

    Q("update lpaquota_h set dr=1 where id=" + Str(id));
    EXPECT_EQ(Post("detail", Head(id)).status(), 10002);
}

TEST_F(LQTest, DeleteConfirmAndCancelFollowTheStoredBill) {
    const int32_t op = NewPost("rigger"), a = Article("lq_harness"), b = Article("lq_rope");
    const int32_t id = Add(op, "halfmoon", {Row(a, 10), Row(b, 20)});
    const int32_t other = Add(NewPost("rigger2"), "halfmoon", {Row(a, 10)});
    const std::string otherRows = Rows(other, "status, dr, ts");

    // Posted rows play no part: the stored live rows move, a row of another
    // quota does not (confirm, cancel-confirm and delete alike).
    const std::string foreign = Q("select id from lpaquota_b where hid=" + Str(other));
    auto withForeign = [&](json::object h) {
        h["body"] = json::array{json::object{
            {"id", std::stoi(foreign)}, {"ts", Ts("lpaquota_b", std::stoi(foreign))}, {"status", 0}}};
        return h;
    };
    auto r = Post("confirm", withForeign(Head(id)));
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().at("body").as_array().size(), 2u);
    EXPECT_EQ(Rows(other, "status, dr, ts"), otherRows);
    EXPECT_EQ(H(id, "concat_ws(',', status, confirmuserid)"), "1," + Str(kAdmin));
    EXPECT_EQ(Rows(id, "status, confirmuserid"), "1," + Str(kAdmin) + "|1," + Str(kAdmin));
    const std::string confirmed = H(id, "confirm_time::text");

    struct Case {
        const char* route;
        const harness::Client* as;
        int64_t status;
    };
    // Confirmed: no second confirm, no delete; only the confirmer cancels.
    for (const auto& k : std::vector<Case>{{"confirm", &admin, 90907}, {"delete", &admin, 90907},
                                           {"cancelconfirm", &keeper, 90910}})
        EXPECT_EQ(Post(k.route, Head(id), *k.as).status(), k.status) << k.route;
    json::object stale = Head(id);
    stale["ts"] = "2001-01-01T00:00:00Z";
    EXPECT_EQ(Post("cancelconfirm", stale).status(), 10001);
    ASSERT_EQ(Post("cancelconfirm", withForeign(Head(id))).status(), 0);
    EXPECT_EQ(Rows(other, "status, dr, ts"), otherRows);
    EXPECT_EQ(H(id, "concat_ws(',', status, confirmuserid)"), "0,0");
    EXPECT_EQ(H(id, "confirm_time::text"), confirmed);
    EXPECT_EQ(Rows(id, "status, confirmuserid"), "0,0|0,0");

    // Free again: no cancel; only the creator deletes; stale stamps refuse.
    for (const auto& k : std::vector<Case>{{"cancelconfirm", &admin, 90909}, {"delete", &keeper, 90908}})
        EXPECT_EQ(Post(k.route, Head(id), *k.as).status(), k.status) << k.route;
    for (const char* route : {"delete", "confirm"}) {
        stale = Head(id);
        stale["ts"] = "2001-01-01T00:00:00Z";
        EXPECT_EQ(Post(route, stale).status(), 10001) << route;
    }
    // A stored row that moved on its own is not free: the whole move is undone.
    Q("update lpaquota_b set status=1 where hid=" + Str(id) + " and rownumber=20");
    EXPECT_EQ(Post("confirm", Head(id)).status(), 90907);
    EXPECT_EQ(H(id, "status"), "0");
    Q("update lpaquota_b set status=0 where hid=" + Str(id));

    ASSERT_EQ(Post("delete", withForeign(Head(id))).status(), 0);
    EXPECT_EQ(Rows(other, "status, dr, ts"), otherRows);
    EXPECT_EQ(H(id, "concat_ws(',', dr, modifyuserid)"), "1," + Str(kAdmin));
    EXPECT_EQ(Rows(id, "dr", "true"), "1|1");
    for (const char* route : {"delete", "confirm", "cancelconfirm", "detail"})
        EXPECT_EQ(Post(route, Head(id)).status(), 10002) << route;

    // A quota whose rows were all removed by edit is confirmed as a header alone.
    const int32_t bare = Add(NewPost("rigger3"), "halfmoon", {Row(a, 10)});
    json::object form = Form(bare);
    form["body"].as_array()[0].as_object()["dr"] = 1;
    ASSERT_EQ(Post("edit", form).status(), 0);
    r = Post("confirm", Head(bare));
    EXPECT_EQ(r.status(), 0) << r.body;
    EXPECT_TRUE(r.data().at("body").is_null() || r.data().at("body") == json::array()) << r.body;
    EXPECT_EQ(H(bare, "status"), "1");
}

TEST_F(LQTest, ListAndThePostsOfAPeriod) {
    const int32_t a = Article("lq_list");
    const int32_t op1 = NewPost("lister1"), op2 = NewPost("lister2");
    const int32_t q1 = Add(op1, "day", {Row(a, 10)});
    const int32_t q2 = Add(op2, "day", {Row(a, 10)}, keeper);

    auto r = Post("list", {{"queryString", "h.period = 'day'"}});
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto& list = r.data().as_array();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("id").as_int64(), q2);  // latest change first
    EXPECT_EQ(list[1].at("id").as_int64(), q1);
    EXPECT_EQ(list[0].at("op").at("name").as_string(), "lister2");
    EXPECT_EQ(list[0].at("createuser").at("code").as_string(), "keeper");
    EXPECT_TRUE(list[0].at("body").is_null());

    r = Post("list", {{"queryString", "h.period = 'day' and h.createuserid = " + Str(kAdmin)}});
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(r.data().as_array().size(), 1u);

    // Nothing matches: 90904 and null; a condition the list cannot take: 90903 and null.
    for (const auto& [cond, status] : std::vector<std::pair<std::string, int64_t>>{
             {"h.period = 'never'", 90904}, {"h.billdate = '20260101'", 90903}, {"h.period = 'day' or", 90903}}) {
        r = Post("list", {{"queryString", cond}});
        EXPECT_EQ(r.code(), 1000) << cond;
        EXPECT_EQ(r.status(), status) << cond;
        EXPECT_TRUE(r.data().is_null()) << cond;
    }

    // The posts of a period: confirmed live quotas only, each post once.
    r = Post("ops", {{"period", "day"}});
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(r.data().at("ops"), json::array());
    ASSERT_EQ(Post("confirm", Head(q1)).status(), 0);
    Q("insert into lpaquota_h(billdate, op_id, period, status) values('20260101', " + Str(op1) + ", 'day', 1)");
    Q("insert into lpaquota_h(billdate, op_id, period, status, dr) values('20260101', " + Str(op2) + ", 'day', 1, 1)");
    r = Post("ops", {{"period", "day"}, {"ops", json::array{json::object{{"id", 1}}}}});
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto& ops = r.data().at("ops").as_array();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].at("id").as_int64(), op1);
    EXPECT_EQ(ops[0].at("name").as_string(), "lister1");
    EXPECT_EQ(Post("ops", {{"period", "Day"}}).data().at("ops"), json::array());
}

TEST_F(LQTest, HandlersRefuseWithoutSessionOrBody) {
    harness::Client anonymous{svc.Port()};
    const std::vector<std::string> routes = {"list",          "detail",       "add", "edit", "delete", "confirm",
                                             "cancelconfirm", "checkopquota", "ops"};
    const std::vector<std::string> handlers = {
        "GetLQListHanlder",       "GetLQInfoByIDHandler",     "AddLQHandler",       "EditLQHandler",
        "DeleteLQHandler",        "ConfirmLQHandler",         "CancelConfirmLQHandler", "CheckOPQuotaExistHandler",
        "GetPeriodOpsHandler"};
    for (size_t i = 0; i < routes.size(); ++i) {
        EXPECT_EQ(anonymous.Post("/api/v1/lq/" + routes[i]).code(), 1101) << routes[i];
        const std::string text = handlers[i] + " invalid param";
        const int before = Logged(text);
        auto r = admin.Post("/api/v1/lq/" + routes[i], "{\"id\":");
        EXPECT_EQ(r.code(), 1001) << routes[i];
        EXPECT_EQ(Logged(text), before + 1) << routes[i];
    }
}

TEST_F(LQTest, ATooLongValueStoresNothing) {
    const int32_t op = NewPost("longer"), a = Article("lq_long");
    const int before = Logged("LpaQuota.Add tx.QueryRow Failed");
    json::object q = Quota(op, "month", {Row(a, 10)});
    q["billdate"] = "20260101000";  // 11 characters
    EXPECT_EQ(Post("add", q).status(), 90902);
    EXPECT_EQ(Logged("LpaQuota.Add tx.QueryRow Failed"), before + 1);
    q = Quota(op, "month", {Row(a, 10)});
    q["body"].as_array()[0].as_object()["description"] = std::string(2049, 'x');
    EXPECT_EQ(Post("add", q).status(), 90902);
    EXPECT_EQ(Q("select count(*) from lpaquota_h where op_id=" + Str(op)), "0");
}

}  // namespace
