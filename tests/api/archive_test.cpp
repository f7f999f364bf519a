// The archive contract, run against every archive by its declaration below:
// uniqueness, stamps, use checks, all-or-none batches, the plain list, the
// sync, the cached reader, the handlers' refusals and the log texts. Then
// what each archive does differently.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dao/cache/cache.h"
#include "dao/pg/riskLevel.h"
#include "pkg/codec/codec.h"
#include "pub/code.h"
#include "pub/doctype.h"
#include "support/harness.h"

namespace {

namespace json = boost::json;

harness::Service svc;
harness::Client admin;

// Stamps of planted sync rows are set around this instant, far after
// anything written by the tests' own requests.
constexpr const char* kT0 = "2030-01-01 00:00:00+00";
constexpr int32_t kAdmin = 10000;

std::string Q(const std::string& sql) { return harness::Query(svc.DbName(), sql); }
std::string Lit(const std::string& s) {
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
}
std::string Str(int64_t n) { return std::to_string(n); }

// Inserts one row with the given column values (SQL literals) and returns its id.
int32_t Plant(const std::string& table, const std::map<std::string, std::string>& values) {
    std::string cols, vals;
    for (const auto& [k, v] : values) {
        cols += (cols.empty() ? "" : ",") + k;
        vals += (vals.empty() ? "" : ",") + v;
    }
    return std::stoi(Q("insert into " + table + "(" + cols + ") values(" + vals + ") returning id"));
}

// How many log lines carry exactly this message.
int Logged(const std::string& msg) { return svc.Logged(msg); }

// One reference to a record that its use check must find: planted with the
// test's own SQL into the table the reference lives in.
struct UseRow {
    std::string what;
    std::function<void(int32_t id)> plant;
    pub::ResStatus status;
};

// The six rows by which a record picked as an executive item's value of
// input type `type` is named (item default and error value, template row
// default and error value, execute-doc row value and error value).
std::vector<UseRow> ValueRows(int type) {
    auto item = [type](int dr) {
        return Plant("exectiveitem", {{"resulttypeid", Str(type)}, {"dr", Str(dr)}});
    };
    auto text = [](int32_t id) { return Lit(Str(id)); };
    return {
        {"item default", [=](int32_t id) { Plant("exectiveitem", {{"resulttypeid", Str(type)}, {"defaultvalue", text(id)}}); },
         pub::StatusEIDDefaultUsed},
        {"item error", [=](int32_t id) { Plant("exectiveitem", {{"resulttypeid", Str(type)}, {"errorvalue", text(id)}}); },
         pub::StatusEIDErrorUsed},
        {"template default",
         [=](int32_t id) { Plant("exectivetemplate_b", {{"eid_id", Str(item(0))}, {"defaultvalue", text(id)}}); },
         pub::StatusEITDefaultUsed},
        {"template error",
         [=](int32_t id) { Plant("exectivetemplate_b", {{"eid_id", Str(item(0))}, {"errorvalue", text(id)}}); },
         pub::StatusEITErrorUsed},
        {"execute-doc value",
         [=](int32_t id) { Plant("executedoc_b", {{"eid_id", Str(item(0))}, {"exectivevalue", text(id)}}); },
         pub::StatusEDValueUsed},
        {"execute-doc error",
         [=](int32_t id) { Plant("executedoc_b", {{"eid_id", Str(item(0))}, {"errorvalue", text(id)}}); },
         pub::StatusEDErrorUsed},
    };
}

// A reference by a plain id column of a live row.
UseRow ByColumn(const std::string& what, const std::string& table, const std::string& column, pub::ResStatus st) {
    return {what, [=](int32_t id) { Plant(table, {{column, Str(id)}}); }, st};
}

// An archive as the contract sees it: its routes, table, key, references
// and texts, all as the documents of the archive give them.
struct Archive {
    std::string name;
    std::string group;  // "/api/v1/rl/"
    struct {
        std::string add, edit, del, batch, check, list, cache;
    } path;
    std::string table;
    std::string keyColumn;  // the unique column
    std::string keyJson;    // its JSON key
    // Further columns of a planted row (SQL literals), and the record's JSON
    // besides its key (a user-defined archive's class).
    std::function<std::map<std::string, std::string>()> plantColumns;
    std::function<json::object()> extra;
    pub::ResStatus duplicate;
    std::vector<UseRow> uses;  // in running order
    std::string kind;          // record cache kind
    std::function<json::value(int32_t id, pub::ResStatus& st)> read;
    struct {
        std::string addBind, editBind, deleteBind, batchBind, checkBind, cacheBind;
        std::string editOther, batchOther, check, addInsert, editExec, reader, listQuery, syncLatest;
        std::string useCheckPrefix;
    } log;
};

std::vector<Archive>& Archives() {
    static std::vector<Archive> all = [] {
        std::vector<Archive> a;
        a.push_back(Archive{
            .name = "rl",
            .group = "/api/v1/rl/",
            .path = {"add", "edit", "delete", "deleterls", "checkname", "list", "cache"},
            .table = "risklevel",
            .keyColumn = "name",
            .keyJson = "name",
            .plantColumns = [] { return std::map<std::string, std::string>{}; },
            .extra = [] { return json::object{{"description", "d"}, {"color", "red"}, {"status", 0}}; },
            .duplicate = 11600,
            .uses =
                {
                    ByColumn("executive item", "exectiveitem", "risklevel_id", 80001),
                    ByColumn("template row", "exectivetemplate_b", "risklevel_id", 80006),
                    ByColumn("execute-doc row", "executedoc_b", "risklevel_id", 80011),
                    ByColumn("disposal doc", "disposedoc", "risklevel_id", 80014),
                },
            .kind = "rl",
            .read =
                [](int32_t id, pub::ResStatus& st) {
                    pg::RiskLevel r;
                    r.id = id;
                    std::string err;
                    st = r.GetRLInfoByID(err);
                    return codec::ToValue(r);
                },
            .log = {"AddRLHandler invalid param", "EditRLHandler invalid param", "DeleteRLHandler invalid param",
                    "DeleteRLsHandler invaid parms", "CheckRLNameExistHandler invalid param",
                    "GetRLsCacheHandler invalid param", "RiskLevel.Edit failed,Other user are Editing",
                    "DeleteRLs other edit", "RiskLevel.CheckNameExist query failed",
                    "RiskLevel.Add  stmt.QueryRow failed", "RiskLevel.Edit stmt.exec failed",
                    "RiskLevel.GetRLInfoByID  db.QueryRow failed", "GetRLList db.Query failed",
                    "RLCache.GetRLCsCache query latest ts failed", "RiskLevel.CheckIsUsed "},
        });
        return a;
    }();
    return all;
}

class ArchiveEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(svc.Start("qv_archive"), "");
        admin = harness::Login(svc.Port(), "admin", "Admin#1234");
        ASSERT_FALSE(admin.token.empty());
        FirstRLList() = admin.Post("/api/v1/rl/list");
        FirstRLAdd() = admin.Post("/api/v1/rl/add", json::object{{"name", "first level"}, {"color", "green"}});
    }
    void TearDown() override { svc.Stop(); }
    // What a new database answers first.
    static harness::Reply& FirstRLList() {
        static harness::Reply r;
        return r;
    }
    static harness::Reply& FirstRLAdd() {
        static harness::Reply r;
        return r;
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ArchiveEnv);

class ArchiveContract : public ::testing::TestWithParam<std::string> {
protected:
    const Archive& A() const {
        for (const auto& a : Archives())
            if (a.name == GetParam()) return a;
        throw std::runtime_error("no archive " + GetParam());
    }
    harness::Reply Post(const std::string& route, const json::value& body = json::object()) const {
        return admin.Post(A().group + route, body);
    }
    // A new record with the key value, as a client posts it.
    json::object Body(const std::string& key) const {
        json::object o = A().extra();
        o[A().keyJson] = key;
        return o;
    }
    int32_t Add(const std::string& key) const {
        auto r = Post(A().path.add, Body(key));
        EXPECT_EQ(r.status(), 0) << r.body;
        return static_cast<int32_t>(r.data().at("id").as_int64());
    }
    std::string Col(int32_t id, const std::string& column) const {
        return Q("select " + column + " from " + A().table + " where id=" + Str(id));
    }
    std::string Row(int32_t id) const {
        return Q("select row_to_json(t)::text from " + A().table + " t where id=" + Str(id));
    }
    std::string Ts(int32_t id) const {
        codec::Timestamp t;
        EXPECT_EQ(codec::Timestamp::Parse(Col(id, "ts"), t), "");
        return t.Text();
    }
    // The record as a client posts it back: key, id and the stamp it read.
    json::object Rec(int32_t id, const std::string& key, const std::string& ts = "") const {
        json::object o = Body(key);
        o["id"] = id;
        o["ts"] = ts.empty() ? Ts(id) : ts;
        return o;
    }
    bool Live(int32_t id) const { return Col(id, "dr") == "0"; }
    // A row planted straight into the table with stamps relative to kT0.
    int32_t PlantRow(const std::string& key, const std::string& created, const std::string& ts, int dr,
                     int32_t creator = kAdmin) const {
        auto cols = A().plantColumns();
        cols[A().keyColumn] = Lit(key);
        cols["createuserid"] = Str(creator);
        cols["create_time"] = "timestamptz '" + std::string(kT0) + "' + interval '" + created + "'";
        cols["ts"] = "timestamptz '" + std::string(kT0) + "' + interval '" + ts + "'";
        cols["dr"] = Str(dr);
        return Plant(A().table, cols);
    }
    std::string Key(const std::string& k) const { return A().name + "_" + k; }
    static std::vector<std::string> Keys(const json::value& list, const std::string& keyJson) {
        std::vector<std::string> out;
        for (const auto& v : list.as_array()) out.emplace_back(v.at(keyJson).as_string());
        return out;
    }
};

TEST_P(ArchiveContract, AddEditAndTheUniqueKey) {
    const auto& a = A();
    const std::string k1 = Key("one"), k2 = Key("two"), k3 = Key("three");
    auto added = Post(a.path.add, Body(k1));
    ASSERT_EQ(added.status(), 0) << added.body;
    const auto id = static_cast<int32_t>(added.data().at("id").as_int64());
    EXPECT_GT(id, 0);
    EXPECT_EQ(added.data().at("createuser").at("id").as_int64(), kAdmin);
    EXPECT_EQ(Col(id, "createuserid"), Str(kAdmin));

    // A live record's key is taken; a posted id does not exempt the holder on add.
    EXPECT_EQ(Post(a.path.add, Body(k1)).status(), a.duplicate);
    auto withId = Body(k1);
    withId["id"] = id;
    EXPECT_EQ(Post(a.path.add, withId).status(), a.duplicate);
    EXPECT_EQ(Q("select count(*) from " + a.table + " where dr=0 and " + a.keyColumn + "=" + Lit(k1)), "1");
    auto check = Body(k1);
    check["id"] = 0;
    EXPECT_EQ(Post(a.path.check, check).status(), a.duplicate);
    check["id"] = id;
    EXPECT_EQ(Post(a.path.check, check).status(), 0);  // its own key

    // The duplicate answers before a stale stamp; a stale stamp changes nothing.
    const int32_t other = Add(k2);
    const std::string before = Row(other);
    EXPECT_EQ(Post(a.path.edit, Rec(other, k1, "2001-01-01T00:00:00Z")).status(), a.duplicate);
    const int infoBefore = Logged(a.log.editOther);
    EXPECT_EQ(Post(a.path.edit, Rec(other, k3, "2001-01-01T00:00:00Z")).status(), 10001);
    EXPECT_EQ(Logged(a.log.editOther), infoBefore + 1);
    EXPECT_EQ(Row(other), before);

    EXPECT_EQ(Post(a.path.edit, Rec(other, k2)).status(), 0);  // keeps its own key
    EXPECT_EQ(Post(a.path.edit, Rec(other, k3)).status(), 0);
    EXPECT_EQ(Col(other, a.keyColumn), k3);
    EXPECT_EQ(Col(other, "modifyuserid"), Str(kAdmin));

    // A deleted record's key is free again; deleting it twice is stale.
    const std::string ts = Ts(id);
    ASSERT_EQ(Post(a.path.del, Rec(id, k1, ts)).status(), 0);
    EXPECT_FALSE(Live(id));
    EXPECT_EQ(Post(a.path.del, Rec(id, k1, ts)).status(), 10001);
    EXPECT_EQ(Post(a.path.del, Rec(id, k1)).status(), 10001);
    EXPECT_EQ(Post(a.path.edit, Rec(id, k1)).status(), 10001);
    EXPECT_EQ(Post(a.path.edit, Rec(other, k1)).status(), 0);
}

// Planting the references from the last row to the first: after each plant
// the check answers that row's status, so every row counts its reference
// and the rows run in their order.
TEST_P(ArchiveContract, UseCheckRowsInOrder) {
    const auto& a = A();
    const int32_t id = Add(Key("used"));
    std::string err;
    for (size_t k = a.uses.size(); k-- > 0;) {
        a.uses[k].plant(id);
        auto r = Post(a.path.del, Rec(id, Key("used")));
        EXPECT_EQ(r.status(), a.uses[k].status) << a.uses[k].what;
        EXPECT_TRUE(Live(id)) << a.uses[k].what;
    }
    // A deleted record that something live still names answers the use
    // status, not a stale stamp.
    Q("update " + a.table + " set dr=1 where id=" + Str(id));
    EXPECT_EQ(Post(a.path.del, Rec(id, Key("used"))).status(), a.uses.front().status);
    Q("update " + a.table + " set dr=0 where id=" + Str(id));

    // A batch whose second record is used: refused whole.
    const int32_t free = Add(Key("free"));
    auto batch = Post(a.path.batch, json::array{Rec(free, Key("free")), Rec(id, Key("used"))});
    EXPECT_EQ(batch.status(), a.uses.front().status);
    EXPECT_TRUE(Live(free));
    EXPECT_TRUE(Live(id));

    // References by deleted rows do not count.
    const int32_t formerly = Add(Key("formerly"));
    for (const auto& u : a.uses) u.plant(formerly);
    for (const auto& t : {"exectiveitem", "exectivetemplate_b", "executedoc_b", "disposedoc", "userdefinedoc",
                          "sceneitem", "sceneitemoption"})
        Q(std::string("update ") + t + " set dr=1 where dr=0");
    EXPECT_EQ(Post(a.path.del, Rec(formerly, Key("formerly"))).status(), 0);

    // A failing row is logged with its description.
    Q("alter table executedoc_b rename to executedoc_b_gone");
    const int32_t probe = Add(Key("probe"));
    auto r = Post(a.path.del, Rec(probe, Key("probe")));
    Q("alter table executedoc_b_gone rename to executedoc_b");
    EXPECT_EQ(r.status(), 90902);
    bool logged = false;
    for (const auto& line : svc.LogLines())
        logged = logged || line.find("\"M\":\"" + a.log.useCheckPrefix) != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(Live(probe));
}

TEST_P(ArchiveContract, BatchDeleteIsAllOrNone) {
    const auto& a = A();
    const int32_t x = Add(Key("bx")), y = Add(Key("by"));
    const int before = Logged(a.log.batchOther);
    // The same record twice: its second occurrence is stale, nothing is deleted.
    auto r = Post(a.path.batch, json::array{Rec(x, Key("bx")), Rec(y, Key("by")), Rec(x, Key("bx"))});
    EXPECT_EQ(r.status(), 10001);
    EXPECT_EQ(r.data().as_array().size(), 3u);  // the posted array
    EXPECT_EQ(Logged(a.log.batchOther), before + 1);
    EXPECT_TRUE(Live(x));
    EXPECT_TRUE(Live(y));

    EXPECT_EQ(Post(a.path.batch, json::array{}).status(), 0);
    r = Post(a.path.batch, json::array{Rec(x, Key("bx")), Rec(y, Key("by"))});
    EXPECT_EQ(r.status(), 0) << r.body;
    EXPECT_FALSE(Live(x) || Live(y));
    EXPECT_EQ(Col(y, "modifyuserid"), Str(kAdmin));
    EXPECT_EQ(Col(x, "ts"), Col(y, "ts"));  // one transaction
}

TEST_P(ArchiveContract, PlainList) {
    const auto& a = A();
    Add(Key("listed"));
    auto list = Post(a.path.list);
    ASSERT_EQ(list.status(), 0) << list.body;
    // Every live row, newest change first (rows of one stamp in any order).
    std::vector<std::string> got;
    for (const auto& v : list.data().as_array()) {
        codec::Timestamp t;
        ASSERT_EQ(codec::Timestamp::Parse(v.at("ts").as_string(), t), "");
        got.push_back(Str(t.unixMicro));
        EXPECT_EQ(v.at("dr").as_int64(), 0);
    }
    std::vector<std::string> want;
    const json::value stamps = json::parse(Q("select coalesce(json_agg((extract(epoch from ts) * 1000000)::bigint::text "
                                             "order by ts desc), '[]') from " + a.table + " where dr=0"));
    for (const auto& s : stamps.as_array()) want.emplace_back(s.as_string());
    EXPECT_EQ(got, want);
    EXPECT_EQ(list.data().at(0).at("createuser").at("code").as_string(), "admin");

    // Nothing live: 90904 and an empty array.
    const std::string hidden = Q("select coalesce(string_agg(id::text, ','), '0') from " + a.table + " where dr=0");
    Q("update " + a.table + " set dr=1 where id in (" + hidden + ")");
    list = Post(a.path.list);
    Q("update " + a.table + " set dr=0 where id in (" + hidden + ")");
    EXPECT_EQ(list.status(), 90904);
    EXPECT_EQ(list.data(), json::array());
}

TEST_P(ArchiveContract, SyncFilesEachChange) {
    const auto& a = A();
    PlantRow(Key("s_old"), "-1 hour", "-1 second", 0);
    PlantRow(Key("s_stamp_eq_q"), "-1 hour", "0", 0);           // ts equal to queryts: not again
    PlantRow(Key("s_changed"), "-1 hour", "1 second", 0);       // existed, changed
    PlantRow(Key("s_added"), "1 microsecond", "2 seconds", 0);  // created after queryts
    PlantRow(Key("s_deleted"), "-1 hour", "3 seconds", 1);      // existed, deleted
    PlantRow(Key("s_created_at_q"), "0", "4 seconds", 0);       // created at queryts: held already
    PlantRow(Key("s_added_gone"), "1 second", "10 seconds", 1);  // nowhere, yet its stamp is resultts

    auto r = Post(a.path.cache, json::object{{"queryts", "2030-01-01T00:00:00Z"},
                                             {"resultnum", 99},
                                             {"newitems", json::array{json::object{{"id", 1}}}}});
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto& d = r.data();
    using Strings = std::vector<std::string>;
    EXPECT_EQ(d.at("resultnum").as_int64(), 4);
    EXPECT_EQ(Keys(d.at("updateitems"), a.keyJson), (Strings{Key("s_created_at_q"), Key("s_changed")}));
    EXPECT_EQ(Keys(d.at("newitems"), a.keyJson), Strings{Key("s_added")});
    EXPECT_EQ(Keys(d.at("delitems"), a.keyJson), Strings{Key("s_deleted")});
    EXPECT_EQ(d.at("delitems").at(0).at("createuser").at("code").as_string(), "admin");
    EXPECT_EQ(d.at("resultts").as_string(), "2030-01-01T00:00:10Z");

    // Posting resultts back finds nothing.
    r = Post(a.path.cache, json::object{{"queryts", d.at("resultts")}});
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(r.data().at("resultnum").as_int64(), 0);
    for (const char* l : {"delitems", "updateitems", "newitems"}) EXPECT_EQ(r.data().at(l), json::array()) << l;
    EXPECT_EQ(r.data().at("resultts").as_string(), "2030-01-01T00:00:10Z");

    // The zero time: every live row is new, nothing is deleted.
    r = Post(a.path.cache);
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(Str(static_cast<int64_t>(r.data().at("newitems").as_array().size())),
              Q("select count(*) from " + a.table + " where dr=0"));
    EXPECT_EQ(r.data().at("delitems"), json::array());
    EXPECT_EQ(r.data().at("updateitems"), json::array());
}

TEST_P(ArchiveContract, ReaderCachesOnlyAFilledRecord) {
    const auto& a = A();
    const int32_t id = PlantRow(Key("r_dangling"), "0", "0", 1, 888888);  // creator names no user
    auto cached = [&] {
        int32_t exist = 0;
        std::string v;
        cache::Get(a.kind, id, exist, v);
        return exist == 1;
    };
    pub::ResStatus st = -1;
    a.read(id, st);
    EXPECT_EQ(st, pub::StatusUserNotExist);
    EXPECT_FALSE(cached());

    Q("update " + a.table + " set createuserid=" + Str(kAdmin) + " where id=" + Str(id));
    json::value rec = a.read(id, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(rec.at("dr").as_int64(), 1);  // deleted records resolve
    EXPECT_EQ(rec.at(a.keyJson).as_string(), Key("r_dangling"));
    EXPECT_EQ(rec.at("createuser").at("code").as_string(), "admin");
    EXPECT_TRUE(cached());
    // The second read comes from the cache.
    Q("update " + a.table + " set " + a.keyColumn + "='changed behind' where id=" + Str(id));
    EXPECT_EQ(a.read(id, st).at(a.keyJson).as_string(), Key("r_dangling"));

    // An edit drops the copy after its commit.
    Q("update " + a.table + " set dr=0 where id=" + Str(id));
    ASSERT_EQ(Post(a.path.edit, Rec(id, Key("r_edited"))).status(), 0);
    EXPECT_FALSE(cached());
    EXPECT_EQ(a.read(id, st).at(a.keyJson).as_string(), Key("r_edited"));

    const int before = Logged(a.log.reader);
    a.read(999999, st);
    EXPECT_EQ(st, 90902);
    EXPECT_EQ(Logged(a.log.reader), before + 1);
}

TEST_P(ArchiveContract, HandlersRefuseWithoutSessionOrBody) {
    const auto& a = A();
    harness::Client anonymous{svc.Port()};
    for (const auto& p : {a.path.add, a.path.edit, a.path.del, a.path.batch, a.path.check, a.path.list, a.path.cache})
        EXPECT_EQ(anonymous.Post(a.group + p).code(), 1101) << p;

    const std::vector<std::pair<std::string, std::string>> binds = {
        {a.path.add, a.log.addBind},     {a.path.edit, a.log.editBind},   {a.path.del, a.log.deleteBind},
        {a.path.batch, a.log.batchBind}, {a.path.check, a.log.checkBind}, {a.path.cache, a.log.cacheBind},
    };
    for (const auto& [p, text] : binds) {
        const int before = Logged(text);
        auto r = admin.Post(a.group + p, "{\"id\":");
        EXPECT_EQ(r.code(), 1001) << p;
        EXPECT_TRUE(r.data().is_null()) << p;
        EXPECT_EQ(Logged(text), before + 1) << p;
    }
    // A record where the batch wants an array is no batch either.
    EXPECT_EQ(admin.Post(a.group + a.path.batch, "{}").code(), 1001);
}

TEST_P(ArchiveContract, DatabaseFailuresAnswer90902AndAreLogged) {
    const auto& a = A();
    const int32_t id = Add(Key("f_probe"));
    const std::string tooLong(200, 'x');
    int before = Logged(a.log.addInsert);
    EXPECT_EQ(Post(a.path.add, Body(tooLong)).status(), 90902);
    EXPECT_EQ(Logged(a.log.addInsert), before + 1);
    before = Logged(a.log.editExec);
    EXPECT_EQ(Post(a.path.edit, Rec(id, tooLong)).status(), 90902);
    EXPECT_EQ(Logged(a.log.editExec), before + 1);
    EXPECT_EQ(Col(id, a.keyColumn), Key("f_probe"));

    // With the table gone every read fails once, logged under its own text.
    std::map<std::string, int> counts;
    for (const auto& t : {a.log.check, a.log.listQuery, a.log.syncLatest}) counts[t] = Logged(t);
    Q("alter table " + a.table + " rename to " + a.table + "_gone");
    auto check = Body(Key("f_probe"));
    const auto st1 = Post(a.path.check, check).status();
    const auto st2 = Post(a.path.add, Body(Key("f_new"))).status();
    const auto st3 = Post(a.path.list).status();
    const auto st4 = Post(a.path.cache).status();
    Q("alter table " + a.table + "_gone rename to " + a.table);
    EXPECT_EQ(st1, 90902);
    EXPECT_EQ(st2, 90902);
    EXPECT_EQ(st3, 90902);
    EXPECT_EQ(st4, 90902);
    EXPECT_EQ(Logged(a.log.check), counts[a.log.check] + 2);  // the check alone, and the add's
    EXPECT_EQ(Logged(a.log.listQuery), counts[a.log.listQuery] + 1);
    EXPECT_EQ(Logged(a.log.syncLatest), counts[a.log.syncLatest] + 1);
    EXPECT_EQ(Q("select count(*) from " + a.table + " where " + a.keyColumn + "=" + Lit(Key("f_new"))), "0");
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveContract, ::testing::Values("rl"),
                         [](const auto& info) { return info.param; });

// ---- what each archive does differently ---------------------------------------

TEST(RiskLevels, PresetsAndTheFirstAddOnANewDatabase) {
    const auto& list = ArchiveEnv::FirstRLList();
    ASSERT_EQ(list.status(), 0) << list.body;
    std::vector<std::pair<int64_t, std::string>> got;
    for (const auto& v : list.data().as_array()) {
        EXPECT_EQ(v.at("description").as_string(), "系统预置");
        EXPECT_EQ(v.at("createuser").at("id").as_int64(), kAdmin);
        got.emplace_back(v.at("id").as_int64(), std::string(v.at("name").as_string()) + "/" +
                                                     std::string(v.at("color").as_string()));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{
                       {1, "重大风险/red"}, {2, "较大风险/orange"}, {3, "一般风险/yellow"}, {4, "低风险/blue"}, {5, "无风险/white"}}));
    EXPECT_EQ(ArchiveEnv::FirstRLAdd().status(), 0);
    EXPECT_EQ(ArchiveEnv::FirstRLAdd().data().at("id").as_int64(), 6);
}

TEST(RiskLevels, APresetNameIsTakenUntilThePresetIsDeleted) {
    auto r = admin.Post("/api/v1/rl/add", json::object{{"name", "重大风险"}});
    EXPECT_EQ(r.status(), 11600);
    EXPECT_EQ(r.json.at("statusMsg").as_string(), "风险等级名称已经存在");
    const std::string ts = Q("select to_json(ts)#>>'{}' from risklevel where id=1");
    ASSERT_EQ(admin.Post("/api/v1/rl/delete", json::object{{"id", 1}, {"ts", ts}}).status(), 0);
    EXPECT_EQ(admin.Post("/api/v1/rl/add", json::object{{"name", "重大风险"}}).status(), 0);
}

}  // namespace
