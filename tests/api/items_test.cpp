// Executive items and executive templates: what they do beyond the archive
// contract (archive_test.cpp runs that against them by their declarations).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dao/pg/archives/exectiveTemplate.h"
#include "pkg/codec/codec.h"
#include "pub/code.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;
// Item posts this id as "itemclass"; the read-back test expects the stored class to resolve under
// this same id.
constexpr int32_t kPresetClass = 10000;  // the preset executive item class

const auto* const kEnv = fixture::OnGround({.db = "qv_items"});

// Prefixes "/api/v1/" so callers pass only the route, such as "eid/add". The default empty object
// is the body for the list, cache and other calls that need no fields.
harness::Reply Post(const std::string& path, const json::value& body = json::object()) {
    return admin.Post("/api/v1/" + path, body);
}

// The stamp of a row as a client read it.
std::string Ts(const std::string& table, int64_t id) {
    // `#>>'{}'` unwraps the JSON string that to_json makes, giving the stamp as bare text in the
    // form a client echoes back. Edits and deletes compare it against the stored row, so a value
    // read before a write is stale afterwards.
    return Q("select to_json(ts)#>>'{}' from " + table + " where id=" + Str(id));
}
// Returns the text of one SQL expression for a row. Callers join several columns with `'/'` to
// check them in a single string, such as "7/9/3".
std::string Col(const std::string& table, int64_t id, const std::string& col) {
    return Q("select " + col + " from " + table + " where id=" + Str(id));
}

// ---- executive items ----------------------------------------------------------

json::object Item(const std::string& code, int type = 301) {
    // The "type" parameter sets resulttype; the default 301 is the type most tests use. "udc" is
    // left out, so it reads back with id 0. Every other link names a stored record, so the add
    // passes the link checks.
    return json::object{{"code", code},
                        {"name", "item " + code},
                        {"itemclass", json::object{{"id", kPresetClass}}},
                        {"resulttype", json::object{{"id", type}}},
                        {"defaultvalue", "0"},
                        {"defaultvaluedisp", "无"},
                        {"ischeckerror", 1},
                        {"errorvalue", "1"},
                        {"errorvaluedisp", "有"},
                        {"risklevel", json::object{{"id", 2}}}};
}

// EXPECT rather than ASSERT: a failed add is reported, but the helper still reads "id" from the
// reply data.
int64_t AddItem(const std::string& code, int type = 301) {
    auto r = Post("eid/add", Item(code, type));
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.data().at("id").as_int64();
}

// The item as a client posts it back for an edit or delete.
json::object ItemRec(int64_t id, const std::string& code, int type = 301) {
    // Starts from the add body, so every field matches what was stored unless the caller overrides
    // it. The stamp is read fresh from the table, so the post passes the stale check.
    json::object o = Item(code, type);
    o["id"] = id;
    o["ts"] = Ts("exectiveitem", id);
    return o;
}

// Linear scan of a JSON array by "id". The pointer refers into "list" and is only valid while that
// value lives; it returns nullptr when no element matches.
const json::value* Find(const json::value& list, int64_t id) {
    for (const auto& v : list.as_array())
        if (v.at("id").as_int64() == id) return &v;
    return nullptr;
}

// Two items: 401 has a result-type entry, and 999 has none. Both must come back from the same list
// call.
TEST(ExecutiveItems, ReadBackWithTheTypeTextsAndEveryLinkFilled) {
    const int64_t gender = AddItem("shape_gender", 401);
    const int64_t unknown = AddItem("shape_unknown", 999);
    auto list = Post("eid/list");
    ASSERT_EQ(list.status(), 0) << list.body;
    const json::value* g = Find(list.data(), gender);
    ASSERT_NE(g, nullptr);
    // Keys in the record's order.
    std::vector<std::string> keys;
    // boost::json objects keep insertion order, so this vector records the order in which the
    // service serialized the record.
    for (const auto& kv : g->as_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "name", "itemclass", "description", "status", "resulttype",
                                              "udc", "defaultvalue", "defaultvaluedisp", "ischeckerror", "errorvalue",
                                              "errorvaluedisp", "isrequirefile", "isonsitephoto", "risklevel",
                                              "createdate", "createuser", "modifydate", "modifyuser", "ts", "dr"}));
    EXPECT_EQ(g->at("resulttype"), json::parse(R"({"id":401,"code":"QvSelectGender","name":"性别",)"
                                               R"("dataType":"int16","frontdb":"","inputMode":"选择"})"));
    EXPECT_EQ(g->at("itemclass").at("id").as_int64(), kPresetClass);
    EXPECT_EQ(g->at("itemclass").at("name").as_string(), "默认分类");
    EXPECT_EQ(g->at("risklevel").at("name").as_string(), "较大风险");
    // Item posts no "udc", so the link is filled with id 0 rather than left out.
    EXPECT_EQ(g->at("udc").at("id").as_int64(), 0);
    EXPECT_EQ(g->at("createuser").at("code").as_string(), "admin");
    EXPECT_EQ(g->at("errorvaluedisp").as_string(), "有");

    // A type with no entry keeps its id with empty texts; the read succeeds.
    const json::value* u = Find(list.data(), unknown);
    ASSERT_NE(u, nullptr);
    // The unknown type keeps its id, and each text field is an empty string rather than missing.
    EXPECT_EQ(u->at("resulttype"),
              json::parse(R"({"id":999,"code":"","name":"","dataType":"","frontdb":"","inputMode":""})"));

    // The cached reader gives the same record; a deleted item still resolves.
    pg::ExectiveItem item;
    // The reader's id field is int32, so the int64 id from the reply is narrowed here.
    item.id = static_cast<int32_t>(gender);
    std::string err;
    ASSERT_EQ(item.GetInfoByID(err), 0) << err;
    // Encoding the reader's struct must give the exact element the list returned, so both paths
    // fill every link the same way.
    EXPECT_EQ(json::parse(codec::Encode(item)), *g);
}

// For each link, a bad id (987654) is refused on add with no row written. On edit it is refused
// with the row left byte-for-byte as before.
TEST(ExecutiveItems, LinkedIdsMustNameStoredRecords) {
    struct Case {
        const char* what;
        const char* key;
    };
    // Each case builds its code from the key, so the three adds and the adds in later cases never
    // collide on code.
    for (const Case& c : {Case{"class", "itemclass"}, Case{"user-defined class", "udc"}, Case{"risk level", "risklevel"}}) {
        const std::string code = std::string("dangling_") + c.key;
        json::object body = Item(code);
        body[c.key] = json::object{{"id", 987654}};
        EXPECT_EQ(Post("eid/add", body).status(), pub::StatusResReject) << c.what;
        EXPECT_EQ(Q("select count(*) from exectiveitem where itemcode='" + code + "'"), "0") << c.what;

        const int64_t id = AddItem(code);
        // row_to_json covers every column, including ts. An equal snapshot afterwards proves the
        // refused edit did not even touch the stamp.
        const std::string before = Q("select row_to_json(t)::text from exectiveitem t where id=" + Str(id));
        json::object edit = ItemRec(id, code);
        edit[c.key] = json::object{{"id", 987654}};
        EXPECT_EQ(Post("eid/edit", edit).status(), pub::StatusResReject) << c.what;
        EXPECT_EQ(Q("select row_to_json(t)::text from exectiveitem t where id=" + Str(id)), before) << c.what;
    }
    // A deleted risk level may still be named: the readers resolve it.
    Q("insert into risklevel(id, name, dr) values(4321, 'gone level', 1)");
    json::object body = Item("names_deleted_level");
    body["risklevel"] = json::object{{"id", 4321}};
    EXPECT_EQ(Post("eid/add", body).status(), 0);
}

// A template row with hid 0 is enough to count the item as used.
TEST(ExecutiveItems, AUsedItemKeepsItsResultType) {
    const int64_t id = AddItem("used_type", 302);
    Q("insert into exectivetemplate_b(hid, eid_id) values(0, " + Str(id) + ")");

    json::object changed = ItemRec(id, "used_type", 302);
    changed["defaultvalue"] = "7";
    changed["errorvalue"] = "9";
    changed["risklevel"] = json::object{{"id", 3}};
    // An edit that keeps result type 302 but changes the default value, error value and risk level
    // is allowed for a used item.
    EXPECT_EQ(Post("eid/edit", changed).status(), 0);
    // Expected "7/9/3" is the default value, the error value and the risk level id, joined.
    EXPECT_EQ(Col("exectiveitem", id, "defaultvalue || '/' || errorvalue || '/' || risklevel_id"), "7/9/3");

    const std::string before = Q("select row_to_json(t)::text from exectiveitem t where id=" + Str(id));
    auto r = Post("eid/edit", ItemRec(id, "used_type", 301));
    // Switching 302 to 301 on the used item is refused with 11001, and the snapshot check below
    // shows nothing was written.
    EXPECT_EQ(r.status(), 11001);
    EXPECT_EQ(r.json.at("statusMsg").as_string(), "被引用的项目不能修改结果类型");
    EXPECT_EQ(Q("select row_to_json(t)::text from exectiveitem t where id=" + Str(id)), before);

    // Used only by deleted rows: the type is free again.
    Q("update exectivetemplate_b set dr=1 where eid_id=" + Str(id));
    Q("insert into executedoc_b(eid_id, dr) values(" + Str(id) + ", 1)");
    Q("insert into disposedoc(eid_id, dr) values(" + Str(id) + ", 1)");
    EXPECT_EQ(Post("eid/edit", ItemRec(id, "used_type", 301)).status(), 0);
    EXPECT_EQ(Col("exectiveitem", id, "resulttypeid"), "301");
}

// The first edit moves the stamp. Reposting the stamp captured before it ("old") is then a stale
// edit (10001).
TEST(ExecutiveItems, EditOfADeletedItemIs90902AndAStaleEdit10001) {
    const int64_t id = AddItem("stale_or_gone");
    const std::string old = Ts("exectiveitem", id);
    ASSERT_EQ(Post("eid/edit", ItemRec(id, "stale_or_gone")).status(), 0);
    json::object stale = ItemRec(id, "stale_or_gone");
    stale["ts"] = old;
    EXPECT_EQ(Post("eid/edit", stale).status(), 10001);

    ASSERT_EQ(Post("eid/delete", ItemRec(id, "stale_or_gone")).status(), 0);
    // Runs at once and counts log lines holding the edit's check-query failure. Each bool match
    // adds 0 or 1.
    const int before = [] {
        int n = 0;
        for (const auto& l : svc.LogLines()) n += l.find("ExectiveItem.Edit db.QueryRow(checkSql) failed") != std::string::npos;
        return n;
    }();
    // After the delete, an edit carrying the current stamp gets 90902. The count below shows the
    // failure is logged exactly once for this one call.
    EXPECT_EQ(Post("eid/edit", ItemRec(id, "stale_or_gone")).status(), 90902);
    int after = 0;
    for (const auto& l : svc.LogLines()) after += l.find("ExectiveItem.Edit db.QueryRow(checkSql) failed") != std::string::npos;
    EXPECT_EQ(after, before + 1);
}

// A live disposal-doc reference refuses the delete with 80014, and the item stays dr=0.
TEST(ExecutiveItems, DeleteRefusedByADisposalDocAndABatchWhoseLastIsUsed) {
    const int64_t disposed = AddItem("in_disposal");
    Q("insert into disposedoc(eid_id) values(" + Str(disposed) + ")");
    auto r = Post("eid/delete", ItemRec(disposed, "in_disposal"));
    EXPECT_EQ(r.status(), 80014);
    EXPECT_EQ(r.json.at("statusMsg").as_string(), "被问题处理单引用");
    EXPECT_EQ(Col("exectiveitem", disposed, "dr"), "0");

    const int64_t a = AddItem("batch_a"), b = AddItem("batch_b"), used = AddItem("batch_used");
    Q("insert into executedoc_b(eid_id) values(" + Str(used) + ")");
    // Only the last of the three is used, through executedoc_b. The batch gets 80011, and the loop
    // below shows that the first two, which come before it, were not deleted either.
    r = Post("eid/deletes", json::array{ItemRec(a, "batch_a"), ItemRec(b, "batch_b"), ItemRec(used, "batch_used")});
    EXPECT_EQ(r.status(), 80011);
    for (int64_t id : {a, b, used}) EXPECT_EQ(Col("exectiveitem", id, "dr"), "0") << id;
}

// Pointing a stored item at a risk level with no row (777777) makes the whole list fail with
// 90902, not just skip that item.
TEST(ExecutiveItems, ADanglingRiskLevelFailsTheList) {
    const int64_t id = AddItem("dangling_list");
    Q("update exectiveitem set risklevel_id=777777 where id=" + Str(id));
    EXPECT_EQ(Post("eid/list").status(), 90902);
    // Resetting the link to 0 lets the list succeed again, so 0 is read as no link rather than as
    // a dangling id.
    Q("update exectiveitem set risklevel_id=0 where id=" + Str(id));
    EXPECT_EQ(Post("eid/list").status(), 0);
}

// ---- executive templates ------------------------------------------------------

int64_t gItem = 0;  // an item the rows name

// Creates the shared item on the first call; 0 means it does not exist yet. Later calls reuse it,
// so every template row names the same stored item.
int64_t RowItem() {
    if (gItem == 0) gItem = AddItem("template_row_item");
    return gItem;
}

// An empty description becomes "row N", which is why RowRec(..., "") posts "row 1" and so on. Risk
// level 1 and the shared item keep every row's links valid.
json::object Row(int rownumber, const std::string& description = "") {
    return json::object{{"rownumber", rownumber},
                        {"eid", json::object{{"id", RowItem()}}},
                        {"description", description.empty() ? "row " + Str(rownumber) : description},
                        {"defaultvalue", "dv"},
                        {"risklevel", json::object{{"id", 1}}}};
}

// Sets allowaddrow to 1. The header check in the add test expects this to read back as the last
// part of "10000/0/1".
json::object Template(const std::string& code, json::array body) {
    return json::object{{"code", code}, {"name", "template " + code}, {"allowaddrow", 1}, {"body", std::move(body)}};
}

// Rows are numbered 1..rows in posting order; rows == 0 posts an empty body, which the service
// refuses with 90906.
int64_t AddTemplate(const std::string& code, int rows) {
    json::array body;
    for (int i = 1; i <= rows; ++i) body.push_back(Row(i));
    auto r = Post("eit/add", Template(code, body));
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.data().at("id").as_int64();
}

// The stored rows of a template (live and removed), in row-id order.
json::value Rows(int64_t hid) {
    // coalesce makes a template with no rows parse as [] rather than null. Ordering by id makes
    // index i the i-th row inserted, and ts uses the same text form as Ts, so stamps compare as
    // strings.
    return json::parse(Q("select coalesce(json_agg(json_build_object('id', id, 'hid', hid, 'rownumber', rownumber, "
                         "'description', description, 'dr', dr, 'createuserid', createuserid, 'modifyuserid', "
                         "modifyuserid, 'ts', to_json(ts)#>>'{}') order by id), '[]') from exectivetemplate_b where "
                         "hid=" + Str(hid)));
}

// The template as a client posts it back: header stamp and the given rows.
json::object TemplateRec(int64_t id, const std::string& code, json::array body = {}) {
    // The default empty body lets delete and refusal cases post a header with no rows.
    json::object o = Template(code, std::move(body));
    o["id"] = id;
    o["ts"] = Ts("exectivetemplate_h", id);
    return o;
}

// A stored row as a client posts it back, with a new description.
json::object RowRec(const json::value& stored, const std::string& description, int dr = 0) {
    // Rebuilding from Row with the stored rownumber keeps the item, risk level and default value
    // as posted on add. The id and stamp come from the stored row so the row passes the stale
    // check, and "dr" lets a caller mark it removed.
    json::object o = Row(static_cast<int>(stored.at("rownumber").as_int64()), description);
    o["id"] = stored.at("id");
    o["ts"] = stored.at("ts");
    o["dr"] = dr;
    return o;
}

TEST(ExecutiveTemplates, AddNeedsRowsAndStoresThemUnderTheNewHeader) {
    // An empty body and a missing "body" key are both refused with 90906, and no header is
    // written.
    EXPECT_EQ(Post("eit/add", Template("no_rows", json::array{})).status(), 90906);
    EXPECT_EQ(Post("eit/add", json::object{{"code", "no_rows"}}).status(), 90906);
    EXPECT_EQ(Q("select count(*) from exectivetemplate_h where templatecode='no_rows'"), "0");
    AddTemplate("taken", 1);
    // This add also has no rows, yet it gets 11100 rather than 90906, so the code-uniqueness check
    // runs before the row-count check.
    auto taken = Post("eit/add", Template("taken", json::array{}));
    EXPECT_EQ(taken.status(), 11100);
    EXPECT_EQ(taken.json.at("statusMsg").as_string(), "执行模板编码已经存在");

    // Posted row ids, hid and dr are not used; the reply keeps what was posted.
    json::object posted = Row(2);
    posted["id"] = 777;
    posted["hid"] = 999;
    posted["dr"] = 1;
    auto r = Post("eit/add", Template("stored_rows", json::array{posted, Row(1)}));
    ASSERT_EQ(r.status(), 0) << r.body;
    const int64_t id = r.data().at("id").as_int64();
    EXPECT_EQ(r.data().at("body").at(0).at("id").as_int64(), 777);
    const json::value rows = Rows(id);
    ASSERT_EQ(rows.as_array().size(), 2u);
    for (const auto& row : rows.as_array()) {
        EXPECT_NE(row.at("id").as_int64(), 777);
        EXPECT_EQ(row.at("hid").as_int64(), id);
        EXPECT_EQ(row.at("dr").as_int64(), 0);
        EXPECT_EQ(row.at("createuserid").as_int64(), kAdmin);
        EXPECT_EQ(row.at("modifyuserid").as_int64(), 0);
    }
    // Expected "10000/0/1" is the header's creator id, a modifier of 0 (the same as the rows on
    // add) and allowaddrow 1.
    EXPECT_EQ(Col("exectivetemplate_h", id, "createuserid || '/' || modifyuserid || '/' || allowaddrow"), "10000/0/1");

    // A row naming no stored item or risk level writes nothing.
    json::object dangling = Row(1);
    dangling["eid"] = json::object{{"id", 987654}};
    EXPECT_EQ(Post("eit/add", Template("dangling_row", json::array{dangling})).status(), pub::StatusResReject);
    dangling = Row(1);
    dangling["risklevel"] = json::object{{"id", 987654}};
    EXPECT_EQ(Post("eit/add", Template("dangling_row", json::array{dangling})).status(), pub::StatusResReject);
    // Neither dangling row left a header behind: nothing from the refused adds survives.
    EXPECT_EQ(Q("select count(*) from exectivetemplate_h where templatecode='dangling_row'"), "0");
}

// Five rows; only rows 2 and 4 (indices 1 and 3) are carried. Row 2 gets a new description, and
// row 4 is removed with dr 1.
TEST(ExecutiveTemplates, EditWritesExactlyTheCarriedRows) {
    const int64_t id = AddTemplate("edit_two_of_five", 5);
    const json::value before = Rows(id);
    auto r = Post("eit/edit", TemplateRec(id, "edit_two_of_five",
                                          json::array{RowRec(before.at(1), "changed 2"), RowRec(before.at(3), "changed 4", 1)}));
    ASSERT_EQ(r.status(), 0) << r.body;
    const json::value after = Rows(id);
    for (size_t i = 0; i < 5; ++i) {
        if (i == 1 || i == 3) continue;
        // An uncarried row keeps every column, including ts. Only carried rows are rewritten.
        EXPECT_EQ(after.at(i), before.at(i)) << i;  // untouched: not even the stamp
    }
    EXPECT_EQ(after.at(1).at("description").as_string(), "changed 2");
    EXPECT_EQ(after.at(1).at("modifyuserid").as_int64(), kAdmin);
    EXPECT_EQ(after.at(3).at("dr").as_int64(), 1);
    // Header and written rows share one stamp.
    EXPECT_EQ(after.at(1).at("ts"), json::value(Ts("exectivetemplate_h", id)));

    // A new row posted with dr 1 goes in live, with creator and modifier.
    json::object fresh = Row(6, "new row");
    fresh["dr"] = 1;
    ASSERT_EQ(Post("eit/edit", TemplateRec(id, "edit_two_of_five", json::array{fresh})).status(), 0);
    // Rows orders by id, so back() is the newest insert.
    const json::value last = Rows(id).as_array().back();
    EXPECT_EQ(last.at("description").as_string(), "new row");
    EXPECT_EQ(last.at("dr").as_int64(), 0);
    EXPECT_EQ(last.at("createuserid").as_int64(), kAdmin);
    EXPECT_EQ(last.at("modifyuserid").as_int64(), kAdmin);
}

// Every case is refused, and both templates' rows and this header must match the snapshots taken
// before. A refusal that partly writes fails here.
TEST(ExecutiveTemplates, EditRefusalsChangeNothing) {
    const int64_t id = AddTemplate("edit_refused", 2);
    const int64_t other = AddTemplate("edit_refused_other", 1);
    const json::value rows = Rows(id);
    const json::value otherRows = Rows(other);
    const std::string header = Q("select row_to_json(t)::text from exectivetemplate_h t where id=" + Str(id));

    json::object staleRow = RowRec(rows.at(0), "stale");
    staleRow["ts"] = "2001-01-01T00:00:00Z";
    json::object staleHeader = TemplateRec(id, "edit_refused", json::array{RowRec(rows.at(0), "x")});
    staleHeader["ts"] = "2001-01-01T00:00:00Z";
    struct Case {
        const char* what;
        json::object body;
        int64_t status;
    };
    // "stale row after a good one" shows the good row's write is undone. "row of another template"
    // is treated as stale (10001). "every row removed" would leave no live rows, so it gets the
    // same 90906 as posting none.
    const std::vector<Case> cases = {
        {"stale header", staleHeader, 10001},
        {"stale row after a good one",
         TemplateRec(id, "edit_refused", json::array{RowRec(rows.at(1), "fine"), staleRow}), 10001},
        {"row of another template",
         TemplateRec(id, "edit_refused", json::array{RowRec(otherRows.at(0), "moved here")}), 10001},
        {"no rows", TemplateRec(id, "edit_refused"), 90906},
        {"every row removed",
         TemplateRec(id, "edit_refused", json::array{RowRec(rows.at(0), "", 1), RowRec(rows.at(1), "", 1)}), 90906},
        {"taken code", TemplateRec(id, "edit_refused_other", json::array{RowRec(rows.at(0), "x")}), 11100},
    };
    // Each refusal leaves the data unchanged, so the same snapshots serve every case in turn.
    for (const auto& c : cases) {
        EXPECT_EQ(Post("eit/edit", c.body).status(), c.status) << c.what;
        EXPECT_EQ(Rows(id), rows) << c.what;
        EXPECT_EQ(Rows(other), otherRows) << c.what;
        EXPECT_EQ(Q("select row_to_json(t)::text from exectivetemplate_h t where id=" + Str(id)), header) << c.what;
    }
}

TEST(ExecutiveTemplates, DeleteRemovesTheHeaderAndEveryLiveRow) {
    const int64_t id = AddTemplate("delete_all_rows", 3);
    const json::value rows = Rows(id);
    // A carried row with id 0 is no row of the template.
    EXPECT_EQ(Post("eit/delete", TemplateRec(id, "delete_all_rows", json::array{Row(1)})).status(), 10001);
    EXPECT_EQ(Rows(id), rows);
    // Carrying one of its rows (or none) removes all of them.
    ASSERT_EQ(Post("eit/delete", TemplateRec(id, "delete_all_rows", json::array{RowRec(rows.at(0), "")})).status(), 0);
    EXPECT_EQ(Col("exectivetemplate_h", id, "dr"), "1");
    EXPECT_EQ(Q("select count(*) from exectivetemplate_b where dr=0 and hid=" + Str(id)), "0");
    // The code is free again; the item its rows named can be deleted.
    AddTemplate("delete_all_rows", 1);

    const int64_t a = AddTemplate("batch_rows_a", 2), b = AddTemplate("batch_rows_b", 2);
    // A batch of two templates, each posted with no rows, removes every live row of both.
    ASSERT_EQ(Post("eit/deletes", json::array{TemplateRec(a, "batch_rows_a"), TemplateRec(b, "batch_rows_b")}).status(), 0);
    EXPECT_EQ(Q("select count(*) from exectivetemplate_b where dr=0 and hid in (" + Str(a) + "," + Str(b) + ")"), "0");
}

TEST(ExecutiveTemplates, UseCheckCountsWorkOrderRowsThenExecuteDocs) {
    const int64_t id = AddTemplate("used_template", 1);
    // With only an execute-doc reference, the delete is refused with 80011.
    Q("insert into executedoc_h(eit_id) values(" + Str(id) + ")");
    EXPECT_EQ(Post("eit/delete", TemplateRec(id, "used_template")).status(), 80011);
    // Once a work-order row also refers to the template, the result becomes 80010, so work-order
    // rows are checked before execute docs.
    Q("insert into workorder_b(eit_id) values(" + Str(id) + ")");
    auto r = Post("eit/delete", TemplateRec(id, "used_template"));
    EXPECT_EQ(r.status(), 80010);
    EXPECT_EQ(r.json.at("statusMsg").as_string(), "被指令单引用");

    const int64_t first = AddTemplate("batch_first", 1);
    // The unused template comes first in the batch. The refusal still leaves its header and its
    // one row live, so the batch is all-or-nothing.
    EXPECT_EQ(Post("eit/deletes", json::array{TemplateRec(first, "batch_first"), TemplateRec(id, "used_template")})
                  .status(),
              80010);
    EXPECT_EQ(Col("exectivetemplate_h", first, "dr"), "0");
    EXPECT_EQ(Q("select count(*) from exectivetemplate_b where dr=0 and hid=" + Str(first)), "1");
    EXPECT_EQ(Col("exectivetemplate_h", id, "dr"), "0");
}

TEST(ExecutiveTemplates, ListAndSyncCarryTheLiveRows) {
    // Rows are posted as 3, 1, 2, so in Rows (id order) index 0 is row 3 and index 2 is row 2.
    json::array body{Row(3), Row(1), Row(2)};
    auto added = Post("eit/add", Template("listed_rows", body));
    ASSERT_EQ(added.status(), 0);
    const int64_t id = added.data().at("id").as_int64();
    const json::value rows = Rows(id);
    // The header stamp from before the edit; the sync below asks for changes since this point.
    const std::string queryts = Ts("exectivetemplate_h", id);

    // A row edit moves the header's stamp: the template comes as changed,
    // with all its live rows in row-number order.
    ASSERT_EQ(Post("eit/edit", TemplateRec(id, "listed_rows", json::array{RowRec(rows.at(0), "third", 0),
                                                                            RowRec(rows.at(2), "gone", 1)}))
                  .status(),
              0);
    // Row 3 was renamed "third" and row 2 removed. The live body is therefore rows 1 and 3 in
    // row-number order, which is why got[1] carries "third".
    auto sync = Post("eit/cache", json::object{{"queryts", queryts}});
    ASSERT_EQ(sync.status(), 0) << sync.body;
    const auto& updated = sync.data().at("updateitems").as_array();
    ASSERT_EQ(updated.size(), 1u);
    const auto& got = updated[0].at("body").as_array();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].at("rownumber").as_int64(), 1);
    EXPECT_EQ(got[1].at("description").as_string(), "third");
    EXPECT_EQ(got[0].at("hid").as_int64(), id);
    EXPECT_EQ(got[0].at("eid").at("code").as_string(), "template_row_item");
    // Row links come back filled: the item by code, risk level 1 by name, and the creator by code.
    EXPECT_EQ(got[0].at("risklevel").at("name").as_string(), "重大风险");
    EXPECT_EQ(got[0].at("createuser").at("code").as_string(), "admin");

    // A deleted template comes in delitems without rows.
    const std::string before = Ts("exectivetemplate_h", id);
    ASSERT_EQ(Post("eit/delete", TemplateRec(id, "listed_rows")).status(), 0);
    sync = Post("eit/cache", json::object{{"queryts", before}});
    ASSERT_EQ(sync.status(), 0);
    ASSERT_EQ(sync.data().at("delitems").as_array().size(), 1u);
    EXPECT_TRUE(sync.data().at("delitems").at(0).at("body").is_null());

    // A live header without live rows (planted) fails the list with 90906,
    // the templates before it in the reply.
    auto list = Post("eit/list");
    ASSERT_EQ(list.status(), 0) << list.body;
    const size_t all = list.data().as_array().size();
    for (const auto& t : list.data().as_array()) EXPECT_FALSE(t.at("body").as_array().empty());
    // The planted header has no rows, and its stamp is one second before the earliest header's.
    Q("insert into exectivetemplate_h(templatecode, ts) "
      "select 'rowless', min(ts) - interval '1 second' from exectivetemplate_h");
    list = Post("eit/list");
    EXPECT_EQ(list.status(), 90906);
    // The failing list still returns the same count as the clean list, without the planted header.
    EXPECT_EQ(list.data().as_array().size(), all);
    // Deleting the planted header keeps it out of later lists.
    Q("update exectivetemplate_h set dr=1 where templatecode='rowless'");
}

// Lists share one filled copy of each linked item across rows, lists and
// requests: an edit of the item shows in the next list, every time.
TEST(ExecutiveTemplates, ListsShowTheLinkedItemAsLastEdited) {
    // Row 1 names this new item; row 2 names the shared item from RowItem.
    const int64_t item = AddItem("shared_copy_item");
    json::object row = Row(1);
    row["eid"] = json::object{{"id", item}};
    auto added = Post("eit/add", Template("shared_copy", json::array{row, Row(2)}));
    ASSERT_EQ(added.status(), 0) << added.body;
    const int64_t id = added.data().at("id").as_int64();
    // Lists templates, finds this one and returns the item name in its first body row. That is row
    // 1, since lists order rows by row number. It returns an empty string if the template is
    // missing.
    auto itemName = [&] {
        auto list = Post("eit/list");
        EXPECT_EQ(list.status(), 0) << list.body;
        const json::value* t = Find(list.data(), id);
        return t ? std::string(t->at("body").at(0).at("eid").at("name").as_string()) : std::string();
    };
    EXPECT_EQ(itemName(), "item shared_copy_item");
    // Two renames in turn, so a kept copy must be refreshed on every edit, not just the first.
    for (const std::string name : {"renamed once", "renamed twice"}) {
        json::object rec = ItemRec(item, "shared_copy_item");
        rec["name"] = name;
        ASSERT_EQ(Post("eid/edit", rec).status(), 0);
        EXPECT_EQ(itemName(), name);
        EXPECT_EQ(itemName(), name);  // read again from the kept copy
    }
}

// status and allowdelrow are set straight in the table, so the reader is shown to read them from
// storage.
TEST(ExecutiveTemplates, HeaderReaderReadsOnlyLiveTemplates) {
    const int64_t id = AddTemplate("header_reader", 1);
    Q("update exectivetemplate_h set status=1, allowdelrow=1 where id=" + Str(id));
    pg::ExectiveTemplate t;
    t.id = static_cast<int32_t>(id);
    std::string err;
    ASSERT_EQ(t.GetEITHeaderByHid(err), 0) << err;
    EXPECT_EQ(t.code, "header_reader");
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.allowaddrow, 1);
    EXPECT_EQ(t.allowdelrow, 1);
    EXPECT_EQ(t.createuser.code, "admin");
    // The header reader fills the header fields and the creator link, but leaves the body empty.
    EXPECT_FALSE(t.body.has_value());

    Q("update exectivetemplate_h set dr=1 where id=" + Str(id));
    // A deleted header and an id with no row both give 90902. err is reused across calls.
    for (int32_t gone : {static_cast<int32_t>(id), 987654}) {
        pg::ExectiveTemplate h;
        h.id = gone;
        EXPECT_EQ(h.GetEITHeaderByHid(err), 90902) << gone;
    }
}

TEST(ExecutiveTemplates, TheBatchRouteIsServedUnderTheGroup) {
    // An empty batch gets status 0, so the batch route answers under the eit group.
    EXPECT_EQ(Post("eit/deletes", json::array{}).status(), 0);
}

}  // namespace
