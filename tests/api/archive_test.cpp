// The archive contract, run against every archive by its declaration below:
// uniqueness, stamps, use checks, all-or-none batches, the plain list, the
// sync, the cached reader and the log texts. Then what each archive does
// differently.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dao/cache/cache.h"
#include "dao/pg/archives/dataType.h"
#include "dao/pg/library/documentClass.h"
#include "dao/pg/archives/exectiveItemClass.h"
#include "dao/pg/supplies/laborProtection.h"
#include "dao/pg/org/operatingPost.h"
#include "dao/pg/archives/exectiveTemplate.h"
#include "dao/pg/archives/riskLevel.h"
#include "dao/pg/archives/sceneItemClass.h"
#include "dao/pg/training/trainCourse.h"
#include "dao/pg/archives/sceneItem.h"
#include "dao/pg/archives/userDefineClass.h"
#include "dao/pg/archives/userDefineDoc.h"
#include "pkg/codec/codec.h"
#include "pub/code.h"
#include "pub/doctype.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// Stamps of planted sync rows are set around this instant, far after
// anything written by the tests' own requests.
constexpr const char* kT0 = "2030-01-01 00:00:00+00";

// Quotes text as a SQL string literal by doubling each single quote, so it's becomes 'it''s'.
// Every planted text value goes through this.
std::string Lit(const std::string& s) {
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
}

// Inserts one row with the given column values (SQL literals) and returns its id.
int32_t Plant(const std::string& table, const std::map<std::string, std::string>& values) {
    // Columns and values come from one walk of the map in key order, so the two lists stay
    // aligned. Values are pasted in unchanged, which is why callers pass SQL literals or numbers.
    std::string cols, vals;
    for (const auto& [k, v] : values) {
        cols += (cols.empty() ? "" : ",") + k;
        vals += (vals.empty() ? "" : ",") + v;
    }
    // The id text that Q returns from the returning clause is parsed with stoi, so every planted
    // table must fill id on its own.
    return std::stoi(Q("insert into " + table + "(" + cols + ") values(" + vals + ") returning id"));
}

// One reference to a record that its use check must find: planted with the
// test's own SQL into the table the reference lives in, live (dr 0) or not.
struct UseRow {
    // A label that is printed with a failing expectation, so a wrong answer names the reference
    // that caused it.
    std::string what;
    std::function<void(int32_t id, int dr)> plant;
    // The status the delete must answer when this reference alone is the first one found.
    pub::ResStatus status;
};

// The six rows by which a record picked as an executive item's value of
// input type `type` is named (item default and error value, template row
// default and error value, execute-doc row value and error value).
std::vector<UseRow> ValueRows(int type) {
    // Plants a fresh item of the given type with the given dr. The template and execute-doc rows
    // call it with 0, so their own dr is the only thing that decides whether they count.
    auto item = [type](int dr) {
        return Plant("exectiveitem", {{"resulttypeid", Str(type)}, {"dr", Str(dr)}});
    };
    // Values are stored as text: id 42 is planted as '42', which is the exact text the check must
    // match.
    auto text = [](int32_t id) { return Lit(Str(id)); };
    return {
        {"item default",
         [=](int32_t id, int dr) {
             Plant("exectiveitem", {{"resulttypeid", Str(type)}, {"defaultvalue", text(id)}, {"dr", Str(dr)}});
         },
         pub::StatusEIDDefaultUsed},
        {"item error",
         [=](int32_t id, int dr) {
             Plant("exectiveitem", {{"resulttypeid", Str(type)}, {"errorvalue", text(id)}, {"dr", Str(dr)}});
         },
         pub::StatusEIDErrorUsed},
        {"template default",
         [=](int32_t id, int dr) {
             Plant("exectivetemplate_b", {{"eid_id", Str(item(0))}, {"defaultvalue", text(id)}, {"dr", Str(dr)}});
         },
         pub::StatusEITDefaultUsed},
        {"template error",
         [=](int32_t id, int dr) {
             Plant("exectivetemplate_b", {{"eid_id", Str(item(0))}, {"errorvalue", text(id)}, {"dr", Str(dr)}});
         },
         pub::StatusEITErrorUsed},
        {"execute-doc value",
         [=](int32_t id, int dr) {
             Plant("executedoc_b", {{"eid_id", Str(item(0))}, {"exectivevalue", text(id)}, {"dr", Str(dr)}});
         },
         pub::StatusEDValueUsed},
        {"execute-doc error",
         [=](int32_t id, int dr) {
             Plant("executedoc_b", {{"eid_id", Str(item(0))}, {"errorvalue", text(id)}, {"dr", Str(dr)}});
         },
         pub::StatusEDErrorUsed},
    };
}

// A reference by a plain id column of a live row.
UseRow ByColumn(const std::string& what, const std::string& table, const std::string& column, pub::ResStatus st) {
    // Stores the id as a plain number in the given column, with the given dr, leaving the table's
    // other columns at their defaults.
    return {what, [=](int32_t id, int dr) { Plant(table, {{column, Str(id)}, {"dr", Str(dr)}}); }, st};
}

// An archive as the contract sees it: its routes, table, key, references
// and texts, all as the documents of the archive give them.
struct Archive {
    // The test parameter that selects this archive. It also prefixes every key the contract makes,
    // so "rl" gives "rl_one".
    std::string name;
    std::string group;  // "/api/v1/rl/"
    // The route names under group: add, edit, single delete, batch delete, key check, plain list
    // and sync.
    struct {
        std::string add, edit, del, batch, check, list, cache;
    } path;
    std::string table;
    // Compared with the key of every live row by the duplicate checks, and filled directly by
    // PlantRow.
    std::string keyColumn;  // the unique column
    std::string keyJson;    // its JSON key
    // Further columns of a planted row (SQL literals), and the record's JSON
    // besides its key (a user-defined archive's class).
    std::function<std::map<std::string, std::string>()> plantColumns;
    std::function<json::object()> extra;
    // Archives with rows: the rows of a record posted to a route (add and
    // edit need one), and a row for a header planted straight into the table.
    std::function<void(json::object& rec, const std::string& route)> rows;
    // Runs after PlantRow inserts a header, so the row can name the header's id.
    std::function<void(int32_t id)> plantRows;
    // The status an add, edit or check answers when a live record already holds the key.
    pub::ResStatus duplicate;
    std::vector<UseRow> uses;  // in running order
    // A table the use check reads, renamed away to make a row fail (empty:
    // none that the rest of the request can do without).
    std::string probeTable = "executedoc_b";
    // References that must not hold a delete back (an archive without a use check).
    std::vector<UseRow> ignored;
    pub::ResStatus editDeleted = 10001;  // an edit of a deleted record
    // The kind under which cache::Get finds the reader's stored copy of a record.
    std::string kind;          // record cache kind
    // Runs the archive's cached reader for one id and reports its status. When it is null, the
    // reader test is skipped.
    std::function<json::value(int32_t id, pub::ResStatus& st)> read;
    struct {
        // The log texts are matched by Logged counts. An empty text means the contract does not
        // count that line.
        std::string editOther;  // empty: a stale edit is not logged
        // The stale-record line of a batch, for the record with this key
        // (none: not logged).
        std::function<std::string(const std::string& key)> batchOther;
        // In order: the key check's failure, the add's insert, the edit's update, the reader, the
        // plain list, the sync's latest-stamp query.
        std::string check, addInsert, editExec, reader, listQuery, syncLatest;
        // The start of the "M" field in a log line that reports a failing use-check row.
        std::string useCheckPrefix;
    } log;
};

// The class the user-defined archives of the contract belong to.
int32_t gUDDClass = 0;

// A class tree: its routes and handler names follow one pattern (X is
// "EIC", "SIC" or "DC"); the first row of its use check is a live child.
Archive Tree(const std::string& name, const std::string& x, const std::string& table, pub::ResStatus duplicate,
             pub::ResStatus childStatus, std::vector<UseRow> more, const std::string& kind,
             std::function<json::value(int32_t, pub::ResStatus&)> read) {
    // The live-child row always runs first. The caller's rows follow it, and the builders below
    // insert further rows at position 1 or append them.
    std::vector<UseRow> uses{ByColumn("child class", table, "fatherid", childStatus)};
    for (auto& u : more) uses.push_back(std::move(u));
    // Tree leaves log empty, so each builder fills in its texts. editOther stays empty, so stale
    // edits of a class tree are not counted.
    Archive a{
        .name = name,
        .group = "/api/v1/" + name + "/",
        .path = {"add", "edit", "delete", "deletes", "checkname", "list", "simpcache"},
        .table = table,
        .keyColumn = "classname",
        .keyJson = "name",
        .plantColumns = [] { return std::map<std::string, std::string>{}; },
        .extra = [] { return json::object{{"description", "d"}, {"status", 0}}; },
        .duplicate = duplicate,
        .uses = std::move(uses),
        .kind = kind,
        .read = std::move(read),
        .log = {},
    };
    return a;
}

// Reads a record through its cached reader, as other records embed it.
template <class R, pub::ResStatus (R::*Reader)(std::string&)>
json::value ReadWith(int32_t id, pub::ResStatus& st) {
    // Only id is set before the member reader runs. Its error text is dropped, and the record is
    // encoded as it stands, whatever status came back.
    R r;
    r.id = id;
    std::string err;
    st = (r.*Reader)(err);
    return codec::ToValue(r);
}

std::vector<Archive>& Archives() {
    // Built on the first call and kept for the process. A() hands out references into this vector,
    // which is never changed after it is built.
    static std::vector<Archive> all = [] {
        std::vector<Archive> a;
        // Risk levels: four plain-id references, checked in the order listed, from executive items
        // to disposal docs.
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
            .read = ReadWith<pg::RiskLevel, &pg::RiskLevel::GetRLInfoByID>,
            .log = {"RiskLevel.Edit failed,Other user are Editing",
                    [](const std::string&) { return std::string("DeleteRLs other edit"); },
                    "RiskLevel.CheckNameExist query failed",
                    "RiskLevel.Add  stmt.QueryRow failed", "RiskLevel.Edit stmt.exec failed",
                    "RiskLevel.GetRLInfoByID  db.QueryRow failed", "GetRLList db.Query failed",
                    "RLCache.GetRLCsCache query latest ts failed", "RiskLevel.CheckIsUsed "},
        });
        a.push_back(Archive{
            .name = "op",
            .group = "/api/v1/op/",
            .path = {"add", "edit", "delete", "deleteops", "checkname", "list", "cache"},
            .table = "operatingpost",
            .keyColumn = "name",
            .keyJson = "name",
            .plantColumns = [] { return std::map<std::string, std::string>{}; },
            .extra = [] { return json::object{{"description", "d"}, {"status", 0}}; },
            .duplicate = 11900,
            .uses = {{"user of the post",
                      [](int32_t id, int dr) {
                          // Each planted user gets a usercode made of the post id, the dr and the
                          // current count of users, so two plants never repeat a code.
                          Plant("sysuser", {{"usercode", Lit("op" + Str(id) + "_" + Str(dr) + "_" +
                                                             Q("select count(*) from sysuser"))},
                                            {"username", "'u'"}, {"password", "'x'"}, {"op_id", Str(id)},
                                            {"dr", Str(dr)}});
                      },
                      80007}},
            .probeTable = "",
            .kind = "op",
            .read = ReadWith<pg::OperatingPost, &pg::OperatingPost::GetInfoByID>,
            .log = {"OperatingPost.Edit failed,Other user are Editing",
                    [](const std::string&) { return std::string("DeleteOPs other edit"); }, "OperatingPost.CheckNameExist query failed",
                    "OperatingPost.Add db.QueryRow failed", "OperatingPost.Edit db.exec failed",
                    "OperatingPost.GetInfoByID db.QueryRow failed", "GetOPList failed from database",
                    "OPCache.GetOPsCache query latest ts failed", "OperatingPost.CheckIsUsed "},
        });
        std::vector<UseRow> udcUses{ByColumn("archive of the class", "userdefinedoc", "class_id", 80000)};
        // Input type 530 picks a user-defined class, so the six value rows of that type follow the
        // archives of the class.
        for (auto& r : ValueRows(530)) udcUses.push_back(r);
        udcUses.push_back({"custom field option",
                           [](int32_t id, int dr) {
                               // The option row gets the id one past the table's largest, computed
                               // inside the insert itself.
                               Q("insert into sceneitemoption(id, code, udc_id, dr) select max(id) + 1, 'x', " +
                                 Str(id) + ", " + Str(dr) + " from sceneitemoption");
                           },
                           80024});
        a.push_back(Archive{
            .name = "udc",
            .group = "/api/v1/udc/",
            .path = {"add", "edit", "delete", "deleteudcs", "checkname", "list", "cache"},
            .table = "userdefineclass",
            .keyColumn = "classname",
            .keyJson = "name",
            .plantColumns = [] { return std::map<std::string, std::string>{}; },
            .extra = [] { return json::object{{"description", "d"}, {"status", 0}}; },
            .duplicate = 10700,
            .uses = udcUses,
            .kind = "udc",
            .read = ReadWith<pg::UserDefineClass, &pg::UserDefineClass::GetUDCInfoByID>,
            .log = {"UserDefineClass.Edit failed,Other user are Editing",
                    [](const std::string&) { return std::string("DeleteUDCs other edit"); },
                    "UserDefineClass.CheckNameExist query failed",
                    "UserDefineClass Add stmt.QueryRow failed", "UserDefineClass.Edit stmt.exec failed",
                    "UserDefineClass.GetUDCInfoByID db.QueryRow failed", "GetUDCList failed from database",
                    "UDCCache.GetUDCsCache query latest ts failed", "UserDefineClass.CheckIsUsed "},
        });
        // Input type 550 picks a user-defined archive. A scene item's third custom field and an
        // option's default value follow the six value rows.
        std::vector<UseRow> uddUses = ValueRows(550);
        uddUses.push_back(ByColumn("scene item field", "sceneitem", "udf3", 80009));
        uddUses.push_back({"custom field default",
                           [](int32_t id, int dr) {
                               Q("insert into sceneitemoption(id, code, defaultvalue_id, dr) select max(id) + 1, 'x', " +
                                 Str(id) + ", " + Str(dr) + " from sceneitemoption");
                           },
                           80024});
        // User-defined archives: plantColumns and extra read gUDDClass when they are called, not
        // when this vector is built, so they see the class that the setup below plants. The key
        // check route is checkcode and the plain list is "all".
        a.push_back(Archive{
            .name = "udd",
            .group = "/api/v1/udd/",
            .path = {"add", "edit", "delete", "deleteudds", "checkcode", "all", "cache"},
            .table = "userdefinedoc",
            .keyColumn = "doccode",
            .keyJson = "code",
            .plantColumns = [] { return std::map<std::string, std::string>{{"class_id", Str(gUDDClass)}}; },
            .extra = [] { return json::object{{"docclass", {{"id", gUDDClass}}}, {"name", "n"}, {"fatherid", 0}}; },
            .duplicate = 10800,
            .uses = uddUses,
            .kind = "udd",
            .read = ReadWith<pg::UserDefineDoc, &pg::UserDefineDoc::GetInfoByID>,
            .log = {"UserDefineDoc.Edit failed,Other user are Editing",
                    [](const std::string&) { return std::string("DeleteUDDs other edit"); },
                    "UserDefineDoc.CheckCodeExist QueryRow failed",
                    "UserDefineDoc.add db.QueryRow failed", "UserDefineDoc.Edit stmt.Exec failed",
                    "UserDefineDoc.GetInfoByID db.QueryRow failed", "GetUDDAll failed from database",
                    "UDDCache.GetUDDCache query latest ts failed", "UserDefineDoc.CheckIsUsed "},
        });
        // Labor protections have no use check. Their references go to ignored with status 0, and
        // useCheckPrefix is empty.
        a.push_back(Archive{
            .name = "lp",
            .group = "/api/v1/lp/",
            .path = {"add", "edit", "delete", "deletelps", "checkcode", "list", "cache"},
            .table = "laborprotection",
            .keyColumn = "code",
            .keyJson = "code",
            .plantColumns = [] { return std::map<std::string, std::string>{}; },
            .extra =
                [] {
                    return json::object{
                        {"name", "gloves"}, {"model", "L"}, {"unit", "pair"}, {"description", "d"}};
                },
            .duplicate = 12100,
            .uses = {},
            .probeTable = "",
            .ignored =
                {
                    ByColumn("quota row", "lpaquota_b", "lp_id", 0),
                    ByColumn("issue-voucher row", "lpaissuedoc_b", "lp_id", 0),
                },
            .kind = "lp",
            .read =
                [](int32_t id, pub::ResStatus& st) {
                    pg::LaborProtection r;
                    r.id = id;
                    std::string err;
                    st = r.GetInfoByID(err);
                    return codec::ToValue(r);
                },
            .log = {"LaborProtection.Edit failed,Other user are Editing",
                    [](const std::string&) { return std::string("DeleteLPs other edit"); }, "LaborProtection.CheckCodeExist query failed",
                    "LaborProtection.Add db.QueryRow failed", "LaborProtection.Edit db.exec failed",
                    "LaborProtection.GetInfoByID db.QueryRow failed", "GetLPList failed from database",
                    "LPCache.GetLPsCache query latest ts failed", ""},
        });
        // Training courses: one reference, whose table is also the probe table for a failing
        // use-check row.
        a.push_back(Archive{
            .name = "tc",
            .group = "/api/v1/tc/",
            .path = {"add", "edit", "delete", "deletes", "checkname", "list", "cache"},
            .table = "traincourse",
            .keyColumn = "name",
            .keyJson = "name",
            .plantColumns = [] { return std::map<std::string, std::string>{}; },
            .extra = [] { return json::object{{"classhour", 1.5}, {"isexamine", 1}, {"description", "d"}}; },
            .duplicate = 12000,
            .uses = {ByColumn("training record", "trainrecord_h", "tc_id", 80026)},
            .probeTable = "trainrecord_h",
            .kind = "tc",
            .read =
                [](int32_t id, pub::ResStatus& st) {
                    pg::TrainCourse r;
                    r.id = id;
                    std::string err;
                    st = r.GetDetailByID(err);
                    return codec::ToValue(r);
                },
            .log = {"TrainCourse.Edit other edit", [](const std::string&) { return std::string("DeleteTCs other edit"); }, "TrainCourse.CheckNameExist query failed",
                    "TrainCourse.Add tx.QueryRow failed", "TrainCourse.Edit tx.Exec(editDocSql) failed",
                    "TrainCourse.GetDetailByID db.QueryRow  failed", "GetTCList db.Query failed",
                    "TCCache.GetTCCache query latest ts failed", "TrainCourse.CheckIsUsed "},
        });
        {
            // Executive item classes take the value rows of type 540. The item row is inserted at
            // position 1, so it runs just after the live child class and before the value rows.
            Archive t = Tree("eic", "EIC", "exectiveitemclass", 10900, 10903, ValueRows(540), "simpeic",
                             ReadWith<pg::SimpEIClass, &pg::SimpEIClass::GetEICInfoByID>);
            t.uses.insert(t.uses.begin() + 1, ByColumn("executive item", "exectiveitem", "class_id", 80001));
            // The batch text names the key of the stale record: for key "eic_bx" it reads
            // "DeleteEICs eic_bx other user eidting".
            t.log.batchOther = [](const std::string& key) { return "DeleteEICs " + key + " other user eidting"; };
            t.log.check = "ExectiveItemClass.CheckNameExist query failed";
            t.log.addInsert = "ExectiveItemClass.Add stmt.QueryRow failed";
            t.log.editExec = "ExectiveItemClass.Edit stmt.Exec failed";
            t.log.reader = "GetEICInfoByID db.QueryRow from database failed";
            t.log.listQuery = "GetEICList db.Query failed";
            t.log.syncLatest = "SimpEICCache.GetSimpEICCache query latest ts failed";
            t.log.useCheckPrefix = "ExectiveItemClass.CheckIsUsed ";
            a.push_back(std::move(t));
        }
        {
            // Scene item classes take the value rows of type 525, with the scene item row placed
            // second in the same way.
            Archive t = Tree("sic", "SIC", "sceneitemclass", 10500, 10503, ValueRows(525), "simpsic",
                             ReadWith<pg::SimpSIC, &pg::SimpSIC::GetSSICInfoByID>);
            t.uses.insert(t.uses.begin() + 1, ByColumn("scene item", "sceneitem", "class_id", 80009));
            t.log.batchOther = [](const std::string& key) { return "DeleteSICs: " + key + " other user eidting"; };
            t.log.check = "SceneItemClass.CheckNameExist query failed";
            t.log.addInsert = "SceneItemClass.Add stmt.QueryRow failed";
            t.log.editExec = "SceneItemClass.Edit stmt.Exec failed";
            t.log.reader = "GetSSICInfoByID db.QueryRow from database failed";
            t.log.listQuery = "GetSICList db.Query failed";
            t.log.syncLatest = "SICCache.GetSimpSICCache query latest ts failed";
            t.log.useCheckPrefix = "SceneItemClass.CheckIsUsed ";
            a.push_back(std::move(t));
        }
        {
            // Document classes: no value rows. The document reference runs after the child class,
            // and the document table is the probe table.
            Archive t = Tree("dc", "DC", "documentclass", 11700, 11701, {}, "simpdc",
                             ReadWith<pg::SimpDocClass, &pg::SimpDocClass::GetSDCInfoByID>);
            t.uses.push_back(ByColumn("document", "document", "dc_id", 80025));
            t.log.batchOther = [](const std::string& key) { return "DeleteDCs: " + key + " other user eidting"; };
            t.log.check = "DocumentClass.CheckNameExist query failed";
            t.log.addInsert = "DocumentClass.Add stmt.QueryRow failed";
            t.log.editExec = "DocumentClass.Edit db.Exec failed";
            t.log.reader = "GetSDCInfoByID db.QueryRow from database failed";
            t.log.listQuery = "GetDCList db.Query failed";
            t.log.syncLatest = "SimpDCCache.GetSimpDCCache query latest ts failed";
            t.log.useCheckPrefix = "DocumentClass.CheckIsUsed ";
            t.probeTable = "document";
            a.push_back(std::move(t));
        }
        // Executive items: an edit of a deleted item answers 90902 instead of 10001, and a stale
        // edit is not counted.
        a.push_back(Archive{
            .name = "eid",
            .group = "/api/v1/eid/",
            .path = {"add", "edit", "delete", "deletes", "checkcode", "list", "cache"},
            .table = "exectiveitem",
            .keyColumn = "itemcode",
            .keyJson = "code",
            .plantColumns = [] { return std::map<std::string, std::string>{}; },
            .extra = [] { return json::object{{"name", "n"}, {"resulttype", {{"id", 301}}}, {"defaultvalue", "x"}}; },
            .duplicate = 11000,
            .uses =
                {
                    ByColumn("template row", "exectivetemplate_b", "eid_id", 80006),
                    ByColumn("execute-doc row", "executedoc_b", "eid_id", 80011),
                    ByColumn("disposal doc", "disposedoc", "eid_id", 80014),
                },
            .editDeleted = 90902,
            .kind = "eid",
            .read = ReadWith<pg::ExectiveItem, &pg::ExectiveItem::GetInfoByID>,
            .log = {"",
                    [](const std::string&) { return std::string("DeleteEIDs other edit"); },
                    "ExectiveItem.CheckCodeExist queryRow failed", "ExectiveItem.Add stmt.QueryRow failed",
                    "ExectiveItem.Edit stmt.Exec failed", "eid.GetInfoByID db.QueryRow failed",
                    "GetEIDsList db.Query() failed", "EIDCahce.GetEIDCache query latest ts failed",
                    "ExectiveItem.CheckIsUsed "},
        });
        // Templates have no cached reader, no reader text and no batch stale text, so those parts
        // of the contract are skipped or left uncounted.
        a.push_back(Archive{
            .name = "eit",
            .group = "/api/v1/eit/",
            .path = {"add", "edit", "delete", "deletes", "checkcode", "list", "cache"},
            .table = "exectivetemplate_h",
            .keyColumn = "templatecode",
            .keyJson = "code",
            .plantColumns = [] { return std::map<std::string, std::string>{}; },
            .extra = [] { return json::object{{"name", "n"}, {"allowaddrow", 1}}; },
            // Add and edit carry one new row; deletes carry none (every row goes).
            .rows =
                [](json::object& rec, const std::string& route) {
                    // Only add and edit carry a row. Batches and deletes pass through unchanged,
                    // which leaves their records with no body.
                    if (route == "add" || route == "edit")
                        rec["body"] = json::array{json::object{{"rownumber", 1}, {"description", "r"}}};
                },
            .plantRows = [](int32_t id) { Plant("exectivetemplate_b", {{"hid", Str(id)}}); },
            .duplicate = 11100,
            .uses =
                {
                    ByColumn("work-order row", "workorder_b", "eit_id", 80010),
                    ByColumn("execute doc", "executedoc_h", "eit_id", 80011),
                },
            .probeTable = "executedoc_h",
            .kind = "",
            .read = nullptr,
            .log = {"", nullptr,
                    "ExectiveTemplate.CheckCodeExist db.QueryRow failed", "ExectiveTemplate headerStmt.queryRow failed",
                    "ExectiveTemplate.Edit editHeadStmt.Exec failed", "", "GetEITsList db.Query(headerSql) failed",
                    "EITCache.GetEITCahce query latest ts failed", "ExectiveTemplate.CheckUsed "},
        });
        // Scene items: codes are checked per class, and every record here is planted and posted in
        // class 10000.
        a.push_back(Archive{
            .name = "si",
            .group = "/api/v1/si/",
            .path = {"add", "edit", "delete", "deletesis", "checkcode", "list", "cache"},
            .table = "sceneitem",
            .keyColumn = "code",
            .keyJson = "code",
            // Codes are unique per class: every record here is of the preset class.
            .plantColumns = [] { return std::map<std::string, std::string>{{"class_id", "10000"}}; },
            .extra = [] { return json::object{{"name", "n"}, {"itemclass", json::object{{"id", 10000}}}}; },
            .duplicate = 10600,
            .uses =
                {
                    ByColumn("work-order row", "workorder_b", "si_id", 80010),
                    ByColumn("execute doc", "executedoc_h", "si_id", 80011),
                    ByColumn("disposal doc", "disposedoc", "si_id", 80014),
                },
            .probeTable = "executedoc_h",
            .kind = "si",
            .read = ReadWith<pg::SceneItem, &pg::SceneItem::GetInfoByID>,
            .log = {"SceneItem.Edit failed,Other user are Editing",
                    [](const std::string&) { return std::string("DeleteSIs other edit"); }, "SceneItem.CheckCodeExist db.QueryRow failed",
                    "SceneItem.Add db.Exec failed", "SceneItem.Edit db.Exec failed",
                    "SceneItem.GetInfoByID db.QueryRow failed", "GetSis db.Query failed",
                    "SceneItemCache.GetSICache db.QueryRow failed", "SceneItem.CheckUsed  "},
        });
        return a;
    }();
    return all;
}

// What a new database answered first.
std::map<std::string, harness::Reply> first;

// Runs on the database qv_archive. The callback keeps the first answers of the rl and udc lists
// and of one add, for the per-archive tests below, and plants the class that the udd contract
// records belong to.
const auto* const kEnv = fixture::OnGround({.db = "qv_archive", .more = [] {
    first["rl/list"] = admin.Post("/api/v1/rl/list");
    first["rl/add"] = admin.Post("/api/v1/rl/add", json::object{{"name", "first level"}, {"color", "green"}});
    first["udc/list"] = admin.Post("/api/v1/udc/list");
    gUDDClass = Plant("userdefineclass", {{"classname", "'the contract class'"}});
}});

class ArchiveContract : public ::testing::TestWithParam<std::string> {
protected:
    // Looks the archive up by the test parameter, and throws for a name that no entry has.
    const Archive& A() const {
        for (const auto& a : Archives())
            if (a.name == GetParam()) return a;
        throw std::runtime_error("no archive " + GetParam());
    }
    // Archives without rows post the body unchanged. Otherwise a single record, or each record of
    // a batch array, gets its rows for this route.
    harness::Reply Post(const std::string& route, const json::value& body = json::object()) const {
        if (!A().rows) return admin.Post(A().group + route, body);
        json::value shaped = body;
        if (shaped.is_object()) A().rows(shaped.as_object(), route);
        if (shaped.is_array())
            for (auto& v : shaped.as_array()) A().rows(v.as_object(), route);
        return admin.Post(A().group + route, shaped);
    }
    // A new record with the key value, as a client posts it.
    json::object Body(const std::string& key) const {
        json::object o = A().extra();
        o[A().keyJson] = key;
        return o;
    }
    // Adds through the route and returns the id from the answer's data. A failed add is reported
    // without stopping the test.
    int32_t Add(const std::string& key) const {
        auto r = Post(A().path.add, Body(key));
        EXPECT_EQ(r.status(), 0) << r.body;
        return static_cast<int32_t>(r.data().at("id").as_int64());
    }
    // Reads one column of one row as text, including deleted rows.
    std::string Col(int32_t id, const std::string& column) const {
        return Q("select " + column + " from " + A().table + " where id=" + Str(id));
    }
    std::string Row(int32_t id) const {
        // The whole row as JSON text, used to show that a refused edit wrote nothing.
        return Q("select row_to_json(t)::text from " + A().table + " t where id=" + Str(id));
    }
    // Parses the stored stamp and renders it again in the codec's text form, so it can be posted
    // back as the record's ts.
    std::string Ts(int32_t id) const {
        codec::Timestamp t;
        EXPECT_EQ(codec::Timestamp::Parse(Col(id, "ts"), t), "");
        return t.Text();
    }
    // The record as a client posts it back: key, id and the stamp it read.
    json::object Rec(int32_t id, const std::string& key, const std::string& ts = "") const {
        json::object o = Body(key);
        o["id"] = id;
        // An empty ts reads the stored stamp, which makes the request current; a fixed old stamp
        // makes it stale.
        o["ts"] = ts.empty() ? Ts(id) : ts;
        return o;
    }
    bool Live(int32_t id) const { return Col(id, "dr") == "0"; }
    // A row planted straight into the table with stamps relative to kT0.
    int32_t PlantRow(const std::string& key, const std::string& created, const std::string& ts, int dr,
                     int32_t creator = kAdmin) const {
        auto cols = A().plantColumns();
        // The key and the audit columns overwrite anything plantColumns gives for them.
        cols[A().keyColumn] = Lit(key);
        cols["createuserid"] = Str(creator);
        // Each stamp is kT0 plus an interval literal, such as "-1 hour" or "2 seconds". A created
        // time of "0" equals kT0 itself.
        cols["create_time"] = "timestamptz '" + std::string(kT0) + "' + interval '" + created + "'";
        cols["ts"] = "timestamptz '" + std::string(kT0) + "' + interval '" + ts + "'";
        cols["dr"] = Str(dr);
        const int32_t id = Plant(A().table, cols);
        // Header archives get one row, planted after the header so it can name the header's id.
        if (A().plantRows) A().plantRows(id);
        return id;
    }
    std::string Key(const std::string& k) const { return A().name + "_" + k; }
    // The key field of each list element, in the order of the answer.
    static std::vector<std::string> Keys(const json::value& list, const std::string& keyJson) {
        std::vector<std::string> out;
        for (const auto& v : list.as_array()) out.emplace_back(v.at(keyJson).as_string());
        return out;
    }
};

TEST_P(ArchiveContract, AddEditAndTheUniqueKey) {
    const auto& a = A();
    const std::string k1 = Key("one"), k2 = Key("two"), k3 = Key("three");
    // The first add of k1, which later steps treat as the holder of the key.
    auto added = Post(a.path.add, Body(k1));
    ASSERT_EQ(added.status(), 0) << added.body;
    const auto id = static_cast<int32_t>(added.data().at("id").as_int64());
    EXPECT_GT(id, 0);
    // The creator comes from the admin session, both in the answer and in the stored row.
    EXPECT_EQ(added.data().at("createuser").at("id").as_int64(), kAdmin);
    EXPECT_EQ(Col(id, "createuserid"), Str(kAdmin));

    // A live record's key is taken; a posted id does not exempt the holder on add.
    EXPECT_EQ(Post(a.path.add, Body(k1)).status(), a.duplicate);
    auto withId = Body(k1);
    withId["id"] = id;
    // Posting the holder's own id does not exempt it on add: the key is still reported as taken.
    EXPECT_EQ(Post(a.path.add, withId).status(), a.duplicate);
    // Neither refused add wrote a row: exactly one live record holds k1.
    EXPECT_EQ(Q("select count(*) from " + a.table + " where dr=0 and " + a.keyColumn + "=" + Lit(k1)), "1");
    auto check = Body(k1);
    check["id"] = 0;
    // Id 0 names no record, so the check finds the holder. With the holder's id, the key counts as
    // its own and is free.
    EXPECT_EQ(Post(a.path.check, check).status(), a.duplicate);
    check["id"] = id;
    EXPECT_EQ(Post(a.path.check, check).status(), 0);  // its own key

    // The duplicate answers before a stale stamp; a stale stamp changes nothing.
    const int32_t other = Add(k2);
    // The full row before the two stale edits, compared again afterwards.
    const std::string before = Row(other);
    // A rename onto k1 with a stale stamp still answers the duplicate status, so the key check
    // runs before the stamp comparison.
    EXPECT_EQ(Post(a.path.edit, Rec(other, k1, "2001-01-01T00:00:00Z")).status(), a.duplicate);
    // The count is taken before the request, so the difference below is this one edit alone.
    const int infoBefore = Logged(a.log.editOther);
    // A free key with the same stale stamp is refused with 10001 and, when the archive logs stale
    // edits, logged once.
    EXPECT_EQ(Post(a.path.edit, Rec(other, k3, "2001-01-01T00:00:00Z")).status(), 10001);
    if (!a.log.editOther.empty()) {
        EXPECT_EQ(Logged(a.log.editOther), infoBefore + 1);
    }
    EXPECT_EQ(Row(other), before);

    // Its own key with the current stamp succeeds, because the uniqueness check leaves the record
    // itself out.
    EXPECT_EQ(Post(a.path.edit, Rec(other, k2)).status(), 0);  // keeps its own key
    EXPECT_EQ(Post(a.path.edit, Rec(other, k3)).status(), 0);
    EXPECT_EQ(Col(other, a.keyColumn), k3);
    // An edit records the admin as the modifier.
    EXPECT_EQ(Col(other, "modifyuserid"), Str(kAdmin));

    // A deleted record's key is free again; deleting it twice is stale.
    const std::string ts = Ts(id);
    // The stamp is read before the delete and posted twice, once as current and once as stale.
    ASSERT_EQ(Post(a.path.del, Rec(id, k1, ts)).status(), 0);
    EXPECT_FALSE(Live(id));
    // Once the record is deleted, both the old stamp and the freshly read one answer 10001.
    EXPECT_EQ(Post(a.path.del, Rec(id, k1, ts)).status(), 10001);
    EXPECT_EQ(Post(a.path.del, Rec(id, k1)).status(), 10001);
    // Editing a deleted record answers editDeleted: 10001 for most archives, 90902 for executive
    // items.
    EXPECT_EQ(Post(a.path.edit, Rec(id, k1)).status(), a.editDeleted);
    // k1 was freed by the delete, so another record can now take it.
    EXPECT_EQ(Post(a.path.edit, Rec(other, k1)).status(), 0);
}

// Planting the references from the last row to the first: after each plant
// the check answers that row's status, so every row counts its reference
// and the rows run in their order.
TEST_P(ArchiveContract, UseCheckRowsInOrder) {
    const auto& a = A();
    const int32_t id = Add(Key("used"));
    std::string err;
    // An archive without a use check: the references in ignored are planted, and nothing should
    // stop the deletes.
    if (a.uses.empty()) {
        // Nothing that names the record holds its delete back, alone or in a batch.
        const int32_t other = Add(Key("used_too"));
        // Each ignored reference names both records, so neither the single delete nor the batch
        // may be refused.
        for (const auto& u : a.ignored) {
            u.plant(id, 0);
            u.plant(other, 0);
        }
        EXPECT_EQ(Post(a.path.del, Rec(id, Key("used"))).status(), 0);
        EXPECT_FALSE(Live(id));
        EXPECT_EQ(Post(a.path.batch, json::array{Rec(other, Key("used_too"))}).status(), 0);
        EXPECT_FALSE(Live(other));
        return;
    }
    // k counts down from the last row to the first. With rl's four rows, the disposal doc goes
    // first and answers 80014. The execute-doc row is added next and answers 80011 even though the
    // disposal doc is present, and so on down to 80001. Each answer shows that its row is checked
    // before every row after it.
    for (size_t k = a.uses.size(); k-- > 0;) {
        a.uses[k].plant(id, 0);
        auto r = Post(a.path.del, Rec(id, Key("used")));
        EXPECT_EQ(r.status(), a.uses[k].status) << a.uses[k].what;
        // The record stays live after each refused delete.
        EXPECT_TRUE(Live(id)) << a.uses[k].what;
    }
    // A deleted record that something live still names answers the use
    // status, not a stale stamp.
    Q("update " + a.table + " set dr=1 where id=" + Str(id));
    EXPECT_EQ(Post(a.path.del, Rec(id, Key("used"))).status(), a.uses.front().status);
    Q("update " + a.table + " set dr=0 where id=" + Str(id));

    // A batch whose second record is used: refused whole.
    const int32_t free = Add(Key("free"));
    // The free record comes first in the batch, so refusing the batch whole also leaves it live.
    auto batch = Post(a.path.batch, json::array{Rec(free, Key("free")), Rec(id, Key("used"))});
    EXPECT_EQ(batch.status(), a.uses.front().status);
    EXPECT_TRUE(Live(free));
    EXPECT_TRUE(Live(id));

    // References by deleted rows do not count (the archive's own table
    // holds some: a tree's child classes).
    const int32_t formerly = Add(Key("formerly"));
    // Every reference is planted with dr 1. The table of a tree's own child classes is among them,
    // so its deleted child rows must be ignored as well.
    for (const auto& u : a.uses) u.plant(formerly, 1);
    EXPECT_EQ(Post(a.path.del, Rec(formerly, Key("formerly"))).status(), 0);

    // A failing row is logged with its description.
    if (a.probeTable.empty()) return;
    // Renaming the probe table makes the use check's query fail. The record is added while the
    // table is gone.
    Q("alter table " + a.probeTable + " rename to " + a.probeTable + "_gone");
    const int32_t probe = Add(Key("probe"));
    auto r = Post(a.path.del, Rec(probe, Key("probe")));
    // The table is renamed back before any expectation, so a failure here cannot leave it missing
    // for later tests.
    Q("alter table " + a.probeTable + "_gone rename to " + a.probeTable);
    EXPECT_EQ(r.status(), 90902);
    bool logged = false;
    // Log lines are JSON, and the failing row shows up as an "M" field that begins with the
    // use-check prefix.
    for (const auto& line : svc.LogLines())
        logged = logged || line.find("\"M\":\"" + a.log.useCheckPrefix) != std::string::npos;
    EXPECT_TRUE(logged);
    // A failed check deletes nothing.
    EXPECT_TRUE(Live(probe));
}

TEST_P(ArchiveContract, BatchDeleteIsAllOrNone) {
    const auto& a = A();
    const int32_t x = Add(Key("bx")), y = Add(Key("by"));
    // The text is built for the record that repeats. When the archive has no batch text, an empty
    // text is counted and the log check is skipped.
    const std::string other = a.log.batchOther ? a.log.batchOther(Key("bx")) : "";
    const int before = Logged(other);
    // The same record twice: its second occurrence is stale, nothing is deleted.
    auto r = Post(a.path.batch, json::array{Rec(x, Key("bx")), Rec(y, Key("by")), Rec(x, Key("bx"))});
    EXPECT_EQ(r.status(), 10001);
    // A refused batch answers with the posted array, all three records.
    EXPECT_EQ(r.data().as_array().size(), 3u);  // the posted array
    if (!other.empty()) EXPECT_EQ(Logged(other), before + 1);
    EXPECT_TRUE(Live(x));
    EXPECT_TRUE(Live(y));

    // An empty array deletes nothing and succeeds.
    EXPECT_EQ(Post(a.path.batch, json::array{}).status(), 0);
    // A record where the batch wants an array is no batch.
    EXPECT_EQ(admin.Post(a.group + a.path.batch, "{}").code(), 1001);
    r = Post(a.path.batch, json::array{Rec(x, Key("bx")), Rec(y, Key("by"))});
    EXPECT_EQ(r.status(), 0) << r.body;
    EXPECT_FALSE(Live(x) || Live(y));
    EXPECT_EQ(Col(y, "modifyuserid"), Str(kAdmin));
    // Both records got the same new stamp, so they were written in one transaction.
    EXPECT_EQ(Col(x, "ts"), Col(y, "ts"));  // one transaction
}

TEST_P(ArchiveContract, PlainList) {
    const auto& a = A();
    // At least one live row exists before the list is read.
    Add(Key("listed"));
    auto list = Post(a.path.list);
    ASSERT_EQ(list.status(), 0) << list.body;
    // Every live row, newest change first (rows of one stamp in any order).
    std::vector<std::string> got;
    // Each answer row's stamp is turned into unix microseconds text, the same form that the
    // database query below produces.
    for (const auto& v : list.data().as_array()) {
        codec::Timestamp t;
        ASSERT_EQ(codec::Timestamp::Parse(v.at("ts").as_string(), t), "");
        got.push_back(Str(t.unixMicro));
        EXPECT_EQ(v.at("dr").as_int64(), 0);
    }
    std::vector<std::string> want;
    // The expected order comes from the table itself: epoch seconds times a million, cast to
    // bigint text, newest first. coalesce gives '[]' when there is no live row. Comparing stamps
    // rather than ids lets rows that share one stamp come in any order.
    const json::value stamps = json::parse(Q("select coalesce(json_agg((extract(epoch from ts) * 1000000)::bigint::text "
                                             "order by ts desc), '[]') from " + a.table + " where dr=0"));
    for (const auto& s : stamps.as_array()) want.emplace_back(s.as_string());
    EXPECT_EQ(got, want);
    // The first row's creator is resolved to the admin user record.
    EXPECT_EQ(list.data().at(0).at("createuser").at("code").as_string(), "admin");

    // Nothing live: 90904 and an empty array.
    const std::string hidden = Q("select coalesce(string_agg(id::text, ','), '0') from " + a.table + " where dr=0");
    // Every live row is hidden for one request. The '0' fallback keeps "in (0)" valid SQL when
    // there are none, and the rows are restored before the checks.
    Q("update " + a.table + " set dr=1 where id in (" + hidden + ")");
    list = Post(a.path.list);
    Q("update " + a.table + " set dr=0 where id in (" + hidden + ")");
    EXPECT_EQ(list.status(), 90904);
    // Nothing live answers 90904 with an empty array, not null.
    EXPECT_EQ(list.data(), json::array());
}

TEST_P(ArchiveContract, SyncFilesEachChange) {
    const auto& a = A();
    // Created before queryts and last changed before it, so this row is in no list.
    PlantRow(Key("s_old"), "-1 hour", "-1 second", 0);
    PlantRow(Key("s_stamp_eq_q"), "-1 hour", "0", 0);           // ts equal to queryts: not again
    PlantRow(Key("s_changed"), "-1 hour", "1 second", 0);       // existed, changed
    PlantRow(Key("s_added"), "1 microsecond", "2 seconds", 0);  // created after queryts
    PlantRow(Key("s_deleted"), "-1 hour", "3 seconds", 1);      // existed, deleted
    PlantRow(Key("s_created_at_q"), "0", "4 seconds", 0);       // created at queryts: held already
    // Created and deleted after queryts, so it appears in no list. It still carries the latest
    // stamp.
    PlantRow(Key("s_added_gone"), "1 second", "10 seconds", 1);  // nowhere, yet its stamp is resultts

    // queryts equals kT0. resultnum and newitems in the request are not taken as input: the answer
    // computes its own.
    auto r = Post(a.path.cache, json::object{{"queryts", "2030-01-01T00:00:00Z"},
                                             {"resultnum", 99},
                                             {"newitems", json::array{json::object{{"id", 1}}}}});
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto& d = r.data();
    using Strings = std::vector<std::string>;
    // 4 = 2 updated + 1 new + 1 deleted. s_old and s_stamp_eq_q have a ts that is not after
    // queryts, and s_added_gone is counted nowhere.
    EXPECT_EQ(d.at("resultnum").as_int64(), 4);
    // Updates come newest first, 4 seconds before 1 second. s_created_at_q is an update rather
    // than new because it was created at queryts, not after it.
    EXPECT_EQ(Keys(d.at("updateitems"), a.keyJson), (Strings{Key("s_created_at_q"), Key("s_changed")}));
    EXPECT_EQ(Keys(d.at("newitems"), a.keyJson), Strings{Key("s_added")});
    // Only a row that existed at queryts and is deleted now is reported as deleted. Its creator is
    // still resolved.
    EXPECT_EQ(Keys(d.at("delitems"), a.keyJson), Strings{Key("s_deleted")});
    EXPECT_EQ(d.at("delitems").at(0).at("createuser").at("code").as_string(), "admin");
    // resultts is the latest ts among rows changed after queryts: kT0 plus 10 seconds, from
    // s_added_gone.
    EXPECT_EQ(d.at("resultts").as_string(), "2030-01-01T00:00:10Z");

    // Posting resultts back finds nothing.
    r = Post(a.path.cache, json::object{{"queryts", d.at("resultts")}});
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(r.data().at("resultnum").as_int64(), 0);
    for (const char* l : {"delitems", "updateitems", "newitems"}) EXPECT_EQ(r.data().at(l), json::array()) << l;
    // When nothing is found, resultts stays at the posted queryts.
    EXPECT_EQ(r.data().at("resultts").as_string(), "2030-01-01T00:00:10Z");

    // The zero time: every live row is new, nothing is deleted.
    r = Post(a.path.cache);
    ASSERT_EQ(r.status(), 0);
    // With no queryts every live row is new, including those planted by other tests of this
    // archive.
    EXPECT_EQ(Str(static_cast<int64_t>(r.data().at("newitems").as_array().size())),
              Q("select count(*) from " + a.table + " where dr=0"));
    EXPECT_EQ(r.data().at("delitems"), json::array());
    EXPECT_EQ(r.data().at("updateitems"), json::array());
}

TEST_P(ArchiveContract, ReaderCachesOnlyAFilledRecord) {
    const auto& a = A();
    if (!a.read) GTEST_SKIP() << "no cached reader";
    // A deleted row whose creator names no user, planted directly so that no request touches the
    // cache.
    const int32_t id = PlantRow(Key("r_dangling"), "0", "0", 1, 888888);  // creator names no user
    auto cached = [&] {
        int32_t exist = 0;
        std::string v;
        // exist is 1 only when the cache holds a copy of this kind and id.
        cache::Get(a.kind, id, exist, v);
        return exist == 1;
    };
    pub::ResStatus st = -1;
    // The reader fails on the missing creator and must not cache the half-filled record.
    a.read(id, st);
    EXPECT_EQ(st, pub::StatusUserNotExist);
    EXPECT_FALSE(cached());

    // Points the creator at the admin, so the next read can fill the record.
    Q("update " + a.table + " set createuserid=" + Str(kAdmin) + " where id=" + Str(id));
    json::value rec = a.read(id, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(rec.at("dr").as_int64(), 1);  // deleted records resolve
    EXPECT_EQ(rec.at(a.keyJson).as_string(), Key("r_dangling"));
    EXPECT_EQ(rec.at("createuser").at("code").as_string(), "admin");
    EXPECT_TRUE(cached());
    // The second read comes from the cache.
    Q("update " + a.table + " set " + a.keyColumn + "='changed behind' where id=" + Str(id));
    // The key was changed in the table behind the reader, yet the old key comes back, so this read
    // was served from the cache.
    EXPECT_EQ(a.read(id, st).at(a.keyJson).as_string(), Key("r_dangling"));

    // An edit drops the copy after its commit.
    Q("update " + a.table + " set dr=0 where id=" + Str(id));
    // The record is made live again first, because editing a deleted record is refused. Rec reads
    // the current stamp.
    ASSERT_EQ(Post(a.path.edit, Rec(id, Key("r_edited"))).status(), 0);
    EXPECT_FALSE(cached());
    EXPECT_EQ(a.read(id, st).at(a.keyJson).as_string(), Key("r_edited"));

    const int before = Logged(a.log.reader);
    // An id with no row answers 90902 and logs the reader's text once.
    a.read(999999, st);
    EXPECT_EQ(st, 90902);
    EXPECT_EQ(Logged(a.log.reader), before + 1);
}

TEST_P(ArchiveContract, DatabaseFailuresAnswer90902AndAreLogged) {
    const auto& a = A();
    const int32_t id = Add(Key("f_probe"));
    const std::string tooLong(3000, 'x');  // longer than any key column
    int before = Logged(a.log.addInsert);
    // A key too long for its column makes the insert fail. The answer is 90902 and the insert text
    // is logged once.
    EXPECT_EQ(Post(a.path.add, Body(tooLong)).status(), 90902);
    EXPECT_EQ(Logged(a.log.addInsert), before + 1);
    before = Logged(a.log.editExec);
    EXPECT_EQ(Post(a.path.edit, Rec(id, tooLong)).status(), 90902);
    EXPECT_EQ(Logged(a.log.editExec), before + 1);
    // The failed edit left the stored key as it was.
    EXPECT_EQ(Col(id, a.keyColumn), Key("f_probe"));

    // With the table gone every read fails once, logged under its own text.
    std::map<std::string, int> counts;
    // Counts of the three read texts, taken before the table is renamed away.
    for (const auto& t : {a.log.check, a.log.listQuery, a.log.syncLatest}) counts[t] = Logged(t);
    Q("alter table " + a.table + " rename to " + a.table + "_gone");
    auto check = Body(Key("f_probe"));
    const auto st1 = Post(a.path.check, check).status();
    const auto st2 = Post(a.path.add, Body(Key("f_new"))).status();
    const auto st3 = Post(a.path.list).status();
    const auto st4 = Post(a.path.cache).status();
    // The table is renamed back before any expectation, so later tests find it.
    Q("alter table " + a.table + "_gone rename to " + a.table);
    EXPECT_EQ(st1, 90902);
    EXPECT_EQ(st2, 90902);
    EXPECT_EQ(st3, 90902);
    EXPECT_EQ(st4, 90902);
    EXPECT_EQ(Logged(a.log.check), counts[a.log.check] + 2);  // the check alone, and the add's
    EXPECT_EQ(Logged(a.log.listQuery), counts[a.log.listQuery] + 1);
    EXPECT_EQ(Logged(a.log.syncLatest), counts[a.log.syncLatest] + 1);
    // The add, refused at its key check, wrote no row.
    EXPECT_EQ(Q("select count(*) from " + a.table + " where " + a.keyColumn + "=" + Lit(Key("f_new"))), "0");
}

// One run of the contract per archive, named after its parameter. Each name must match an Archive
// name or A() throws.
INSTANTIATE_TEST_SUITE_P(Archives, ArchiveContract,
                         ::testing::Values("rl", "udc", "udd", "op", "lp", "tc", "eic", "sic", "dc", "eid", "eit", "si"),
                         [](const auto& info) { return info.param; });

// ---- what each archive does differently ---------------------------------------

TEST(RiskLevels, PresetsAndTheFirstAddOnANewDatabase) {
    // The list answer recorded on the new database before any test ran.
    const auto& list = first.at("rl/list");
    ASSERT_EQ(list.status(), 0) << list.body;
    std::vector<std::pair<int64_t, std::string>> got;
    for (const auto& v : list.data().as_array()) {
        EXPECT_EQ(v.at("description").as_string(), "系统预置");
        EXPECT_EQ(v.at("createuser").at("id").as_int64(), kAdmin);
        got.emplace_back(v.at("id").as_int64(), std::string(v.at("name").as_string()) + "/" +
                                                     std::string(v.at("color").as_string()));
    }
    // Sorted by id, because the list comes newest change first and the presets may share one
    // stamp.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{
                       {1, "重大风险/red"}, {2, "较大风险/orange"}, {3, "一般风险/yellow"}, {4, "低风险/blue"}, {5, "无风险/white"}}));
    EXPECT_EQ(first.at("rl/add").status(), 0);
    // The first add on a new database gets id 6, straight after the five presets.
    EXPECT_EQ(first.at("rl/add").data().at("id").as_int64(), 6);
}

TEST(RiskLevels, APresetNameIsTakenUntilThePresetIsDeleted) {
    // A preset's name is taken like any other key and is answered with its message.
    auto r = admin.Post("/api/v1/rl/add", json::object{{"name", "重大风险"}});
    EXPECT_EQ(r.status(), 11600);
    EXPECT_EQ(r.json.at("statusMsg").as_string(), "风险等级名称已经存在");
    // to_json renders the stamp as a JSON string, and #>> '{}' returns it unquoted, in the form
    // the routes accept as ts.
    const std::string ts = Q("select to_json(ts)#>>'{}' from risklevel where id=1");
    ASSERT_EQ(admin.Post("/api/v1/rl/delete", json::object{{"id", 1}, {"ts", ts}}).status(), 0);
    EXPECT_EQ(admin.Post("/api/v1/rl/add", json::object{{"name", "重大风险"}}).status(), 0);
}

TEST(InputDataTypes, TheTwelveTypesAndTheLookup) {
    std::vector<std::string> got;
    // The list is walked in key order, and each key must equal the id of its record.
    for (const auto& [id, t] : pg::QvDataTypeList) {
        EXPECT_EQ(id, t.id);
        got.push_back(Str(t.id) + " " + t.code + " " + t.name + " " + t.dataType + " " + t.frontdb + " " + t.inputMode);
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "301 QvTextInput 文本 string  输入",
                       "302 QvNumberInput 数字 number  输入",
                       "306 QvDateInput 日期 string  输入或选择",
                       "307 QvDateTimeInput 日期时间 string  输入或选择",
                       "401 QvSelectGender 性别 int16  选择",
                       "404 QvSelectYesOrNo 是否 int16  选择",
                       "510 QvPersonSelect 人员 Person person 选择",
                       "520 QvDeptSelect 部门 SimpDept department 选择",
                       "525 QvSICSelect 现场档案类别 SceneItemClass sceneitemclass 选择",
                       "530 QvUDCSelect 自定义档案类别 UserDefineClass userdefineclass 选择",
                       "540 QvEICSelect 执行项目类别 ExectiveItemClass exectiveitemclass 选择",
                       "550 QvUDDSelect 自定义档案 UserDefineDoc userdefinedoc 选择",
                   }));
    // The encoded field order is fixed: id, code, name, dataType, frontdb, inputMode.
    EXPECT_EQ(codec::Encode(pg::DataTypeOf(401)),
              R"({"id":401,"code":"QvSelectGender","name":"性别","dataType":"int16","frontdb":"","inputMode":"选择"})");
    // An unknown id, such as 0 or 999, gives a record whose text fields are all empty.
    for (int32_t unknown : {0, 999}) {
        const auto& t = pg::DataTypeOf(unknown);
        EXPECT_TRUE(t.code.empty() && t.name.empty() && t.dataType.empty() && t.frontdb.empty() && t.inputMode.empty());
    }
}

// A value names a picked record only as the exact text of its id, and only
// on a live item of the record's own type.
TEST(InputDataTypes, ValueRowsMatchTheExactTextOnItemsOfTheType) {
    auto r = admin.Post("/api/v1/udc/add", json::object{{"name", "value rows"}});
    const auto id = static_cast<int32_t>(r.data().at("id").as_int64());
    // Reads the current stamp on each call, so a refused delete does not make the next one stale.
    auto del = [&] {
        const std::string ts = Q("select to_json(ts)#>>'{}' from userdefineclass where id=" + Str(id));
        return admin.Post("/api/v1/udc/delete", json::object{{"id", id}, {"ts", ts}}).status();
    };
    // The text "0" + id is not the exact text of the id, so this item does not count.
    const int32_t padded = Plant("exectiveitem", {{"resulttypeid", "530"}, {"defaultvalue", Lit("0" + Str(id))}});
    // A live item of type 510, whose value names the id but under another type.
    const int32_t person = Plant("exectiveitem", {{"resulttypeid", "510"}, {"defaultvalue", Lit(Str(id))}});
    const int32_t gone = Plant("exectiveitem", {{"resulttypeid", "530"}, {"defaultvalue", Lit(Str(id))}, {"dr", "1"}});
    Plant("exectivetemplate_b", {{"eid_id", Str(gone)}, {"defaultvalue", Lit(Str(id))}});  // its item is deleted
    Plant("executedoc_b", {{"eid_id", Str(person)}, {"exectivevalue", Lit(Str(id))}});    // an item of another type
    // A live item of type 530 with the exact text: the only reference that counts.
    Plant("exectiveitem", {{"resulttypeid", "530"}, {"errorvalue", Lit(Str(id))}});
    EXPECT_EQ(del(), pub::StatusEIDErrorUsed);
    // Deleting that one item leaves no reference, and the class can be deleted.
    Q("update exectiveitem set dr=1 where errorvalue=" + Lit(Str(id)));
    EXPECT_EQ(del(), 0);
    (void)padded;
}

TEST(UserDefinedClasses, UsedDocIsCountedOnEveryTableRead) {
    // On a new database the class list answers 90904 and an empty array.
    EXPECT_EQ(first.at("udc/list").status(), 90904);
    EXPECT_EQ(first.at("udc/list").data(), json::array());

    auto r = admin.Post("/api/v1/udc/add", json::object{{"name", "counted"}, {"islevel", 1}});
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(r.data().at("islevel").as_int64(), 1);  // echoed as posted, stored as 0
    const auto id = static_cast<int32_t>(r.data().at("id").as_int64());
    EXPECT_EQ(Q("select islevel from userdefineclass where id=" + Str(id)), "0");
    // Two live archives and one deleted one, so useddoc is 2 on every read.
    const int32_t a = Plant("userdefinedoc", {{"class_id", Str(id)}, {"doccode", "'a'"}});
    Plant("userdefinedoc", {{"class_id", Str(id)}, {"doccode", "'b'"}});
    Plant("userdefinedoc", {{"class_id", Str(id)}, {"doccode", "'c'"}, {"dr", "1"}});
    // Returns -1 when the class is not in the list.
    auto useddoc = [&](const json::value& list) -> int64_t {
        for (const auto& v : list.as_array())
            if (v.at("id").as_int64() == id) return v.at("useddoc").as_int64();
        return -1;
    };
    // The same count comes back from the list, the sync's new items and the cached reader.
    EXPECT_EQ(useddoc(admin.Post("/api/v1/udc/list").data()), 2);
    EXPECT_EQ(useddoc(admin.Post("/api/v1/udc/cache").data().at("newitems")), 2);
    pub::ResStatus st = -1;
    const auto read = ReadWith<pg::UserDefineClass, &pg::UserDefineClass::GetUDCInfoByID>;
    EXPECT_EQ(read(id, st).at("useddoc").as_int64(), 2);

    // Builds the posted record with the current stamp each time, so successive requests stay
    // fresh.
    auto rec = [&](int16_t islevel) {
        return json::object{{"id", id}, {"name", "counted"}, {"islevel", islevel},
                            {"ts", Q("select to_json(ts)#>>'{}' from userdefineclass where id=" + Str(id))}};
    };
    // A class with live archives is refused with 80000.
    EXPECT_EQ(admin.Post("/api/v1/udc/delete", rec(0)).status(), 80000);
    ASSERT_EQ(admin.Post("/api/v1/udc/edit", rec(1)).status(), 0);
    EXPECT_EQ(Q("select islevel from userdefineclass where id=" + Str(id)), "1");
    // Once its archives are deleted the count drops to 0, and the delete goes through.
    Q("update userdefinedoc set dr=1 where class_id=" + Str(id));
    EXPECT_EQ(useddoc(admin.Post("/api/v1/udc/list").data()), 0);
    EXPECT_EQ(admin.Post("/api/v1/udc/delete", rec(1)).status(), 0);
    (void)a;
}

TEST(UserDefinedArchives, CodesAreUniquePerClassAndTheClassMustExist) {
    const int32_t other = Plant("userdefineclass", {{"classname", "'other class'"}});
    auto body = [](int32_t cls, const std::string& code) {
        return json::object{{"docclass", {{"id", cls}}}, {"code", code}, {"name", "n"}};
    };
    // Creates the first holder of "same" in the contract class.
    ASSERT_EQ(admin.Post("/api/v1/udd/add", body(gUDDClass, "same")).status(), 0);
    EXPECT_EQ(admin.Post("/api/v1/udd/add", body(gUDDClass, "same")).status(), 10800);
    // The same code in another class is free, because codes are unique per class.
    auto r = admin.Post("/api/v1/udd/add", body(other, "same"));
    ASSERT_EQ(r.status(), 0);
    const auto id = static_cast<int32_t>(r.data().at("id").as_int64());
    // With the other record's id, the check against the contract class still finds the first
    // holder.
    auto check = body(gUDDClass, "same");
    check["id"] = id;
    EXPECT_EQ(admin.Post("/api/v1/udd/checkcode", check).status(), 10800);
    // In its own class the record holds the code itself, so the check is free.
    check["docclass"] = json::object{{"id", other}};
    EXPECT_EQ(admin.Post("/api/v1/udd/checkcode", check).status(), 0);

    // Moving it into the first class runs the check there.
    auto edit = body(gUDDClass, "same");
    edit["id"] = id;
    edit["ts"] = Q("select to_json(ts)#>>'{}' from userdefinedoc where id=" + Str(id));
    // The edit checks the code in the class it moves into, where it is taken.
    EXPECT_EQ(admin.Post("/api/v1/udd/edit", edit).status(), 10800);

    // A class that is not stored is refused and nothing is written.
    const std::string before = Q("select count(*) from userdefinedoc");
    // An unknown class is refused with StatusResReject before anything is written.
    EXPECT_EQ(admin.Post("/api/v1/udd/add", body(987654, "orphan")).status(), pub::StatusResReject);
    edit["docclass"] = json::object{{"id", 987654}};
    edit["code"] = "orphan";
    EXPECT_EQ(admin.Post("/api/v1/udd/edit", edit).status(), pub::StatusResReject);
    EXPECT_EQ(Q("select count(*) from userdefinedoc"), before);
    // The refused edit left the record in its class.
    EXPECT_EQ(Q("select class_id from userdefinedoc where id=" + Str(id)), Str(other));
    // A parent is stored as sent.
    auto withParent = body(other, "child");
    // No existing record has this id, yet it is stored unchanged.
    withParent["fatherid"] = 424242;
    r = admin.Post("/api/v1/udd/add", withParent);
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(Q("select fatherid from userdefinedoc where id=" + Str(r.data().at("id").as_int64())), "424242");
}

TEST(UserDefinedArchives, ListOfAClassEchoesThePostedClass) {
    const int32_t cls = Plant("userdefineclass", {{"classname", "'stored name'"}});
    // A live archive of the class and, below it, a deleted one that the list leaves out.
    Plant("userdefinedoc", {{"class_id", Str(cls)}, {"doccode", "'l1'"}, {"createuserid", "10000"}});
    Plant("userdefinedoc", {{"class_id", Str(cls)}, {"doccode", "'l2'"}, {"dr", "1"}});
    // The list answers with the class name as it was posted, not as it is stored.
    auto r = admin.Post("/api/v1/udd/list", json::object{{"id", cls}, {"name", "posted name"}});
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 1u);
    EXPECT_EQ(r.data().at(0).at("docclass").at("name").as_string(), "posted name");
    EXPECT_EQ(r.data().at(0).at("createuser").at("code").as_string(), "admin");
    // A class with no live archives answers 90904 and an empty array.
    r = admin.Post("/api/v1/udd/list", json::object{{"id", 987654}});
    EXPECT_EQ(r.status(), 90904);
    EXPECT_EQ(r.data(), json::array());
    const int before = Logged("GetUDDsHandler invalid parm");
    // An id sent as a string fails decoding with code 1001 and logs one line.
    EXPECT_EQ(admin.Post("/api/v1/udd/list", "{\"id\":\"x\"}").code(), 1001);
    EXPECT_EQ(Logged("GetUDDsHandler invalid parm"), before + 1);

    // All archives: the class comes through its reader.
    r = admin.Post("/api/v1/udd/all");
    ASSERT_EQ(r.status(), 0);
    bool seen = false;
    // In the full list, the class comes from its reader with its stored name.
    for (const auto& v : r.data().as_array())
        if (v.at("code") == "l1") seen = v.at("docclass").at("name") == "stored name";
    EXPECT_TRUE(seen);
}

TEST(UserDefinedArchives, AStoredDanglingClassFailsTheFullList) {
    // Written past the service, as an older version could have.
    const int32_t bad = Plant("userdefinedoc", {{"class_id", "876543"}, {"doccode", "'dangling'"}});
    auto r = admin.Post("/api/v1/udd/all");
    // A stored archive whose class is missing makes the whole list fail, and the data stays an
    // array.
    EXPECT_EQ(r.status(), 90902);
    EXPECT_TRUE(r.data().is_array());
    EXPECT_EQ(admin.Post("/api/v1/udd/cache").status(), 90902);
    pub::ResStatus st = -1;
    ReadWith<pg::UserDefineDoc, &pg::UserDefineDoc::GetInfoByID>(bad, st);
    EXPECT_EQ(st, 90902);
    // Once the row is deleted and its class set to 0, the full list answers 0 again.
    Q("update userdefinedoc set dr=1, class_id=0 where id=" + Str(bad));
    EXPECT_EQ(admin.Post("/api/v1/udd/all").status(), 0);
}

TEST(UserDefinedArchives, EveryCustomFieldOfALiveSceneItemCounts) {
    // Each of the ten custom fields, udf1 to udf10, on a live scene item holds the delete back
    // with 80009.
    for (int f = 1; f <= 10; ++f) {
        auto r = admin.Post("/api/v1/udd/add", json::object{{"docclass", {{"id", gUDDClass}}}, {"code", "udf" + Str(f)}});
        ASSERT_EQ(r.status(), 0);
        const auto id = static_cast<int32_t>(r.data().at("id").as_int64());
        const int32_t item = Plant("sceneitem", {{"udf" + Str(f), Str(id)}});
        const auto ts = [&] { return Q("select to_json(ts)#>>'{}' from userdefinedoc where id=" + Str(id)); };
        EXPECT_EQ(admin.Post("/api/v1/udd/delete", json::object{{"id", id}, {"ts", ts()}}).status(), 80009) << f;
        // Deleting the scene item frees the archive.
        Q("update sceneitem set dr=1 where id=" + Str(item));
        EXPECT_EQ(admin.Post("/api/v1/udd/delete", json::object{{"id", id}, {"ts", ts()}}).status(), 0) << f;
    }
}

}  // namespace

namespace {

TEST(LaborProtections, AnEmptyUnitIsStoredAndListedEmpty) {
    auto r = admin.Post("/api/v1/lp/add",
                        json::object{{"code", "lp_nounit"}, {"name", "mask"}, {"model", "N95"}, {"unit", ""}});
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto id = r.data().at("id").as_int64();
    // In PostgreSQL, || with a NULL gives NULL, so "|N95" shows that the unit is stored as an
    // empty string, not NULL.
    EXPECT_EQ(Q("select unit || '|' || model from laborprotection where id=" + Str(id)), "|N95");
    auto list = admin.Post("/api/v1/lp/list");
    ASSERT_EQ(list.status(), 0);
    bool seen = false;
    for (const auto& v : list.data().as_array())
        if (v.at("id").as_int64() == id) {
            seen = true;
            EXPECT_EQ(v.at("unit").as_string(), "");
        }
    EXPECT_TRUE(seen);
}

// Codes compare as exact text: case and blanks count, and an empty code is a
// code like any other.
TEST(LaborProtections, CodesCompareAsExactText) {
    // The holders "Lp-Case" and the empty code are planted first.
    ASSERT_EQ(admin.Post("/api/v1/lp/add", json::object{{"code", "Lp-Case"}}).status(), 0);
    ASSERT_EQ(admin.Post("/api/v1/lp/add", json::object{{"code", ""}}).status(), 0);
    // An exact match or an empty code is taken. A change of case, or a leading or trailing blank,
    // is free.
    const std::vector<std::pair<std::string, pub::ResStatus>> cases = {
        {"Lp-Case", 12100}, {"lp-case", 0}, {"Lp-Case ", 0}, {" Lp-Case", 0}, {"", 12100},
    };
    for (const auto& [code, want] : cases) {
        // Id 0 names no record, so any holder counts.
        auto r = admin.Post("/api/v1/lp/checkcode", json::object{{"id", 0}, {"code", code}});
        EXPECT_EQ(r.status(), want) << "'" << code << "'";
        // Each taken code answers with the archive's duplicate message.
        if (want != 0) EXPECT_EQ(r.json.at("statusMsg").as_string(), "劳保用品编码已经存在");
    }
}

}  // namespace
