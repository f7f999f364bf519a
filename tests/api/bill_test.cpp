// The bill contract, run against every bill by its declaration below: the
// number drawn and given back, the rule table, the change-stamp guards, the
// reconciling edit, the bill read of delete, confirm and cancel and the
// detail read. Then what each bill does differently.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dao/pg/core/bill.h"
#include "pkg/codec/codec.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// Runs one contract test suite over six bill kinds, each described by a Bill entry that gives its
// routes, tables, number prefix and sample header and row. BillContract picks that entry by the
// test parameter, builds records with New, posts them through the admin client unless another is
// given, and reads the database directly through Q to check what was stored. Detail rebuilds the
// record a client would post back, so the edit, delete, confirm and cancel tests start from it.
// Snapshot is taken before and after each refused write to show it wrote nothing. Standalone tests
// then cover a chained transaction step and the train record's link checks.
const auto* const kEnv = fixture::OnGround({.db = "qv_bill", .other = "billother"});

// A stored file to attach.
int32_t StoredFile() {
    // The counter gives each call a distinct stored name ("bill1.txt", "bill2.txt", ...) for the
    // rest of the run; the hash is always 64 'f's, so only the name and the returned id tell the
    // files apart.
    static int n = 0;
    ++n;
    return std::stoi(Q("insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate) values('" +
                       std::string(64, 'f') + "', 'bill" + Str(n) + ".txt', 'a.txt', '.txt', now()) returning id"));
}

// With the default id 0 and an empty ts the entry has no stamp and reads as a new attachment; the
// ts key is added only when a stamp is given, as Detail does for stored ones.
json::object Attach(int32_t fileid, int32_t id = 0, const std::string& ts = "", int dr = 0) {
    json::object f{{"id", id}, {"file", json::object{{"fileid", fileid}}}, {"dr", dr}};
    if (!ts.empty()) f["ts"] = ts;
    return f;
}

// A bill as the contract sees it: its routes, tables, number and the record
// a client posts, all as the bill's documents give them.
struct Bill {
    std::string name;
    // Every route is this prefix joined with one entry of path, as BillContract::Post does.
    std::string group;  // "/api/v1/tr/"
    struct {
        // An empty detail entry marks a bill without a detail read; Detail and the detail test
        // branch on it.
        std::string add, edit, del, confirm, cancel, detail;
    } path;
    // body is empty for a rowless bill and files is empty for a bill that stores no attachments;
    // queries that name these tables are guarded by HasRows or the key checks.
    std::string head, body, files;  // tables
    // The expected bill number is this prefix, the bill date and a four-digit serial, e.g. "TR"
    // with 20240101 and serial 1 gives "TR202401010001".
    std::string numberType;         // "" for a bill without number
    // The JSON keys under which header and row attachments are posted; an empty key means the bill
    // posts none at that level, and New and the tests skip it.
    std::string headFilesKey, rowFilesKey;
    // A valid header (without billdate, rows and files) and a valid row.
    std::function<json::object()> header;
    // The row number is n * 10, so rows 1, 2 and 3 carry 10, 20 and 30.
    std::function<json::object(int n)> row;
    // Fields of the list entry a client reads the detail with, besides id and
    // ts (none: the detail's header is all the contract edits).
    std::function<json::object(int32_t id)> entry;
    // Zero skips the cancel check against a row whose status is 2.
    int64_t cancelAbove1 = 0;  // the status of a cancel over a row past confirmed; 0: none
    bool detailReplacesBody = false;  // the detail answers the stored rows alone ([] when none)
    bool editFreesRows = false;       // an edit stores every posted row free, whatever status it carries
    // A bill without rows (and without a detail route): its own attachments
    // are headFilesKey's, linked by billbid with billhid 0.
    bool rowless = false;
    struct {
        // Logged counts these messages before and after a failing add, so each test expects the
        // count to grow by exactly one.
        std::string addRow, addCommit;  // addRow: the statement a too long row (rowless: header) fails in
    } log;
    bool HasRows() const { return !rowless; }
    bool Numbered() const { return !numberType.empty(); }
    // The stored attachments of the bill itself.
    std::string HeadFilesOf(int32_t id) const {
        // A bill with rows keeps its header attachments with billbid 0; a rowless bill uses
        // billhid 0 instead. For id 7 with rows this gives "billbid=0 and billhid=7".
        return rowless ? "billhid=0 and billbid=" + std::to_string(id) : "billbid=0 and billhid=" + std::to_string(id);
    }
};

// Built once by the static initializer on first use; BillContract::B finds an entry by name, so
// the order here does not matter.
std::vector<Bill>& Bills() {
    static std::vector<Bill> all = [] {
        std::vector<Bill> b;
        b.push_back(Bill{
            .name = "tr",
            .group = "/api/v1/tr/",
            .path = {"add", "edit", "delete", "confirm", "cancelconfirm", "detail"},
            .head = "trainrecord_h",
            .body = "trainrecord_b",
            .files = "trainrecord_file",
            .numberType = "TR",
            .headFilesKey = "hfiles",
            .rowFilesKey = "files",
            .header = [] {
                return json::object{{"description", "lesson"}, {"traindate", "20240506"},
                                    {"starttime", "202405060900"}, {"endtime", "202405061000"},
                                    {"classhour", 1}, {"isexamine", 1}, {"lecturer", json::object{{"id", kAdmin}}}};
            },
            .row = [](int n) {
                return json::object{{"rownumber", n * 10}, {"student", json::object{{"id", kAdmin}}},
                                    {"classhour", 1}, {"examineres", 1}, {"examinescore", 90}};
            },
            .cancelAbove1 = 11400,
            .log = {"TrainRecord.Add bodyStmt.QueryRow failed:", "TrainRecord.Add tx.Commit failed:"},
        });
        b.push_back(Bill{
            .name = "ld",
            .group = "/api/v1/ld/",
            .path = {"add", "edit", "delete", "confirm", "cancelconfirm", "detail"},
            .head = "lpaissuedoc_h",
            .body = "lpaissuedoc_b",
            .files = "lpaissuedoc_file",
            .numberType = "LD",
            .headFilesKey = "hfiles",
            .rowFilesKey = "files",
            .header = [] {
                return json::object{{"description", "issue"}, {"period", "month"}, {"startdate", "20240101"},
                                    {"enddate", "20240131"}, {"sourcetype", "UA"}};
            },
            .row = [](int n) {
                return json::object{{"rownumber", n * 10}, {"recipient", json::object{{"id", kAdmin}}},
                                    {"opname", "welder"}, {"deptname", "works"}, {"quantity", 2},
                                    {"description", "pair"}};
            },
            .cancelAbove1 = 11400,
            .log = {"LpaIssueDoc.Add bodyStmt.QueryRow failed:", "LpaIssueDoc.Add tx.Commit failed:"},
        });
        // No attachments at either level: files and both keys are empty.
        b.push_back(Bill{
            .name = "wo",
            .group = "/api/v1/wo/",
            .path = {"add", "edit", "delete", "confirm", "cancelconfirm", "detail"},
            .head = "workorder_h",
            .body = "workorder_b",
            .files = "",
            .numberType = "WO",
            .headFilesKey = "",
            .rowFilesKey = "",
            .header = [] { return json::object{{"description", "checks"}, {"workdate", "20240506"}}; },
            .row = [](int n) {
                return json::object{{"rownumber", n * 10}, {"execperson", json::object{{"id", kAdmin}}},
                                    {"starttime", "202405060800"}, {"endtime", "202405061700"}};
            },
            .log = {"WorkOrder.Add bodyStmt.QueryRow falied", "WorkOrder.Add tx.Commit failed"},
        });
        // Attachments only on rows, and the detail read answers an empty array rather than null
        // when no live row is stored.
        b.push_back(Bill{
            .name = "ed",
            .group = "/api/v1/ed/",
            .path = {"add", "edit", "delete", "confirm", "cancelconfirm", "detail"},
            .head = "executedoc_h",
            .body = "executedoc_b",
            .files = "executedoc_file",
            .numberType = "ED",
            .headFilesKey = "",
            .rowFilesKey = "files",
            .header = [] {
                return json::object{{"description", "checks"}, {"sourcetype", "UA"},
                                    {"starttime", "202405060800"}, {"endtime", "202405061700"},
                                    {"execperson", json::object{{"id", kAdmin}}}};
            },
            .row = [](int n) {
                return json::object{{"rownumber", n * 10}, {"exectivevalue", "1"}, {"exectivevaluedisp", "1"},
                                    {"handleperson", json::object{{"id", kAdmin}}}};
            },
            .cancelAbove1 = 11400,
            .detailReplacesBody = true,
            .log = {"ExecuteDoc.Add bodyStmt.QueryRow failed", "ExecuteDoc.Add tx.Commit failed"},
        });
        // Rowless: no body table and no detail route, and its attachments hang off the header
        // under billbid.
        b.push_back(Bill{
            .name = "dd",
            .group = "/api/v1/dd/",
            .path = {"add", "edit", "delete", "confirm", "cancelconfirm", ""},
            .head = "disposedoc",
            .body = "",
            .files = "disposedoc_file",
            .numberType = "DD",
            .headFilesKey = "disposefiles",
            .rowFilesKey = "",
            .header = [] {
                return json::object{{"description", "fixed"}, {"isfinish", 1}, {"starttime", "202405060800"},
                                    {"endtime", "202405061700"}, {"sourcetype", "ED"},
                                    {"disposeperson", json::object{{"id", kAdmin}}}};
            },
            .rowless = true,
            .log = {"DisposeDoc.Add tx.QueryRow(addsql) failed", "DisposeDoc.Add tx.Commit() failed"},
        });
        // Unnumbered, so every number and counter check is skipped for it, and an edit stores
        // posted rows free whatever status they carry.
        b.push_back(Bill{
            .name = "lq",
            .group = "/api/v1/lq/",
            .path = {"add", "edit", "delete", "confirm", "cancelconfirm", "detail"},
            .head = "lpaquota_h",
            .body = "lpaquota_b",
            .files = "",
            .numberType = "",
            .headFilesKey = "",
            .rowFilesKey = "",
            // One live quota per post and period: each quota names a post of its own.
            .header = [] {
                // Each call inserts a new post, so two quotas built in one test never share a
                // post.
                const int32_t op = std::stoi(Q("insert into operatingpost(name) values('bill post') returning id"));
                return json::object{{"description", "quota"}, {"op", json::object{{"id", op}}}, {"period", "month"}};
            },
            .row = [](int n) {
                return json::object{{"rownumber", n * 10}, {"lp", json::object{{"id", 0}}}, {"quantity", 2},
                                    {"description", "pair"}};
            },
            // An edit keeps the quota's post and period.
            .entry = [](int32_t id) {
                // Both values are read back from the stored header, so the record Detail posts
                // names the quota's own post and period.
                return json::object{
                    {"op", json::object{{"id", std::stoi(Q("select op_id from lpaquota_h where id=" + Str(id)))}}},
                    {"period", Q("select period from lpaquota_h where id=" + Str(id))}};
            },
            .editFreesRows = true,
            .log = {"LpaQuota.Add bodyStmt.QueryRow falied", "LpaQuota.Add tx.Commit failed"},
        });
        return b;
    }();
    return all;
}

// The test parameter is a bill name from Bills; every helper reads its bill through B.
class BillContract : public ::testing::TestWithParam<std::string> {
protected:
    // A linear search over the six entries; a name not in Bills throws rather than running against
    // the wrong bill.
    const Bill& B() const {
        for (const auto& b : Bills())
            if (b.name == GetParam()) return b;
        throw std::runtime_error("no bill " + GetParam());
    }
    harness::Reply Post(const std::string& route, const json::value& body, const harness::Client& as = admin) const {
        return as.Post(B().group + route, body);
    }
    // A new bill of `rows` rows, each with one attachment, and one header attachment.
    json::object New(const std::string& date, int rows = 2) const {
        // The header comes from the bill's own builder, so for the quota bill each New also stores
        // a fresh post.
        json::object o = B().header();
        o["billdate"] = date;
        if (B().HasRows()) {
            json::array body;
            for (int i = 1; i <= rows; ++i) {
                json::object w = B().row(i);
                // Each row gets its own freshly stored file, so no two rows share an attachment.
                if (!B().rowFilesKey.empty()) w[B().rowFilesKey] = json::array{Attach(StoredFile())};
                body.push_back(w);
            }
            o["body"] = body;
        }
        if (!B().headFilesKey.empty()) o[B().headFilesKey] = json::array{Attach(StoredFile())};
        return o;
    }
    // Status 0 is checked without stopping the test, and the id is read from the reply data.
    int32_t Add(const std::string& date, int rows = 2) const {
        auto r = Post(B().path.add, New(date, rows));
        EXPECT_EQ(r.status(), 0) << r.body;
        return static_cast<int32_t>(r.data().at("id").as_int64());
    }
    // col may be any SQL expression, e.g. concat_ws over several columns, and the value comes back
    // as text.
    std::string Col(const std::string& table, int32_t id, const std::string& col) const {
        return Q("select " + col + " from " + table + " where id=" + Str(id));
    }
    std::string Ts(const std::string& table, int32_t id) const {
        // The stamp is turned into JSON and unwrapped to plain text, so it can be posted back as
        // the ts field.
        return Q("select to_json(ts)#>>'{}' from " + table + " where id=" + Str(id));
    }
    // The bill as the detail read gives it (the list entry's fields: id and ts).
    // A bill without a detail route: the list entry's header as the client
    // keeps it.
    json::object Detail(int32_t id) const {
        // The minimal list entry (id and current stamp), extended by the bill's entry fields when
        // it has them.
        json::object rec{{"id", id}, {"ts", Ts(B().head, id)}};
        if (B().entry)
            for (const auto& kv : B().entry(id)) rec[kv.key()] = kv.value();
        json::object out;
        // With no detail route the record is rebuilt from the header builder plus the stored id,
        // stamp and bill date, as the client would hold it from the list.
        if (B().path.detail.empty()) {
            out = B().header();
            out["id"] = id;
            out["ts"] = rec["ts"];
            out["billdate"] = Col(B().head, id, "billdate");
        } else {
            auto r = Post(B().path.detail, rec);
            EXPECT_EQ(r.status(), 0) << r.body;
            out = r.data().as_object();
        }
        // Header attachments as stored, for the writes that carry them.
        if (!B().headFilesKey.empty()) {
            json::array hf;
            // The range expression still sees the parameter id (the bill); only inside the loop
            // does id name an attachment.
            for (const auto& id : Ids("select id from " + B().files + " where dr=0 and " + B().HeadFilesOf(id)))
                hf.push_back(Attach(0, id, Ts(B().files, id)));
            out[B().headFilesKey] = hf;
        }
        return out;
    }
    std::vector<int32_t> Ids(const std::string& sql) const { return fixture::Ids(sql); }
    // A rowless bill has no body table, so it reports no rows; live=false also returns rows marked
    // dr=1.
    std::vector<int32_t> Rows(int32_t hid, bool live = true) const {
        if (!B().HasRows()) return {};
        return Ids("select id from " + B().body + " where hid=" + Str(hid) + (live ? " and dr=0" : ""));
    }
    // Yields "0" when no serial row exists for the prefix and date, including for an unnumbered
    // bill whose prefix is empty.
    std::string Counter(const std::string& date) const {
        return Q("select coalesce(max(serialno), 0) from serialno where vouchertype='" + B().numberType +
                 "' and datestring='" + date + "'");
    }
    // Everything stored for the bill, to show that a refusal wrote nothing.
    std::string Snapshot(int32_t hid) const {
        // Header row, its rows in id order and its attachments, all as JSON text; for a bill with
        // rows, filtering by billhid takes both header and row attachments.
        return Q("select row_to_json(h)::text from " + B().head + " h where id=" + Str(hid)) +
               (B().HasRows() ? Q("select json_agg(b order by id)::text from " + B().body + " b where hid=" + Str(hid))
                              : "") +
               (B().files.empty() ? ""
                                  : Q("select json_agg(f order by id)::text from " + B().files + " f where " +
                                      (B().HasRows() ? "billhid=" + Str(hid) : B().HeadFilesOf(hid))));
    }
};

// Posts status 1 on the header and every row and extra attachments carrying ids and dr 1, to show
// add stores everything as new and free.
TEST_P(BillContract, AddStoresTheBillFreeUnderADrawnNumber) {
    const auto& b = B();
    json::object rec = New("20240101");
    rec["status"] = 1;
    if (b.HasRows())
        for (auto& w : rec["body"].as_array()) w.as_object()["status"] = 1;
    // A second header attachment posted with id 77 and dr 1.
    if (!b.headFilesKey.empty()) rec[b.headFilesKey].as_array().push_back(Attach(StoredFile(), 77, "", 1));
    if (!b.rowFilesKey.empty())
        rec["body"].as_array()[0].as_object()[b.rowFilesKey].as_array().push_back(Attach(StoredFile(), 78, "", 1));
    auto r = Post(b.path.add, rec);
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto id = static_cast<int32_t>(r.data().at("id").as_int64());
    // The first bill of the day gets serial 0001.
    if (b.Numbered()) EXPECT_EQ(r.data().at("billnumber").as_string(), b.numberType + "202401010001");
    EXPECT_EQ(r.data().at("status").as_int64(), 0);
    if (b.HasRows())
        for (const auto& w : r.data().at("body").as_array()) {
            EXPECT_EQ(w.at("id").as_int64(), 0);  // new ids stay unreported
            EXPECT_EQ(w.at("status").as_int64(), 0);
        }
    EXPECT_EQ(Col(b.head, id, "status"), "0");
    EXPECT_EQ(Col(b.head, id, "createuserid"), Str(kAdmin));
    if (b.Numbered()) EXPECT_EQ(Col(b.head, id, "billnumber"), b.numberType + "202401010001");
    const auto rows = Rows(id);
    if (b.HasRows()) {
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(Q("select string_agg(status::text, ',') from " + b.body + " where hid=" + Str(id)), "0,0");
    }
    if (!b.headFilesKey.empty()) {
        // Every posted header attachment is stored, live, whatever id or dr it carried.
        EXPECT_EQ(Q("select count(*) from " + b.files + " where dr=0 and " + b.HeadFilesOf(id)), "2");
        // The reply gives back the posted id 77 for the second header attachment, though the
        // stored count shows it was inserted as new.
        EXPECT_EQ(r.data().at(b.headFilesKey).at(1).at("id").as_int64(), 77);
    }
    if (!b.rowFilesKey.empty())  // the first row's second attachment was posted with an id and dr 1
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(Q("select count(*) from " + b.files + " where dr=0 and billhid=" + Str(id) +
                        " and billbid=" + Str(rows[i])),
                      i == 0 ? "2" : "1");
    // The next add takes the following header id and the counter moves to 2.
    EXPECT_EQ(Add("20240101"), id + 1);
    if (b.Numbered()) EXPECT_EQ(Counter("20240101"), "2");
}

TEST_P(BillContract, FailuresAfterTheDrawGiveTheNumberBack) {
    const auto& b = B();
    // No rows: refused before the draw.
    if (b.HasRows()) {
        // A null body and an empty array are both refused before any number is drawn.
        for (const json::value body : {json::value(nullptr), json::value(json::array())}) {
            json::object rec = New("20240202");
            rec["body"] = body;
            EXPECT_EQ(Post(b.path.add, rec).status(), 90906);
        }
        // The counter stays at 0, which shows no draw happened.
        EXPECT_EQ(Counter("20240202"), "0");
    }

    // A row (rowless: a header) that cannot be stored: nothing stays, the number goes back.
    Add("20240202");
    json::object bad = New("20240202", 3);
    // A 5000-character description on the third row (or on the header of a rowless bill) makes the
    // insert fail after the number is drawn.
    if (b.HasRows()) bad["body"].as_array()[2].as_object()["description"] = std::string(5000, 'x');
    else bad["description"] = std::string(5000, 'x');
    int before = Logged(b.log.addRow);
    auto r = Post(b.path.add, bad);
    EXPECT_EQ(r.status(), 90902);
    EXPECT_EQ(Logged(b.log.addRow), before + 1);
    // Add drew serial 1; the failed add drew 2 and gave it back, so the counter reads 1 again.
    if (b.Numbered()) EXPECT_EQ(Counter("20240202"), "1");
    EXPECT_EQ(Q("select count(*) from " + b.head + " where billdate='20240202'"), "1");
    // The first two rows of the failed bill are not left behind either.
    if (b.HasRows()) EXPECT_EQ(Q("select count(*) from " + b.body + " where description like 'xxx%'"), "0");

    // A commit that fails (a deferred check refuses it): 90902, the number goes back.
    Q("create function bill_refuse() returns trigger language plpgsql as $$ begin "
      "raise exception 'refused at commit'; end $$");
    // Deferred, the trigger lets the insert through and fires only at commit, so the failure comes
    // after every statement has run.
    Q("create constraint trigger bill_refuse after insert on " + b.head +
      " deferrable initially deferred for each row when (new.description = 'refuse at commit') "
      "execute function bill_refuse()");
    json::object late = New("20240202");
    late["description"] = "refuse at commit";
    before = Logged(b.log.addCommit);
    r = Post(b.path.add, late);
    // Dropped straight after the post, before any check, so no later write or test meets the
    // trigger.
    Q("drop trigger bill_refuse on " + b.head);
    Q("drop function bill_refuse()");
    EXPECT_EQ(r.status(), 90902);
    EXPECT_EQ(Logged(b.log.addCommit), before + 1);
    EXPECT_EQ(Q("select count(*) from " + b.head + " where description='refuse at commit'"), "0");
    // Unnumbered bills stop here; what follows checks the give-back of the number.
    if (!b.Numbered()) return;
    EXPECT_EQ(Counter("20240202"), "1");
    // The next bill gets the number back.
    r = Post(b.path.add, New("20240202"));
    // Serial 2 was drawn and given back twice, so the next bill of that date takes it.
    EXPECT_EQ(r.data().at("billnumber").as_string(), b.numberType + "202402020002");
}

TEST_P(BillContract, EditFollowsTheRulesAndTheStamps) {
    const auto& b = B();
    // A second bill of the same date, used as the source of rows and attachments that do not
    // belong to id.
    const int32_t id = Add("20240303"), foreign = Add("20240303");
    const std::string before = Snapshot(id);
    json::object d = Detail(id);

    // Each refusal must answer its status and leave every stored record of the bill as in before.
    auto refused = [&](json::object rec, int64_t want, const std::string& what, const harness::Client& as = admin) {
        auto r = Post(b.path.edit, rec, as);
        EXPECT_EQ(r.status(), want) << what << " " << r.body;
        EXPECT_EQ(Snapshot(id), before) << what;
    };
    json::object rec = d;
    if (b.HasRows()) {
        rec["body"] = json::array();
        refused(rec, 90906, "no rows");
    }
    rec = d;
    // The other client is refused even when the record names it as creator.
    rec["createuser"] = json::object{{"id", otherId}};
    refused(rec, 90908, "not the creator, whatever the body names", other);
    rec = d;
    rec["ts"] = "2001-01-01T00:00:00Z";
    refused(rec, 10001, "stale header");
    if (b.HasRows()) {
    rec = d;
    rec["body"].as_array()[1].as_object()["ts"] = "2001-01-01T00:00:00Z";
    refused(rec, 10001, "stale row");
    // Bills whose edit stores every posted row free are not refused for a row's status.
    if (!b.editFreesRows) {
        rec = d;
        rec["body"].as_array()[1].as_object()["status"] = 1;
        refused(rec, 90907, "row not free");
        rec = d;
        json::object late = b.row(9);
        late["status"] = 1;
        rec["body"].as_array().push_back(late);
        // The new row comes last, so the edit has already written the stored rows when it fails;
        // the unchanged snapshot shows those writes roll back.
        refused(rec, 90907, "a new row not free: the stored rows' updates before it roll back");
    }
    rec = d;
    rec["body"].as_array().push_back(Detail(foreign)["body"].as_array()[0]);
    refused(rec, 10001, "a row of another bill");
    // Whatever that row's status: the row of a confirmed bill, posted as read.
    ASSERT_EQ(Post(b.path.confirm, Detail(foreign)).status(), 0);
    rec = d;
    rec["body"].as_array().push_back(Detail(foreign)["body"].as_array()[0]);
    refused(rec, 10001, "a row of another, confirmed bill");
    }
    if (!b.rowFilesKey.empty()) {
        rec = d;
        auto theirs = Detail(foreign)["body"].as_array()[0].at(b.rowFilesKey).as_array()[0].as_object();
        rec["body"].as_array()[0].as_object()[b.rowFilesKey] = json::array{theirs};
        refused(rec, 10001, "an attachment of another bill");
        rec = d;
        rec["body"].as_array()[0].as_object()[b.rowFilesKey].as_array()[0].as_object()["ts"] = "2001-01-01T00:00:00Z";
        refused(rec, 10001, "stale attachment");
    }
    if (!b.headFilesKey.empty()) {
        rec = d;
        rec[b.headFilesKey] = Detail(foreign)[b.headFilesKey];
        refused(rec, 10001, "a header attachment of another bill");
    }

    // The edit writes neither the posted status nor the posted creator.
    rec = d;
    rec["description"] = "edited";
    rec["status"] = 1;
    rec["createuser"] = json::object{{"id", otherId}};
    if (b.HasRows()) {
    // Reconciled: a row removed, one left out, one new (live whatever dr it carries).
    const auto rows = Rows(id);
    json::array body;
    // Posting a stored row with dr 1 removes it; the second stored row is not posted and must stay
    // as it was.
    json::object gone = d["body"].as_array()[0].as_object();
    gone["dr"] = 1;
    body.push_back(gone);
    // A new row posted with dr 1 is still stored live.
    json::object added = b.row(5);
    added["dr"] = 1;
    body.push_back(added);
    rec["body"] = body;
    auto r = Post(b.path.edit, rec);
    ASSERT_EQ(r.status(), 0) << r.body;
    // Description is written, but status stays 0 and the creator stays admin whatever was posted;
    // modifyuserid records admin.
    EXPECT_EQ(Col(b.head, id, "concat_ws(',', description, status, createuserid, modifyuserid)"),
              "edited,0," + Str(kAdmin) + "," + Str(kAdmin));
    EXPECT_EQ(Col(b.body, rows[0], "dr"), "1");
    EXPECT_EQ(Col(b.body, rows[1], "dr"), "0");  // left out, unchanged
    const auto now = Rows(id);
    // The two live rows are the one left out and the new one.
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(Col(b.body, now[1], "createuserid"), Str(kAdmin));
    EXPECT_EQ(Col(b.body, now[1], "status"), "0");
    } else {
        ASSERT_EQ(Post(b.path.edit, rec).status(), 0);
        EXPECT_EQ(Col(b.head, id, "concat_ws(',', description, status, createuserid, modifyuserid)"),
                  "edited,0," + Str(kAdmin) + "," + Str(kAdmin));
    }

    // A confirmed bill is not edited.
    d = Detail(id);
    // Confirmed through its fresh detail; a second detail carries the new stamp, so the refusal of
    // the edit is not caused by a stale stamp.
    ASSERT_EQ(Post(b.path.confirm, d).status(), 0);
    d = Detail(id);
    const std::string confirmed = Snapshot(id);
    EXPECT_EQ(Post(b.path.edit, d).status(), 10001);
    EXPECT_EQ(Snapshot(id), confirmed);
}

TEST_P(BillContract, DeleteActsOnTheStoredRowsOnly) {
    const auto& b = B();
    // Three rows, so the reply of the delete can be told apart from the single posted foreign row.
    const int32_t id = Add("20240404", 3), foreign = Add("20240404");
    json::object d = Detail(id);
    const std::string before = Snapshot(id);
    // The other client is refused, then a stale stamp is refused, and neither writes anything.
    EXPECT_EQ(Post(b.path.del, d, other).status(), 90908);
    d["ts"] = "2001-01-01T00:00:00Z";
    EXPECT_EQ(Post(b.path.del, d).status(), 10001);
    EXPECT_EQ(Snapshot(id), before);

    // The posted rows play no part: a row of another bill is not touched,
    // every stored live row goes exactly once.
    const std::string foreignBefore = Snapshot(foreign);
    // Only id, ts and one row of the other bill are posted; the delete must work from what is
    // stored.
    json::object rec{{"id", id}, {"ts", Ts(b.head, id)}};
    if (b.HasRows()) rec["body"] = json::array{Detail(foreign)["body"].as_array()[0]};
    auto r = Post(b.path.del, rec);
    ASSERT_EQ(r.status(), 0) << r.body;
    // The reply lists the three stored rows, not the posted foreign one.
    if (b.HasRows()) EXPECT_EQ(r.data().at("body").as_array().size(), 3u);
    EXPECT_EQ(Col(b.head, id, "concat_ws(',', dr, modifyuserid)"), "1," + Str(kAdmin));
    EXPECT_TRUE(Rows(id).empty());
    EXPECT_EQ(Snapshot(foreign), foreignBefore);
    if (!b.rowFilesKey.empty())
        EXPECT_EQ(Q("select count(*) from " + b.files + " where dr=0 and billbid>0 and billhid=" + Str(id)), "0");
    // Only the stored header attachment remains live, since this request carried no header
    // attachments.
    if (!b.headFilesKey.empty())  // not posted: stays
        EXPECT_EQ(Q("select count(*) from " + b.files + " where dr=0 and " + b.HeadFilesOf(id)), "1");
    // Gone: the bill read answers 10002; a bill without rows has no detail
    // read, and its guarded update matches nothing.
    for (const auto& p : {b.path.del, b.path.confirm, b.path.cancel})
        EXPECT_EQ(Post(p, rec).status(), b.HasRows() ? 10002 : 10001) << p;
    if (!b.path.detail.empty()) EXPECT_EQ(Post(b.path.detail, rec).status(), 10002);

    // Posted header attachments go with it.
    d = Detail(foreign);
    ASSERT_EQ(Post(b.path.del, d).status(), 0);
    if (!b.headFilesKey.empty())
        EXPECT_EQ(Q("select count(*) from " + b.files + " where dr=0 and " + b.HeadFilesOf(foreign)), "0");

    // Confirmed: 90907 whatever status the request carries.
    const int32_t c = Add("20240404");
    ASSERT_EQ(Post(b.path.confirm, Detail(c)).status(), 0);
    d = Detail(c);
    // The request claims status 0, but the stored confirmed status decides.
    d["status"] = 0;
    EXPECT_EQ(Post(b.path.del, d).status(), 90907);
    EXPECT_EQ(Col(b.head, c, "dr"), "0");
}

TEST_P(BillContract, ConfirmByAnyoneCancelByTheConfirmer) {
    const auto& b = B();
    const int32_t id = Add("20240505"), foreign = Add("20240505");
    const std::string foreignBefore = Snapshot(foreign);
    // The posted rows play no part: a row of another bill is not touched.
    auto withForeign = [&](json::object rec) {
        if (b.HasRows()) rec["body"].as_array().push_back(Detail(foreign)["body"].as_array()[0]);
        return rec;
    };
    json::object d = Detail(id);
    d["ts"] = "2001-01-01T00:00:00Z";
    // Anyone may confirm, but a stale stamp is still refused.
    EXPECT_EQ(Post(b.path.confirm, d, other).status(), 10001);
    auto r = Post(b.path.confirm, withForeign(Detail(id)), other);
    ASSERT_EQ(r.status(), 0) << r.body;
    if (b.HasRows()) EXPECT_EQ(r.data().at("body").as_array().size(), 2u);  // the stored rows
    EXPECT_EQ(Snapshot(foreign), foreignBefore);
    EXPECT_EQ(Col(b.head, id, "status"), "1");
    // The confirming client is recorded on the header and, below, on every row.
    EXPECT_EQ(Col(b.head, id, "confirmuserid"), Str(otherId));
    if (b.HasRows())
        EXPECT_EQ(Q("select string_agg(status::text || '/' || confirmuserid, ',') from " + b.body +
                    " where hid=" + Str(id)),
                  "1/" + Str(otherId) + ",1/" + Str(otherId));
    // A confirmed bill cannot be confirmed again.
    EXPECT_EQ(Post(b.path.confirm, Detail(id)).status(), 90907);

    // Kept to show cancel leaves the confirm time alone.
    const std::string confirmedAt = Col(b.head, id, "confirm_time");
    const std::string before = Snapshot(id);
    // Admin created the bill but did not confirm it, so its cancel is refused.
    EXPECT_EQ(Post(b.path.cancel, Detail(id)).status(), 90910);
    d = Detail(id);
    d["ts"] = "2001-01-01T00:00:00Z";
    EXPECT_EQ(Post(b.path.cancel, d, other).status(), 10001);
    EXPECT_EQ(Snapshot(id), before);
    ASSERT_EQ(Post(b.path.cancel, withForeign(Detail(id)), other).status(), 0);
    EXPECT_EQ(Snapshot(foreign), foreignBefore);
    EXPECT_EQ(Col(b.head, id, "status"), "0");
    // The confirmer id is reset to 0 while confirm_time keeps its old value.
    EXPECT_EQ(Col(b.head, id, "confirmuserid"), "0");
    EXPECT_EQ(Col(b.head, id, "confirm_time"), confirmedAt);
    if (b.HasRows())
        EXPECT_EQ(Q("select string_agg(status::text || '/' || confirmuserid, ',') from " + b.body +
                    " where hid=" + Str(id)),
                  "0/0,0/0");
    // Cancelling an unconfirmed bill is refused.
    EXPECT_EQ(Post(b.path.cancel, Detail(id), other).status(), 90909);
    if (!b.HasRows()) return;

    // A free row under a confirmed header: nothing written.
    ASSERT_EQ(Post(b.path.confirm, Detail(id)).status(), 0);
    const auto rows = Rows(id);
    // One row is set free directly in the database, behind the bill's back.
    Q("update " + b.body + " set status=0 where id=" + Str(rows[1]));
    const std::string mixed = Snapshot(id);
    EXPECT_EQ(Post(b.path.cancel, Detail(id)).status(), 90909);
    EXPECT_EQ(Snapshot(id), mixed);
    if (b.cancelAbove1 != 0) {
        // A row past confirmed refuses the cancel with the bill's own status and leaves the header
        // confirmed.
        Q("update " + b.body + " set status=2 where id=" + Str(rows[1]));
        EXPECT_EQ(Post(b.path.cancel, Detail(id)).status(), b.cancelAbove1);
        EXPECT_EQ(Col(b.head, id, "status"), "1");
    }

    // A stored row confirmed on its own is not free: the whole confirm is undone.
    const int32_t moved = Add("20240505");
    // One row of a fresh bill is confirmed directly, so the bill's confirm meets a row that is not
    // free.
    Q("update " + b.body + " set status=1 where id=" + Str(Rows(moved)[1]));
    const std::string free = Snapshot(moved);
    EXPECT_EQ(Post(b.path.confirm, Detail(moved)).status(), 90907);
    EXPECT_EQ(Snapshot(moved), free);

    // Rows all removed by an edit: the bill is confirmed as a header alone.
    const int32_t bare = Add("20240505", 1);
    json::object form = Detail(bare);
    form["body"].as_array()[0].as_object()["dr"] = 1;
    ASSERT_EQ(Post(b.path.edit, form).status(), 0);
    r = Post(b.path.confirm, Detail(bare));
    EXPECT_EQ(r.status(), 0) << r.body;
    // The reply's body may be null or an empty array; either counts as no rows.
    EXPECT_TRUE(r.data().at("body").is_null() || r.data().at("body") == json::array()) << r.body;
    EXPECT_EQ(Col(b.head, bare, "status"), "1");
}

TEST_P(BillContract, DetailAppendsTheStoredLiveRows) {
    const auto& b = B();
    if (b.path.detail.empty()) GTEST_SKIP() << "no detail read";
    const int32_t id = Add("20240606", 3);
    const auto rows = Rows(id);
    // Setting the third row's number to 1 puts it before the first row's 10 in row-number order.
    Q("update " + b.body + " set rownumber=1 where id=" + Str(rows[2]));
    // The second row is removed and must not be read.
    Q("update " + b.body + " set dr=1 where id=" + Str(rows[1]));
    // The description is posted but never stored, so seeing it in the reply shows the header comes
    // back as posted.
    json::object posted{{"id", id}, {"description", "as posted"}};
    auto r = Post(b.path.detail, posted);
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().at("description").as_string(), "as posted");  // the header is not read again
    const auto& body = r.data().at("body").as_array();
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body[0].at("id").as_int64(), rows[2]);  // row-number order
    EXPECT_EQ(body[1].at("id").as_int64(), rows[0]);
    // The row's creator is expanded to its stored user, whose code is "admin".
    EXPECT_EQ(body[0].at("createuser").at("code").as_string(), "admin");
    if (!b.rowFilesKey.empty()) {
        EXPECT_EQ(body[0].at(b.rowFilesKey).as_array().size(), 1u);
        EXPECT_FALSE(body[0].at(b.rowFilesKey).at(0).at("file").at("fileurl").as_string().empty());
        // Removing the first listed row's attachment empties its list instead of dropping the key.
        Q("update " + b.files + " set dr=1 where billbid=" + Str(rows[2]));
        EXPECT_EQ(Post(b.path.detail, posted).data().at("body").at(0).at(b.rowFilesKey), json::array());
    }

    // No live rows: body as posted (or none); not live: 10002 and the record as posted.
    Q("update " + b.body + " set dr=1 where hid=" + Str(id));
    r = Post(b.path.detail, posted);
    EXPECT_EQ(r.status(), 0);
    if (b.detailReplacesBody) EXPECT_EQ(r.data().at("body"), json::array());
    else EXPECT_TRUE(r.data().at("body").is_null());
    // Now the header too is removed; the reply still carries the posted record.
    Q("update " + b.head + " set dr=1 where id=" + Str(id));
    r = Post(b.path.detail, posted);
    EXPECT_EQ(r.status(), 10002);
    EXPECT_EQ(r.data().at("description").as_string(), "as posted");
}

// Each instance is named by its bill, e.g.
// Bills/BillContract.AddStoresTheBillFreeUnderADrawnNumber/tr.
INSTANTIATE_TEST_SUITE_P(Bills, BillContract, ::testing::Values("tr", "ld", "wo", "ed", "dd", "lq"),
                         [](const auto& info) { return info.param; });

// A chained step runs on the bill's own transaction: its failure undoes the
// bill's writes and gives the number back; its success commits with them.
TEST(BillChain, AStepSharesTheBillsTransaction) {
    // Builds a writer for WriteNumberedBill that inserts a header marked by mark and then runs a
    // chained step on the same transaction, which inserts a row and answers stepStatus.
    auto writes = [](pub::ResStatus stepStatus, const std::string& mark) {
        return [=](pqxx::transaction_base& tx, const char*& step, std::string& err) -> pub::ResStatus {
            // The message for the header insert, set before the statement runs.
            step = "chain test insert failed";
            tx.exec_params("insert into trainrecord_h(billnumber, billdate, description) values('chain', '20240808', $1)",
                           mark);
            // The step gets the writer's transaction, so its row and the header commit or roll
            // back together.
            pg::BillStep chained = [&](pqxx::transaction_base& t, std::string& e) -> pub::ResStatus {
                // The row links to hid 0 and is found later only by its description.
                t.exec_params("insert into trainrecord_b(hid, description) values(0, $1)", mark);
                if (stepStatus != pub::StatusOK) e = "the step refused";
                return stepStatus;
            };
            return chained(tx, err);
        };
    };
    std::string number, err;
    // The step's status comes back as the whole write's status.
    EXPECT_EQ(pg::WriteNumberedBill("TR", "20240808", number, "chain begin", "chain commit",
                                    writes(pub::StatusWOOtherEdit, "refused"), err),
              pub::StatusWOOtherEdit);
    EXPECT_TRUE(number.empty());
    EXPECT_EQ(Q("select count(*) from trainrecord_h where description='refused'"), "0");
    EXPECT_EQ(Q("select count(*) from trainrecord_b where description='refused'"), "0");
    // The counter row for TR and that date reads 0: the drawn serial was given back.
    EXPECT_EQ(Q("select serialno from serialno where vouchertype='TR' and datestring='20240808'"), "0");

    ASSERT_EQ(pg::WriteNumberedBill("TR", "20240808", number, "chain begin", "chain commit",
                                    writes(pub::StatusOK, "chained"), err),
              pub::StatusOK);
    // Once the step succeeds, the first serial of that date goes out and both rows are stored.
    EXPECT_EQ(number, "TR202408080001");
    EXPECT_EQ(Q("select count(*) from trainrecord_h where description='chained'"), "1");
    EXPECT_EQ(Q("select count(*) from trainrecord_b where description='chained'"), "1");
}

// ---- what each bill does differently ---------------------------------------------

// Linked ids are checked when written: 0 or a stored record, each refused
// with its reader's status, and the number given back.
TEST(TrainRecordLinks, EachLinkIsZeroOrAStoredRecord) {
    // The least train record: a date and one row with a stored student.
    auto base = [] {
        return json::object{{"billdate", "20240707"},
                            {"body", json::array{json::object{{"rownumber", 10}, {"student", json::object{{"id", kAdmin}}}}}}};
    };
    struct Case {
        std::string what;
        std::function<void(json::object&)> set;
        int64_t status;
    };
    // Each case sets one link to the id 987654, which no record holds, and expects that reader's
    // status.
    const std::vector<Case> cases = {
        {"department", [](json::object& o) { o["department"] = json::object{{"id", 987654}}; }, 10405},
        {"lecturer", [](json::object& o) { o["lecturer"] = json::object{{"id", 987654}}; }, 10100},
        {"course", [](json::object& o) { o["tc"] = json::object{{"id", 987654}}; }, 90902},
        {"student",
         [](json::object& o) { o["body"].as_array()[0].as_object()["student"] = json::object{{"id", 987654}}; },
         10100},
    };
    for (const auto& c : cases) {
        json::object rec = base();
        c.set(rec);
        EXPECT_EQ(admin.Post("/api/v1/tr/add", rec).status(), c.status) << c.what;
    }
    // None of the refused adds left a header or a drawn serial.
    EXPECT_EQ(Q("select count(*) from trainrecord_h where billdate='20240707'"), "0");
    EXPECT_EQ(Q("select coalesce(max(serialno), 0) from serialno where vouchertype='TR' and datestring='20240707'"),
              "0");
    // A deleted user still counts as stored; 0 is none.
    Q("update sysuser set dr=1 where id=" + Str(otherId));
    json::object rec = base();
    rec["lecturer"] = json::object{{"id", otherId}};
    rec["department"] = json::object{{"id", 0}};
    EXPECT_EQ(admin.Post("/api/v1/tr/add", rec).status(), 0);
    Q("update sysuser set dr=0 where id=" + Str(otherId));

    // The detail read stops at a student with no user row at all.
    const std::string hid = Q("select id from trainrecord_h where billdate='20240707'");
    // The row is pointed straight in the database at an id with no user row.
    Q("update trainrecord_b set student_id=987654 where hid=" + hid);
    auto r = admin.Post("/api/v1/tr/detail", json::object{{"id", std::stoi(hid)}});
    EXPECT_EQ(r.status(), 10100);
}

}  // namespace
