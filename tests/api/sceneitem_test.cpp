// Scene items and their custom-field options: what they do beyond the
// archive contract (archive_test.cpp runs that against scene items too).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dao/cache/cache.h"
#include "dao/pg/archives/sceneItem.h"
#include "pkg/codec/codec.h"
#include "pub/doctype.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;
// The class Item() links to by default; the add test expects it to resolve to a class that a fresh
// database already holds.
constexpr int32_t kPresetClass = 10000;

// Parses the text Q returns with std::stoi, so the statement must yield one integer, such as a
// returning id.
int32_t Id(const std::string& sql) { return std::stoi(Q(sql)); }

// The link shape that posts carry; Ref(0) stands for no link.
json::value Ref(int32_t id) { return json::object{{"id", id}}; }

// Rows the items link to, planted straight into their tables.
int32_t PlantClass(const std::string& name) {
    // Planted rows bypass the API and its cache, and name user 10000 as creator.
    return Id("insert into sceneitemclass(classname, createuserid) values('" + name + "', 10000) returning id");
}
int32_t PlantUDC(const std::string& name) {
    return Id("insert into userdefineclass(classname, createuserid) values('" + name + "', 10000) returning id");
}
int32_t PlantUDD(int32_t udc, const std::string& code) {
    // The doc's name is "doc " followed by its code.
    return Id("insert into userdefinedoc(class_id, doccode, docname, createuserid) values(" + Str(udc) + ", '" + code +
              "', 'doc " + code + "', 10000) returning id");
}
int32_t PlantDept(const std::string& code) {
    return Id("insert into department(deptcode, deptname, createuserid) values('" + code + "', 'dept " + code +
              "', 10000) returning id");
}

// to_json renders the stamp in its JSON text form and #>>'{}' unwraps the quotes, giving the text
// the service compares in its edit guard.
std::string Ts(const std::string& table, int32_t id) {
    return Q("select to_json(ts)#>>'{}' from " + table + " where id=" + Str(id));
}

// What a new database answered first.
harness::Reply firstOptions;

// The .more callback stores the first options reply on the new database, so the fresh-database
// test checks it whatever the earlier tests edited.
const auto* const kEnv =
    fixture::OnGround({.db = "qv_sceneitem", .more = [] { firstOptions = admin.Post("/api/v1/si/options"); }});

// An item as a client posts it: code, name and class.
json::object Item(const std::string& code, int32_t cls = kPresetClass) {
    return json::object{{"code", code}, {"name", "item " + code}, {"itemclass", Ref(cls)}};
}
int32_t AddItem(const json::object& body) {
    auto r = admin.Post("/api/v1/si/add", body);
    EXPECT_EQ(r.status(), 0) << r.body;
    // A failed add yields id 0; the EXPECT above has already reported it.
    return r.data().is_object() ? static_cast<int32_t>(r.data().at("id").as_int64()) : 0;
}
// The item as a client posts it back for an edit or delete.
json::object Stored(json::object body, int32_t id) {
    // Edits and deletes must carry the row's current ts; the stale-stamp case below shows that an
    // old one is refused.
    body["id"] = id;
    body["ts"] = Ts("sceneitem", id);
    return body;
}
json::object Options() {
    auto r = admin.Post("/api/v1/si/options");
    EXPECT_EQ(r.status(), 0) << r.body;
    json::object byCode;
    // Keyed by code. A reply that is not an array gives an empty map, and Option on a missing code
    // then makes as_object throw on the null that operator[] inserts.
    if (r.data().is_array())
        for (const auto& o : r.data().as_array()) byCode[o.at("code").as_string()] = o;
    return byCode;
}
json::object Option(const std::string& code) { return Options()[code].as_object(); }

// ---- custom-field options ------------------------------------------------

TEST(SceneItemOptions, AFreshDatabaseHasTenUnusedOptions) {
    const auto& r = firstOptions;
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 10u);
    std::vector<std::string> codes;
    for (const auto& o : r.data().as_array()) {
        codes.emplace_back(o.at("code").as_string());
        // substr(3) drops "udf", so "udf7" leaves "7", which must equal the id and end both
        // default names.
        const std::string n = std::string(o.at("code").as_string()).substr(3);
        EXPECT_EQ(o.at("id").as_int64(), std::stoi(n));
        EXPECT_EQ(o.at("name").as_string(), "自定义项" + n);
        EXPECT_EQ(o.at("displayname").as_string(), "自定义项" + n);
        EXPECT_EQ(o.at("enable").as_int64(), 0);
        EXPECT_EQ(o.at("ismodify").as_int64(), 0);
        EXPECT_EQ(o.at("udc").at("id").as_int64(), 0);
        EXPECT_EQ(o.at("defaultvalue").at("id").as_int64(), 0);
        EXPECT_EQ(o.at("createuser").at("id").as_int64(), 0);
    }
    // Sorted as text, so udf10 sits between udf1 and udf2.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"udf1", "udf10", "udf2", "udf3", "udf4", "udf5", "udf6", "udf7", "udf8",
                                               "udf9"}));
}

TEST(SceneItemOptions, IsModifyFollowsTheLiveItemsValues) {
    // ismodify is computed, not stored: it is 1 while some live item holds a nonzero link in that
    // field.
    const int32_t udc = PlantUDC("ismodify class");
    const int32_t doc = PlantUDD(udc, "im1");
    auto body = Item("im_item");
    body["udf7"] = Ref(doc);
    // An explicit zero link, showing that a zero value does not count.
    body["udf8"] = Ref(0);
    const int32_t id = AddItem(body);
    auto opts = Options();
    EXPECT_EQ(opts["udf7"].at("ismodify").as_int64(), 1);
    EXPECT_EQ(opts["udf8"].at("ismodify").as_int64(), 0);  // a live item holding 0 does not count
    EXPECT_EQ(opts["udf9"].at("ismodify").as_int64(), 0);

    // Once the only holder is deleted, the option reads 0 again.
    ASSERT_EQ(admin.Post("/api/v1/si/delete", Stored(body, id)).status(), 0);
    EXPECT_EQ(Option("udf7").at("ismodify").as_int64(), 0);  // only a deleted item holds it
}

TEST(SceneItemOptions, EditWritesOnlyTheEditableColumns) {
    const int32_t udc = PlantUDC("option class");
    const int32_t other = PlantUDC("other class");
    // The default value may belong to a class other than the option's udc.
    const int32_t doc = PlantUDD(other, "od1");  // a default of another class is accepted
    json::object o = Option("udf2");
    // The whole row as JSON text, compared after the refused edit to show that nothing changed.
    const std::string before = Q("select row_to_json(t)::text from sceneitemoption t where id=2");

    // A stale stamp changes nothing, and is not logged.
    json::object stale = o;
    stale["displayname"] = "stale";
    stale["ts"] = "2001-01-01T00:00:00Z";
    // A stamp other than the stored one is refused with 10001.
    EXPECT_EQ(admin.Post("/api/v1/si/editoption", stale).status(), 10001);
    EXPECT_EQ(Q("select row_to_json(t)::text from sceneitemoption t where id=2"), before);

    json::object edit = o;
    // code, name and ismodify are posted changed too, but the stored row below keeps code and
    // name, and ismodify is never stored.
    edit["code"] = "udf9";
    edit["name"] = "renamed";
    edit["displayname"] = "位号";
    edit["udc"] = Ref(udc);
    edit["defaultvalue"] = Ref(doc);
    edit["enable"] = 1;
    edit["ismodify"] = 1;
    auto r = admin.Post("/api/v1/si/editoption", edit);
    ASSERT_EQ(r.status(), 0) << r.body;
    // The reply echoes the posted record, including values that were not written.
    EXPECT_EQ(r.data().at("code").as_string(), "udf9");  // the posted record comes back
    EXPECT_EQ(r.data().at("ismodify").as_int64(), 1);
    // Only displayname, udc, defaultvalue, enable and the modifying user changed; code and name
    // keep their fresh-database values.
    EXPECT_EQ(Q("select code || '|' || name || '|' || displayname || '|' || udc_id || '|' || defaultvalue_id || '|' || "
                "enable || '|' || modifyuserid from sceneitemoption where id=2"),
              "udf2|自定义项2|位号|" + Str(udc) + "|" + Str(doc) + "|1|" + Str(kAdmin));

    // The listed option has its links filled, and ismodify is computed again, giving 0 because no
    // live item holds udf2.
    json::object listed = Option("udf2");
    EXPECT_EQ(listed.at("udc").at("name").as_string(), "option class");
    EXPECT_EQ(listed.at("defaultvalue").at("code").as_string(), "od1");
    EXPECT_EQ(listed.at("defaultvalue").at("docclass").at("name").as_string(), "other class");
    EXPECT_EQ(listed.at("modifyuser").at("code").as_string(), "admin");
    EXPECT_EQ(listed.at("ismodify").as_int64(), 0);

    // A class id that names no class is stored, and then fails the list.
    listed["udc"] = Ref(999999);
    // The edit accepts a class id that names no class; only the list that follows fails.
    ASSERT_EQ(admin.Post("/api/v1/si/editoption", listed).status(), 0);
    EXPECT_EQ(admin.Post("/api/v1/si/options").status(), 90902);
    // Reset directly in the table so the options list works again for the tests after this one.
    Q("update sceneitemoption set udc_id=0 where id=2");
    EXPECT_EQ(admin.Post("/api/v1/si/options").status(), 0);
}

TEST(SceneItemOptions, SyncReturnsOnlyTheOptionsChangedSince) {
    // Without queryts every option comes back as new, and the posted newitems list does not limit
    // it. resultts is the point to sync from next time.
    auto all = admin.Post("/api/v1/si/optioncache", json::object{{"newitems", json::array{Ref(5)}}});
    ASSERT_EQ(all.status(), 0) << all.body;
    EXPECT_EQ(all.data().at("newitems").as_array().size(), 10u);
    EXPECT_EQ(all.data().at("resultnum").as_int64(), 10);
    const json::value since = all.data().at("resultts");

    json::object o = Option("udf4");
    o["displayname"] = "区域";
    ASSERT_EQ(admin.Post("/api/v1/si/editoption", o).status(), 0);
    // The posted delitems and resultnum do not shape the reply: only the edited option comes back,
    // under updateitems, and resultnum counts it.
    auto r = admin.Post("/api/v1/si/optioncache",
                        json::object{{"queryts", since}, {"delitems", json::array{Ref(1)}}, {"resultnum", 7}});
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().at("resultnum").as_int64(), 1);
    ASSERT_EQ(r.data().at("updateitems").as_array().size(), 1u);
    EXPECT_EQ(r.data().at("updateitems").at(0).at("displayname").as_string(), "区域");
    EXPECT_EQ(r.data().at("newitems"), json::array());
    EXPECT_EQ(r.data().at("delitems"), json::array());

    // With the latest resultts nothing has changed, so no rows come back and resultts stays as it
    // was.
    auto none = admin.Post("/api/v1/si/optioncache", json::object{{"queryts", r.data().at("resultts")}});
    EXPECT_EQ(none.data().at("resultnum").as_int64(), 0);
    EXPECT_EQ(none.data().at("resultts"), r.data().at("resultts"));
}

TEST(SceneItemOptions, AnEmptyOptionTableAnswersNull) {
    // The options are moved to a scratch table and restored before any check, so later tests see
    // them whatever this one finds.
    Q("create table sio_saved as select * from sceneitemoption; delete from sceneitemoption");
    auto r = admin.Post("/api/v1/si/options");
    Q("insert into sceneitemoption select * from sio_saved; drop table sio_saved");
    // An empty table answers 90904 with null data rather than an empty array.
    EXPECT_EQ(r.status(), 90904);
    EXPECT_TRUE(r.data().is_null()) << r.body;
}

// ---- scene items -----------------------------------------------------------

TEST(SceneItems, CodesAreUniqueWithinAClass) {
    const int32_t a = PlantClass("class a"), b = PlantClass("class b");
    const int32_t inA = AddItem(Item("shared", a));
    AddItem(Item("shared", b));  // another class may hold the code
    // The same code again in class a is refused; checkcode gives the same answer without writing.
    EXPECT_EQ(admin.Post("/api/v1/si/add", Item("shared", a)).status(), 10600);
    EXPECT_EQ(admin.Post("/api/v1/si/checkcode", Item("shared", b)).status(), 10600);
    EXPECT_EQ(admin.Post("/api/v1/si/checkcode", Item("free", b)).status(), 0);

    // Moving an item into a class where its code is taken.
    const int32_t c = PlantClass("class c");
    const int32_t inC = AddItem(Item("mover", c));
    AddItem(Item("mover", b));
    // Moving inC into class b, where "mover" is taken, is refused and leaves its class unchanged.
    auto moved = Stored(Item("mover", b), inC);
    EXPECT_EQ(admin.Post("/api/v1/si/edit", moved).status(), 10600);
    EXPECT_EQ(Q("select class_id from sceneitem where id=" + Str(inC)), Str(c));
    // Class a holds only "shared", so the move succeeds and a ends with two live items.
    EXPECT_EQ(admin.Post("/api/v1/si/edit", Stored(Item("mover", a), inC)).status(), 0);
    EXPECT_EQ(Q("select count(*) from sceneitem where dr=0 and class_id=" + Str(a)), "2");
    (void)inA;
}

TEST(SceneItems, AddStoresEveryFieldAndNoModifier) {
    const int32_t udc = PlantUDC("fields class");
    const int32_t d1 = PlantUDD(udc, "f1"), d10 = PlantUDD(udc, "f10");
    const int32_t dept = PlantDept("sid1"), resp = PlantDept("sid2");
    auto body = Item("full");
    body["description"] = "泵房";
    body["subdept"] = Ref(dept);
    body["respdept"] = Ref(resp);
    body["respperson"] = Ref(kAdmin);
    body["status"] = 1;
    body["finishflag"] = 1;
    // finishdate is not validated, and its text reads back unchanged.
    body["finishdate"] = "2024-13-45 x";  // stored as posted, whatever its form
    body["longitude"] = 116.397128;
    body["latitude"] = -39.9165271234567;
    body["udf1"] = Ref(d1);
    body["udf10"] = Ref(d10);
    // A posted modifier is dropped on add: the row stores 0 and takes its creator from the
    // logged-in admin.
    body["modifyuser"] = Ref(kAdmin);
    auto r = admin.Post("/api/v1/si/add", body);
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto id = static_cast<int32_t>(r.data().at("id").as_int64());
    EXPECT_GT(id, 0);
    EXPECT_EQ(Q("select modifyuserid from sceneitem where id=" + Str(id)), "0");
    EXPECT_EQ(Q("select createuserid from sceneitem where id=" + Str(id)), Str(kAdmin));

    pg::SceneItem si;
    si.id = id;
    std::string err;
    // GetInfoByID returns 0 on success and fills err otherwise; ToValue then gives the item with
    // its links filled.
    ASSERT_EQ(si.GetInfoByID(err), 0) << err;
    const json::value v = codec::ToValue(si);
    // The coordinates read back as exactly the doubles that were posted.
    EXPECT_EQ(v.at("longitude").as_double(), 116.397128);
    EXPECT_EQ(v.at("latitude").as_double(), -39.9165271234567);
    EXPECT_EQ(v.at("finishdate").as_string(), "2024-13-45 x");
    EXPECT_EQ(v.at("description").as_string(), "泵房");
    EXPECT_EQ(v.at("itemclass").at("name").as_string(), "默认分类");
    EXPECT_EQ(v.at("subdept").at("code").as_string(), "sid1");
    EXPECT_EQ(v.at("respdept").at("code").as_string(), "sid2");
    EXPECT_EQ(v.at("respperson").at("code").as_string(), "admin");
    EXPECT_EQ(v.at("udf1").at("code").as_string(), "f1");
    EXPECT_EQ(v.at("udf1").at("docclass").at("name").as_string(), "fields class");
    EXPECT_EQ(v.at("udf10").at("code").as_string(), "f10");
    EXPECT_EQ(v.at("udf5").at("id").as_int64(), 0);
    EXPECT_EQ(v.at("modifyuser").at("id").as_int64(), 0);

    // Not posted: zero coordinates, empty links, and the item still reads.
    const int32_t bare = AddItem(json::object{{"code", "bare"}});
    pg::SceneItem b;
    b.id = bare;
    ASSERT_EQ(b.GetInfoByID(err), 0) << err;
    EXPECT_EQ(b.longitude, 0);
    EXPECT_EQ(b.itemclass.id, 0);
    EXPECT_EQ(Q("select class_id || '|' || udf3 || '|' || longitude from sceneitem where id=" + Str(bare)), "0|0|0");
}

// Linked ids are checked when written: each refusal answers the status the
// linked record's reader would give, and writes nothing.
TEST(SceneItems, WritesRefuseLinksThatNameNoRecord) {
    const int32_t udc = PlantUDC("links class");
    const int32_t doc = PlantUDD(udc, "l1");
    const int32_t deletedDoc = PlantUDD(udc, "l2");
    Q("update userdefinedoc set dr=1 where id=" + Str(deletedDoc));
    struct Case {
        std::string field;
        json::value value;
        int64_t status;
    };
    // Each refusal status is the one the linked record's reader gives; 90902 covers the class and
    // the custom fields, and a negative id is refused like a missing one.
    const std::vector<Case> cases = {
        {"itemclass", Ref(999999), 90902}, {"subdept", Ref(999999), 10405}, {"respdept", Ref(999999), 10405},
        {"respperson", Ref(999999), 10100}, {"udf5", Ref(999999), 90902},   {"udf10", Ref(-3), 90902},
        {"udf5", Ref(deletedDoc), 0},  // a deleted record still resolves
    };
    const int32_t id = AddItem(Item("links"));
    for (const auto& c : cases) {
        // The code includes field and status so each add is unique: the two udf5 cases give
        // link_udf590902 and link_udf50.
        auto body = Item("link_" + c.field + Str(c.status));
        // A valid udf1 goes in every body, so only the field under test can cause a refusal.
        body["udf1"] = Ref(doc);
        body[c.field] = c.value;
        const std::string count = Q("select count(*) from sceneitem");
        EXPECT_EQ(admin.Post("/api/v1/si/add", body).status(), c.status) << c.field;
        // Only refusals must leave the count unchanged; the accepted case adds a row.
        if (c.status != 0) {
            EXPECT_EQ(Q("select count(*) from sceneitem"), count) << c.field;
        }

        // Stored re-reads ts on each pass, so the new stamp left by the accepted edit is picked
        // up.
        auto edit = Stored(Item("links"), id);
        edit[c.field] = c.value;
        const std::string row = Q("select row_to_json(t)::text from sceneitem t where id=" + Str(id));
        EXPECT_EQ(admin.Post("/api/v1/si/edit", edit).status(), c.status) << c.field;
        if (c.status != 0) {
            EXPECT_EQ(Q("select row_to_json(t)::text from sceneitem t where id=" + Str(id)), row) << c.field;
        }
    }
    // No refused link reached the table, so the list still reads.
    EXPECT_EQ(admin.Post("/api/v1/si/list").status(), 0);
}

TEST(SceneItems, ListFillsLinksAndFailsOnADanglingClass) {
    const int32_t cls = PlantClass("doomed class");
    const int32_t id = AddItem(Item("doomed", cls));
    // The class is soft-deleted; items linking to it still list.
    Q("update sceneitemclass set dr=1 where id=" + Str(cls));
    auto r = admin.Post("/api/v1/si/list");
    ASSERT_EQ(r.status(), 0) << r.body;
    bool found = false;
    for (const auto& v : r.data().as_array()) {
        // The list holds live items only.
        EXPECT_EQ(v.at("dr").as_int64(), 0);
        if (v.at("id").as_int64() != id) continue;
        found = true;
        EXPECT_EQ(v.at("itemclass").at("dr").as_int64(), 1);  // a deleted class still fills
        EXPECT_EQ(v.at("createuser").at("code").as_string(), "admin");
    }
    EXPECT_TRUE(found);

    // A row written behind the service's back with a class that is not there.
    Q("update sceneitem set class_id=999999 where id=" + Str(id));
    // The item's cached copy is dropped, so the next read goes to the table and meets the missing
    // class.
    cache::Del(pub::DocSI, id);
    const int before = Logged("SceneItem.GetInfoByID db.QueryRow failed");
    EXPECT_EQ(admin.Post("/api/v1/si/list").status(), 90902);
    pg::SceneItem si;
    si.id = id;
    std::string err;
    EXPECT_EQ(si.GetInfoByID(err), 90902);
    // The log count is unchanged, so the item's row was found and the failure came from the class
    // lookup.
    EXPECT_EQ(Logged("SceneItem.GetInfoByID db.QueryRow failed"), before);  // the item's own row was found
    // Restores the class so later lists succeed.
    Q("update sceneitem set class_id=" + Str(cls) + " where id=" + Str(id));
    EXPECT_EQ(admin.Post("/api/v1/si/list").status(), 0);
}

TEST(SceneItems, TheCachedCopyKeepsLinksUntilTheItemIsEdited) {
    const int32_t cls = PlantClass("old class name");
    auto body = Item("cached", cls);
    const int32_t id = AddItem(body);
    auto read = [&] {
        pg::SceneItem si;
        si.id = id;
        std::string err;
        EXPECT_EQ(si.GetInfoByID(err), 0) << err;
        return si;
    };
    // The first read caches the item with its class filled.
    EXPECT_EQ(read().itemclass->name, "old class name");

    // A class rename drops only the class's own entry.
    Q("update sceneitemclass set classname='new class name' where id=" + Str(cls));
    // Dropping only the class's entry leaves the item's cached copy, with the old name, in place.
    cache::Del(pub::DocSimpSIC, cls);
    EXPECT_EQ(read().itemclass->name, "old class name");

    // An edit through the API rebuilds the item's cached copy, which then picks up the new name.
    ASSERT_EQ(admin.Post("/api/v1/si/edit", Stored(body, id)).status(), 0);
    EXPECT_EQ(read().itemclass->name, "new class name");
}

TEST(SceneItems, LiveDocumentsBlockTheDelete) {
    auto body = Item("in_use");
    const int32_t id = AddItem(body);
    // A live workorder_b row naming the item blocks its delete with 80010.
    const int32_t row = Id("insert into workorder_b(si_id) values(" + Str(id) + ") returning id");
    EXPECT_EQ(admin.Post("/api/v1/si/delete", Stored(body, id)).status(), 80010);
    Q("update workorder_b set dr=1 where id=" + Str(row));
    // Once that row is soft-deleted the same delete passes; Stored reads the current ts, so the
    // post carries whatever stamp the row holds now.
    EXPECT_EQ(admin.Post("/api/v1/si/delete", Stored(body, id)).status(), 0);
}

}  // namespace
