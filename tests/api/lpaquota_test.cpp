// Post quotas beyond the bill contract: one live quota per post and period key
// (also under concurrent adds), the linked post and articles, rows stored free
// by an edit whatever status they carry, the detail's post and articles, the
// filtered list and the posts of a period.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "pkg/codec/timestamp.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

const auto* const kEnv = fixture::OnGround({.db = "qv_lq", .other = "keeper"});
harness::Client& keeper = fixture::other;  // another user

class LQTest : public ::testing::Test {
protected:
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

TEST_F(LQTest, AddStoresTheQuotaAndOneLivePerPostAndPeriod) {
    const int32_t op = NewPost("welder"), lp1 = Article("lq_gloves"), lp2 = Article("lq_helmet");
    auto r = Post("add", Quota(op, "month", {Row(lp1, 10, 1.5), Row(lp2, 20)}));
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

// What a quota edit does differently: a row's posted status plays no part
// (a stored row posted as confirmed is updated, a new one posted as
// confirmed is stored free), and the quota keeps its pair or moves onto a
// free one only.
TEST_F(LQTest, EditStoresRowsFreeAndMovesOntoAFreePairOnly) {
    const int32_t op = NewPost("painter"), other = NewPost("plumber");
    const int32_t a = Article("lq_mask"), b = Article("lq_apron");
    const int32_t id = Add(op, "quarter", {Row(a, 10), Row(b, 20)});
    const int32_t held = Add(other, "quarter", {Row(a, 10)});

    json::object form = Form(id);
    form["body"].as_array()[0].as_object()["status"] = 1;
    form["body"].as_array()[0].as_object()["quantity"] = 8;
    json::object confirmedRow = Row(a, 50);
    confirmedRow["status"] = 1;
    form["body"].as_array().push_back(confirmedRow);
    ASSERT_EQ(Post("edit", form).status(), 0);
    EXPECT_EQ(Rows(id, "rownumber, quantity, status"), "10,8,0|20,2,0|50,2,0");

    // Keeping the pair passes; moving onto a held pair does not.
    form = Form(id);
    EXPECT_EQ(Post("edit", form).status(), 0);
    const std::string before = Q("select json_agg(t order by id)::text from lpaquota_h t where id in (" + Str(id) +
                                 "," + Str(held) + ")");
    form = Form(id);
    form["op"] = json::object{{"id", other}};
    EXPECT_EQ(Post("edit", form).status(), 12200);
    EXPECT_EQ(Q("select json_agg(t order by id)::text from lpaquota_h t where id in (" + Str(id) + "," + Str(held) +
                ")"),
              before);
}

// The detail fills the post, each row's article (a deleted one too) and the
// people of the header and of each row.
TEST_F(LQTest, DetailShowsThePostArticlesAndPeople) {
    const int32_t op = NewPost("miner"), a = Article("lq_lamp"), b = Article("lq_belt");
    const int32_t id = Add(op, "halfayear", {Row(a, 30), Row(b, 10)});
    ASSERT_EQ(admin.Post("/api/v1/lp/delete", json::object{{"id", b}, {"ts", Ts("laborprotection", b)}}).status(), 0);

    auto r = Post("detail", json::object{{"id", id}, {"op", {{"id", op}}}, {"createuser", {{"id", kAdmin}}}});
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto& d = r.data();
    EXPECT_EQ(d.at("op").at("name").as_string(), "miner");
    EXPECT_EQ(d.at("createuser").at("code").as_string(), "admin");
    const auto& rows = d.at("body").as_array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("lp").at("code").as_string(), "lq_belt");
    EXPECT_EQ(rows[0].at("lp").at("model").as_string(), "M-lq_belt");
    EXPECT_EQ(rows[0].at("lp").at("unit").as_string(), "pair");
    EXPECT_EQ(rows[0].at("lp").at("dr").as_int64(), 1);
    EXPECT_EQ(rows[0].at("createuser").at("code").as_string(), "admin");
    EXPECT_EQ(rows[1].at("lp").at("code").as_string(), "lq_lamp");

    // After a confirm each row shows its own confirmer.
    ASSERT_EQ(Post("confirm", Head(id), keeper).status(), 0);
    const json::value confirmed = Detail(id);
    for (const auto& row : confirmed.at("body").as_array())
        EXPECT_EQ(row.at("confirmuser").at("code").as_string(), "keeper");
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

// A header value that cannot be stored (a row's is the contract's).
TEST_F(LQTest, ATooLongHeaderValueStoresNothing) {
    const int32_t op = NewPost("longer"), a = Article("lq_long");
    const int before = Logged("LpaQuota.Add tx.QueryRow Failed");
    json::object q = Quota(op, "month", {Row(a, 10)});
    q["billdate"] = "20260101000";  // 11 characters
    EXPECT_EQ(Post("add", q).status(), 90902);
    EXPECT_EQ(Logged("LpaQuota.Add tx.QueryRow Failed"), before + 1);
    EXPECT_EQ(Q("select count(*) from lpaquota_h where op_id=" + Str(op)), "0");
}

}  // namespace
