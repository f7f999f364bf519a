// Disposal docs beyond the bill contract (bill_test.cpp): the source
// execute-doc row each write moves, the whole chain from work order to
// disposal and back, the linked ids, and the list with its two attachment
// lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "setting/setting.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// The admin, a second signed-in user and the site links, set up once.
const auto* const kEnv = fixture::OnGround({.db = "qv_dd", .other = "ddother", .site = true});

// std::stoi throws on an empty or non-numeric answer, so a query that finds no row stops the test
// with an exception rather than yielding 0.
int32_t Int(const std::string& s) { return std::stoi(s); }
// Reads data.id from a reply; a refused add still carries data with id 0, so this gives 0 there
// rather than throwing.
int32_t Id(const harness::Reply& r) { return static_cast<int32_t>(r.data().at("id").as_int64()); }

// Inserts a filelist row and returns its id; the function-level counter lives for the whole
// process, so each call gets its own stored file name across every test in this file.
int32_t StoredFile() {
    static int n = 0;
    ++n;
    return Int(Q("insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate) values('" +
                 std::string(64, 'd') + "', 'dd" + Str(n) + ".txt', 'a.txt', '.txt', now()) returning id"));
}

// A new attachment as a client posts it: id 0 means not yet stored, and only the file id is named.
json::object Attach(int32_t fileid) { return json::object{{"id", 0}, {"file", json::object{{"fileid", fileid}}}}; }

// to_json(ts) followed by #>> '{}' gives the stamp as bare JSON text with its quotes removed, the
// same form a client posts back as "ts".
std::string Ts(const std::string& table, int32_t id) {
    return Q("select to_json(ts)#>>'{}' from " + table + " where id=" + Str(id));
}
// The id-and-stamp pair that confirm, cancelconfirm, delete and the execute-doc and work-order
// routes accept; the stamp is read fresh, so only the server's own state checks can refuse it.
json::object Listed(const std::string& table, int32_t id) { return json::object{{"id", id}, {"ts", Ts(table, id)}}; }

// An execute doc of `rows` problem rows needing handling (one photo each),
// stored as the writes leave it, confirmed or free.
int32_t ProblemDoc(const std::string& day, int rows, bool confirmed) {
    // The counter makes each header's bill number unique (EDP1, EDP2, ...) across every call in
    // the process.
    static int n = 0;
    ++n;
    // The header and every row share one status: 1 when confirmed, 0 when free. The confirmer is
    // kAdmin only when confirmed, otherwise 0.
    const int st = confirmed ? 1 : 0;
    // The header is filed under the site's department and scene item, with source type UA, and
    // returns its new id.
    const int32_t hid = Int(Q("insert into executedoc_h(billnumber, billdate, dept_id, status, sourcetype, si_id, ep_id, "
                              "createuserid, confirmuserid) values('EDP" + Str(n) + "', '" + day + "', " +
                              Str(links.dept) + ", " + Str(st) + ", 'UA', " + Str(links.si) + ", " + Str(kAdmin) +
                              ", " + Str(kAdmin) + ", " + Str(confirmed ? kAdmin : 0) + ") returning id"));
    // Row numbers step by ten (10, 20, ...). iserr=1 and ishandle=1 with a handler, a handling
    // window and a risk level make each row a problem that the refer list can offer.
    for (int i = 1; i <= rows; ++i) {
        const int32_t bid = Int(Q("insert into executedoc_b(hid, rownumber, eid_id, exectivevalue, exectivevaluedisp, "
                                  "description, iserr, ishandle, hp_id, handlestarttime, handleendtime, status, "
                                  "risklevel_id, createuserid) values(" + Str(hid) + ", " + Str(i * 10) + ", " +
                                  Str(links.eid) + ", '9', 'nine', 'leaks', 1, 1, " + Str(kAdmin) +
                                  ", '202506010800', '202506011700', " + Str(st) + ", " + Str(links.rl) + ", " +
                                  Str(kAdmin) + ") returning id"));
        // One photo per row, linked to both the row and the header; these rows become the refer
        // row's edfiles and the list's problemfiles.
        Q("insert into executedoc_file(billbid, billhid, fileid, createuserid) values(" + Str(bid) + ", " + Str(hid) +
          ", " + Str(StoredFile()) + ", " + Str(kAdmin) + ")");
    }
    // Only the header id is returned; callers reach the rows through EDRows.
    return hid;
}

// The execute-doc rows a disposal doc can be made from, by bill date.
json::array Refer(const std::string& day) {
    // Filters on the header's bill date through the h alias; the trailing space is part of the
    // filter text as posted.
    auto r = admin.Post("/api/v1/ed/refer", json::object{{"querystring", "h.billdate = '" + day + "' "}});
    // 90904 is the status the list routes give when no row matches; it is turned into an empty
    // array so that callers' loops simply find nothing.
    if (r.status() == 90904) return {};
    // Any other status fails the test, but the data is still read so that the caller can go on.
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.data().as_array();
}
// Gives the refer row with this id. When the row is absent, the failure is recorded and an empty
// object is returned, and the callers' later at() calls on it throw.
json::object ReferRow(const std::string& day, int32_t rowId) {
    for (const auto& w : Refer(day))
        if (w.at("id").as_int64() == rowId) return w.as_object();
    ADD_FAILURE() << "row " << rowId << " not in the refer list";
    return {};
}
// True while the execute-doc row is still offered for a new disposal doc; a row taken by a doc
// drops out until that doc is deleted.
bool InRefer(const std::string& day, int32_t rowId) {
    for (const auto& w : Refer(day))
        if (w.at("id").as_int64() == rowId) return true;
    return false;
}

// A new disposal doc as the web client makes it from a refer row.
json::object FromRefer(const json::object& w, const std::string& billdate) {
    // Copies the refer row's scene item, item, value, executor and risk level. Its description
    // becomes eddescription, its handling window becomes start and end, and its bill number,
    // header, row number, id and stamp become the source fields. The server checks sourcerowts
    // against the row, which is how the stale case below is refused. Each call attaches one newly
    // stored file of its own.
    return json::object{{"billdate", billdate},
                        {"sceneitem", w.at("sceneitem")},
                        {"eid", w.at("eid")},
                        {"exectivevalue", w.at("exectivevalue")},
                        {"exectivevaluedisp", w.at("exectivevaluedisp")},
                        {"execperson", w.at("execperson")},
                        {"risklevel", w.at("risklevel")},
                        {"eddescription", w.at("description")},
                        {"department", json::object{{"id", links.dept}}},
                        {"disposeperson", json::object{{"id", kAdmin}}},
                        {"isfinish", 1},
                        {"starttime", w.at("handlestarttime")},
                        {"endtime", w.at("handleendtime")},
                        {"description", ""},
                        {"status", 0},
                        {"sourcetype", "ED"},
                        {"sourcebillnumber", w.at("billnumber")},
                        {"sourcehid", w.at("hid")},
                        {"sourcerownumber", w.at("rownumber")},
                        {"sourcebid", w.at("id")},
                        {"sourcerowts", w.at("ts")},
                        {"problemfiles", w.at("edfiles")},
                        {"disposefiles", json::array{Attach(StoredFile())}}};
}

// status/isfinish/dd_id/ddnumber of an execute-doc row.
std::string EDRow(int32_t id) {
    // For example, a taken row reads "2/1/<doc id>/<doc number>", and a row given back reads
    // "1/0/0/" with an empty number after the last slash.
    return Q("select status || '/' || isfinish || '/' || dd_id || '/' || ddnumber from executedoc_b where id=" +
             Str(id));
}
// The live row ids of one execute-doc header.
std::vector<int32_t> EDRows(int32_t hid) { return Ids("select id from executedoc_b where dr=0 and hid=" + Str(hid)); }
// The highest DD serial used for that bill date, or 0 when none was used; an unchanged value after
// a refusal shows that the number was given back.
std::string Counter(const std::string& date) {
    return Q("select coalesce(max(serialno), 0) from serialno where vouchertype='DD' and datestring='" + date + "'");
}

class DisposeDocs : public ::testing::Test {
protected:
    // Runs before each test and sets MaxRecord to 1000 on the process-wide config the service
    // reads.
    void SetUp() override { setting::Conf.PqConfig->MaxRecord = 1000; }
    // Posts to a disposal-doc route as the admin unless another client is given; the other client
    // is how the creator and confirmer rules are exercised.
    harness::Reply Post(const std::string& route, const json::value& body, const harness::Client& as = admin) const {
        return as.Post("/api/v1/dd/" + route, body);
    }
};

TEST_F(DisposeDocs, AddTakesTheSourceRowOnce) {
    const std::string day = "20250601";
    const int32_t ed = ProblemDoc(day, 2, true);
    const auto rows = EDRows(ed);
    const json::object first = ReferRow(day, rows[0]);

    // This is the first add for its bill date, so it takes serial 1.
    auto r = Post("add", FromRefer(first, "20250610"));
    ASSERT_EQ(r.status(), 0) << r.body;
    const int32_t dd = Id(r);
    // The number is DD, then the bill date, then a four-digit serial.
    EXPECT_EQ(r.data().at("billnumber").as_string(), "DD202506100001");
    // Taking the row sets its status to 2 and isfinish to 1, and stores the doc's id and number on
    // it.
    EXPECT_EQ(EDRow(rows[0]), "2/1/" + Str(dd) + "/DD202506100001");
    EXPECT_FALSE(InRefer(day, rows[0]));
    // The doc starts free (0) and keeps the source header, the row id, row number 10 and the
    // copied fields; eddescription holds the problem's description "leaks".
    EXPECT_EQ(Q("select status || '/' || source_bid || '/' || source_hid || '/' || sourcerownumber || '/' || "
                "sourcebillnumber || '/' || eddescription || '/' || si_id || '/' || eid_id || '/' || risklevel_id "
                "from disposedoc where id=" + Str(dd)),
              "0/" + Str(rows[0]) + "/" + Str(ed) + "/10/" + std::string(first.at("billnumber").as_string()) + "/leaks/" +
                  Str(links.si) + "/" + Str(links.eid) + "/" + Str(links.rl));
    // Its own attachment by billbid; the problem's photos are not copied.
    EXPECT_EQ(Q("select count(*) from disposedoc_file where dr=0 and billhid=0 and billbid=" + Str(dd)), "1");

    // Each refused with 11300: nothing stored, the number given back.
    const int32_t freeDoc = ProblemDoc(day, 1, false);
    // Same row and fields, but a stamp that no stored row has.
    json::object stale = FromRefer(ReferRow(day, rows[1]), "20250610");
    stale["sourcerowts"] = "2001-01-01T00:00:00Z";
    // A fresh stamp on a row of an unconfirmed doc, so that the doc's state is the only thing
    // wrong.
    json::object unconfirmed = FromRefer(ReferRow(day, rows[1]), "20250610");
    unconfirmed["sourcebid"] = EDRows(freeDoc)[0];
    unconfirmed["sourcehid"] = freeDoc;
    unconfirmed["sourcerowts"] = Ts("executedoc_b", EDRows(freeDoc)[0]);
    json::object taken = FromRefer(first, "20250610");
    taken["sourcerowts"] = Ts("executedoc_b", rows[0]);  // fresh, but the row is under disposal now
    // A snapshot of the three source rows, compared after the refusals to show that none of them
    // moved.
    const std::string before = EDRow(rows[1]) + EDRow(EDRows(freeDoc)[0]) + EDRow(rows[0]);
    // Each refused add logs this line once, hence the +3 below.
    const int logged = Logged("ExecuteDocRow.Dispose row OtherEdit");
    for (const auto& [what, rec] : {std::pair{"stale row stamp", stale}, std::pair{"unconfirmed doc", unconfirmed},
                                    std::pair{"row already taken", taken}}) {
        auto refused = Post("add", rec);
        EXPECT_EQ(refused.status(), 11300) << what << " " << refused.body;
        // A refused add still answers with data whose id is 0.
        EXPECT_EQ(refused.data().at("id").as_int64(), 0) << what;
    }
    EXPECT_EQ(Logged("ExecuteDocRow.Dispose row OtherEdit"), logged + 3);
    EXPECT_EQ(EDRow(rows[1]) + EDRow(EDRows(freeDoc)[0]) + EDRow(rows[0]), before);
    // Only the first add on that date was stored.
    EXPECT_EQ(Q("select count(*) from disposedoc where billdate='20250610'"), "1");
    // Every attachment row belongs to a stored doc, so the refusals left no orphaned files.
    EXPECT_EQ(Q("select count(*) from disposedoc_file"), Q("select count(*) from disposedoc_file where billbid in "
                                                           "(select id from disposedoc)"));
    // The refusals consumed no serial, so the next add takes 0002.
    EXPECT_EQ(Counter("20250610"), "1");
    r = Post("add", FromRefer(ReferRow(day, rows[1]), "20250610"));
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().at("billnumber").as_string(), "DD202506100002");
}

TEST_F(DisposeDocs, ConfirmCancelAndDeleteMoveTheSourceRow) {
    const std::string day = "20250602";
    const int32_t ed = ProblemDoc(day, 2, true);
    const auto rows = EDRows(ed);
    // The first doc for its date, so its number ends in 0001, as `number` spells out.
    const int32_t dd = Id(Post("add", FromRefer(ReferRow(day, rows[0]), "20250612")));
    const std::string number = "/DD202506120001";

    // Confirmed by anyone: the row completed; the execute doc cannot be unconfirmed.
    ASSERT_EQ(Post("confirm", Listed("disposedoc", dd), other).status(), 0);
    // The confirmer is recorded as the other user, not the creator.
    EXPECT_EQ(Q("select status || '/' || confirmuserid from disposedoc where id=" + Str(dd)), "1/" + Str(otherId));
    // Confirming completes the source row (status 3).
    EXPECT_EQ(EDRow(rows[0]), "3/1/" + Str(dd) + number);
    // 11400: the execute doc stays confirmed while one of its rows is held by a disposal doc.
    EXPECT_EQ(admin.Post("/api/v1/ed/cancelconfirm", Listed("executedoc_h", ed)).status(), 11400);
    EXPECT_EQ(Q("select status from executedoc_h where id=" + Str(ed)), "1");
    // 90907: a confirmed doc cannot be deleted.
    EXPECT_EQ(Post("delete", Listed("disposedoc", dd)).status(), 90907);
    // Even with a fresh stamp, an edit of the confirmed doc is refused with 10001.
    EXPECT_EQ(Post("edit", Listed("disposedoc", dd)).status(), 10001);

    // Cancelled by the confirmer only: the row back under disposal.
    EXPECT_EQ(Post("cancelconfirm", Listed("disposedoc", dd)).status(), 90910);
    // The refused cancel left the row completed.
    EXPECT_EQ(EDRow(rows[0]), "3/1/" + Str(dd) + number);
    ASSERT_EQ(Post("cancelconfirm", Listed("disposedoc", dd), other).status(), 0);
    // The cancel puts the row back to 2, under disposal, while the doc keeps its id and number.
    EXPECT_EQ(EDRow(rows[0]), "2/1/" + Str(dd) + number);
    // 90909: the doc is no longer confirmed.
    EXPECT_EQ(Post("cancelconfirm", Listed("disposedoc", dd), other).status(), 90909);

    // A source row no longer where the step expects it: the doc stays free.
    Q("update executedoc_b set status=1 where id=" + Str(rows[0]));
    // With the row at 1 rather than 2, confirm is refused with 11300.
    EXPECT_EQ(Post("confirm", Listed("disposedoc", dd)).status(), 11300);
    // Neither status nor confirmer was written, so the doc stays free.
    EXPECT_EQ(Q("select status || '/' || confirmuserid from disposedoc where id=" + Str(dd)), "0/0");
    // Puts the row back at 2 so that the delete below finds it where it expects.
    Q("update executedoc_b set status=2 where id=" + Str(rows[0]));

    // Deleted by its creator: the row given back, listed again.
    EXPECT_EQ(Post("delete", Listed("disposedoc", dd), other).status(), 90908);
    json::object rec = Listed("disposedoc", dd);
    // A different source row in the body, which the delete ignores.
    rec["sourcebid"] = rows[1];  // the posted source plays no part
    ASSERT_EQ(Post("delete", rec).status(), 0);
    // Delete marks the doc with dr=1 rather than removing it.
    EXPECT_EQ(Q("select dr from disposedoc where id=" + Str(dd)), "1");
    // The source row goes back to confirmed (1) with its doc link and number cleared.
    EXPECT_EQ(EDRow(rows[0]), "1/0/0/");
    // The row named in the body is untouched, since the delete works from the stored source.
    EXPECT_EQ(EDRow(rows[1]), "1/0/0/");
    EXPECT_TRUE(InRefer(day, rows[0]));
    // Taken again by a new doc.
    EXPECT_EQ(Post("add", FromRefer(ReferRow(day, rows[0]), "20250612")).status(), 0);
}

TEST_F(DisposeDocs, EditWritesTheHandlingOnly) {
    const std::string day = "20250603";
    const int32_t ed = ProblemDoc(day, 1, true);
    const int32_t row = EDRows(ed)[0];
    json::object rec = FromRefer(ReferRow(day, row), "20250613");
    const int32_t dd = Id(Post("add", rec));
    // The attachment stored with the add; the edit below leaves it out.
    const int32_t kept = Ids("select id from disposedoc_file where billbid=" + Str(dd))[0];

    // The edit changes fields of every kind; the expectation shows which ones are written.
    rec["id"] = dd;
    rec["ts"] = Ts("disposedoc", dd);
    rec["billdate"] = "20250614";
    rec["description"] = "valve replaced";
    rec["starttime"] = "202506140900";
    rec["eddescription"] = "changed";
    rec["exectivevalue"] = "changed";
    rec["sourcebid"] = 0;
    rec["status"] = 1;
    rec["disposeperson"] = json::object{{"id", otherId}};
    rec["disposefiles"] = json::array{Attach(StoredFile())};
    auto r = Post("edit", rec);
    ASSERT_EQ(r.status(), 0) << r.body;
    // Bill date, description, start time, disposer and modifier change. The number, eddescription,
    // exectivevalue, source row and status keep their stored values.
    EXPECT_EQ(Q("select billdate || '/' || billnumber || '/' || description || '/' || starttime || '/' || dp_id || '/' "
                "|| eddescription || '/' || exectivevalue || '/' || source_bid || '/' || status || '/' || modifyuserid "
                "from disposedoc where id=" + Str(dd)),
              "20250614/DD202506130001/valve replaced/202506140900/" + Str(otherId) + "/leaks/9/" + Str(row) + "/0/" +
                  Str(kAdmin));
    // Left out: kept; new: added.
    EXPECT_EQ(Q("select count(*) from disposedoc_file where dr=0 and billbid=" + Str(dd)), "2");
    // The edit did not move the source row.
    EXPECT_EQ(EDRow(row), "2/1/" + Str(dd) + "/DD202506130001");

    // Not the creator, whatever the body names: 90908.
    rec["ts"] = Ts("disposedoc", dd);
    // A createuser in the body does not change who created the doc.
    rec["createuser"] = json::object{{"id", otherId}};
    EXPECT_EQ(Post("edit", rec, other).status(), 90908);
    // The removed attachment goes.
    rec["disposefiles"] = json::array{json::object{{"id", kept}, {"ts", Ts("disposedoc_file", kept)}, {"dr", 1}}};
    ASSERT_EQ(Post("edit", rec).status(), 0);
    EXPECT_EQ(Q("select dr from disposedoc_file where id=" + Str(kept)), "1");
}

// Linked ids are checked when written: 0 or a stored record; the number goes back.
TEST_F(DisposeDocs, EachLinkIsZeroOrAStoredRecord) {
    // One link to break, plus the status its check gives when the link names no stored record.
    struct Case {
        std::string what;
        std::function<void(json::object&)> set;
        int64_t status;
    };
    // 987654 is an id that no table here holds; items, scene items and risk levels give 90902,
    // people give 10100, departments 10405 and files 11203.
    const std::vector<Case> cases = {
        {"scene item", [](json::object& o) { o["sceneitem"] = json::object{{"id", 987654}}; }, 90902},
        {"item", [](json::object& o) { o["eid"] = json::object{{"id", 987654}}; }, 90902},
        {"executor", [](json::object& o) { o["execperson"] = json::object{{"id", 987654}}; }, 10100},
        {"department", [](json::object& o) { o["department"] = json::object{{"id", 987654}}; }, 10405},
        {"disposer", [](json::object& o) { o["disposeperson"] = json::object{{"id", 987654}}; }, 10100},
        {"risk level", [](json::object& o) { o["risklevel"] = json::object{{"id", 987654}}; }, 90902},
        {"file", [](json::object& o) { o["disposefiles"] = json::array{Attach(987654)}; }, 11203},
    };
    for (const auto& c : cases) {
        // Apart from the broken link, the record holds only a bill date and an empty file list.
        json::object rec{{"billdate", "20250615"}, {"disposefiles", json::array()}};
        c.set(rec);
        EXPECT_EQ(Post("add", rec).status(), c.status) << c.what;
    }
    // No refused add stored a doc.
    EXPECT_EQ(Q("select count(*) from disposedoc where billdate='20250615'"), "0");
    // The counter was never touched, so the checks run before a number is taken.
    EXPECT_EQ(Counter("20250615"), "0");

    // An edit checks what it writes.
    const int32_t dd = Id(Post("add", json::object{{"billdate", "20250615"}}));
    // The edit body starts from id and stamp only; each broken link is checked before anything is
    // written.
    json::object rec = Listed("disposedoc", dd);
    rec["department"] = json::object{{"id", 987654}};
    EXPECT_EQ(Post("edit", rec).status(), 10405);
    rec["department"] = json::object{{"id", links.dept}};
    rec["disposeperson"] = json::object{{"id", 987654}};
    EXPECT_EQ(Post("edit", rec).status(), 10100);
}

// Work order -> execute doc -> disposal doc, confirmed all the way, then
// cancelled all the way back, with the state of every row at each step.
TEST_F(DisposeDocs, TheWholeChainForwardAndBack) {
    const std::string day = "20250701";
    // A work order of two rows, 10 and 20, both run by the admin.
    auto wo = admin.Post("/api/v1/wo/add",
                         json::object{{"billdate", day}, {"workdate", day}, {"description", "round"},
                                      {"body", json::array{json::object{{"rownumber", 10},
                                                                        {"execperson", json::object{{"id", kAdmin}}},
                                                                        {"starttime", "202507010800"},
                                                                        {"endtime", "202507011700"}},
                                                           json::object{{"rownumber", 20},
                                                                        {"execperson", json::object{{"id", kAdmin}}},
                                                                        {"starttime", "202507010800"},
                                                                        {"endtime", "202507011700"}}}}});
    ASSERT_EQ(wo.status(), 0) << wo.body;
    const int32_t woId = Id(wo);
    const auto woRows = Ids("select id from workorder_b where hid=" + Str(woId));
    int32_t ed = 0, dd = 0;
    std::vector<int32_t> edRows;
    // Work order header/rows; execute doc header/rows; disposal doc.
    auto state = [&] {
        // Each part reads "status.dr", first the header and then its rows in row-number order.
        // Execute rows add ".isfinish", and "-" stands for a bill not yet made.
        std::string s = Q("select h.status || '.' || h.dr || ' ' || string_agg(b.status || '.' || b.dr, ',' order by "
                          "b.rownumber) from workorder_h h join workorder_b b on b.hid = h.id where h.id=" +
                          Str(woId) + " group by h.id");
        s += " | ";
        s += ed ? Q("select h.status || '.' || h.dr || ' ' || string_agg(b.status || '.' || b.dr || '.' || b.isfinish, "
                    "',' order by b.rownumber) from executedoc_h h join executedoc_b b on b.hid = h.id where h.id=" +
                    Str(ed) + " group by h.id")
                : "-";
        s += " | ";
        s += dd ? Q("select status || '.' || dr from disposedoc where id=" + Str(dd)) : "-";
        return s;
    };
    EXPECT_EQ(state(), "0.0 0.0,0.0 | - | -");
    ASSERT_EQ(admin.Post("/api/v1/wo/confirm", Listed("workorder_h", woId)).status(), 0);
    // Confirming sets the header and both rows to 1.
    EXPECT_EQ(state(), "1.0 1.0,1.0 | - | -");

    // An execute doc from the first work-order row: one problem left for later, one fine.
    json::object edRec{
        {"billdate", day},
        {"sourcetype", "WO"},
        {"sourcebillnumber", wo.data().at("billnumber")},
        {"sourcehid", woId},
        {"sourcebid", woRows[0]},
        {"sourcerowts", Ts("workorder_b", woRows[0])},
        {"department", json::object{{"id", links.dept}}},
        {"sceneitem", json::object{{"id", links.si}}},
        {"execperson", json::object{{"id", kAdmin}}},
        {"eit", json::object{{"id", links.eit}}},
        {"body", json::array{json::object{{"rownumber", 10},
                                          {"eid", json::object{{"id", links.eid}}},
                                          {"exectivevalue", "9"},
                                          {"description", "leaks"},
                                          {"iserr", 1},
                                          {"ishandle", 1},
                                          {"handleperson", json::object{{"id", kAdmin}}},
                                          {"handlestarttime", "202507020800"},
                                          {"handleendtime", "202507021700"},
                                          {"risklevel", json::object{{"id", links.rl}}},
                                          {"files", json::array{Attach(StoredFile())}}},
                             json::object{{"rownumber", 20},
                                          {"eid", json::object{{"id", links.eid}}},
                                          {"exectivevalue", "1"}}}}};
    // Row 10 is a problem to handle, with one photo; row 20 is a plain reading.
    auto r = admin.Post("/api/v1/ed/add", edRec);
    ASSERT_EQ(r.status(), 0) << r.body;
    ed = Id(r);
    edRows = EDRows(ed);
    // The work order moves to 2 with its first row at 2; its second row, untouched, stays 1. The
    // new execute doc is free.
    EXPECT_EQ(state(), "2.0 2.0,1.0 | 0.0 0.0.0,0.0.0 | -");
    ASSERT_EQ(admin.Post("/api/v1/ed/confirm", Listed("executedoc_h", ed)).status(), 0);
    // Confirming the execute doc completes the first work-order row (3) and confirms the execute
    // doc and its rows (1).
    EXPECT_EQ(state(), "2.0 3.0,1.0 | 1.0 1.0.0,1.0.0 | -");

    // The disposal doc from the problem row.
    const json::object problem = ReferRow(day, edRows[0]);
    // The refer row carries the problem's one photo as edfiles.
    EXPECT_EQ(problem.at("edfiles").as_array().size(), 1u);
    r = Post("add", FromRefer(problem, day));
    ASSERT_EQ(r.status(), 0) << r.body;
    dd = Id(r);
    // The problem row is now under disposal (2) and marked finished; the disposal doc is free.
    EXPECT_EQ(state(), "2.0 3.0,1.0 | 1.0 2.0.1,1.0.0 | 0.0");
    ASSERT_EQ(Post("confirm", Listed("disposedoc", dd)).status(), 0);
    // Confirming the disposal doc completes the problem row (3).
    EXPECT_EQ(state(), "2.0 3.0,1.0 | 1.0 3.0.1,1.0.0 | 1.0");

    // Back: each earlier bill refuses while the later one holds its row.
    EXPECT_EQ(admin.Post("/api/v1/ed/cancelconfirm", Listed("executedoc_h", ed)).status(), 11400);
    // The work order is under execution (2), no longer merely confirmed.
    EXPECT_EQ(admin.Post("/api/v1/wo/cancelconfirm", Listed("workorder_h", woId)).status(), 90909);
    // The two refusals changed nothing.
    EXPECT_EQ(state(), "2.0 3.0,1.0 | 1.0 3.0.1,1.0.0 | 1.0");
    ASSERT_EQ(Post("cancelconfirm", Listed("disposedoc", dd)).status(), 0);
    // The cancel returns the problem row to 2 and the disposal doc to 0.
    EXPECT_EQ(state(), "2.0 3.0,1.0 | 1.0 2.0.1,1.0.0 | 0.0");
    // Still refused: the row stays held until the disposal doc is deleted.
    EXPECT_EQ(admin.Post("/api/v1/ed/cancelconfirm", Listed("executedoc_h", ed)).status(), 11400);
    ASSERT_EQ(Post("delete", Listed("disposedoc", dd)).status(), 0);
    // Deleting the doc gives the row back at 1 with isfinish 0, and the doc reads 0.1.
    EXPECT_EQ(state(), "2.0 3.0,1.0 | 1.0 1.0.0,1.0.0 | 0.1");
    ASSERT_EQ(admin.Post("/api/v1/ed/cancelconfirm", Listed("executedoc_h", ed)).status(), 0);
    // Cancelling the execute doc frees it and its rows, and puts the first work-order row back to
    // 2.
    EXPECT_EQ(state(), "2.0 2.0,1.0 | 0.0 0.0.0,0.0.0 | 0.1");
    ASSERT_EQ(admin.Post("/api/v1/ed/delete", Listed("executedoc_h", ed)).status(), 0);
    // Deleting the execute doc marks it and its rows with dr=1, and returns the first work-order
    // row to 1.
    EXPECT_EQ(state(), "1.0 1.0,1.0 | 0.1 0.1.0,0.1.0 | 0.1");
    ASSERT_EQ(admin.Post("/api/v1/wo/cancelconfirm", Listed("workorder_h", woId)).status(), 0);
    // The work-order header and both rows go back to free.
    EXPECT_EQ(state(), "0.0 0.0,0.0 | 0.1 0.1.0,0.1.0 | 0.1");
    ASSERT_EQ(admin.Post("/api/v1/wo/delete", Listed("workorder_h", woId)).status(), 0);
    // The delete marks the work order and its rows with dr=1.
    EXPECT_EQ(state(), "0.1 0.1,0.1 | 0.1 0.1.0,0.1.0 | 0.1");
    // The deleted execute row no longer names the disposal doc.
    EXPECT_EQ(Q("select dd_id || '/' || ddnumber from executedoc_b where id=" + Str(edRows[0])), "0/");
}

// ---- the list -----------------------------------------------------------------------

TEST_F(DisposeDocs, ListShowsBothAttachmentListsAndRefuses) {
    const std::string day = "20250801";
    const int32_t ed = ProblemDoc(day, 1, true);
    const int32_t row = EDRows(ed)[0];
    // A second photo for the same problem row, so the list must show two problem files.
    Q("insert into executedoc_file(billbid, billhid, fileid, createuserid) values(" + Str(row) + ", " + Str(ed) + ", " +
      Str(StoredFile()) + ", " + Str(kAdmin) + ")");  // two photos of the problem
    json::object rec = FromRefer(ReferRow(day, row), day);
    // Three files of the doc's own; one is removed below.
    rec["disposefiles"] = json::array{Attach(StoredFile()), Attach(StoredFile()), Attach(StoredFile())};
    const int32_t dd = Id(Post("add", rec));
    // One removed in an edit.
    const auto files = Ids("select id from disposedoc_file where billbid=" + Str(dd));
    json::object edit = rec;
    edit["id"] = dd;
    edit["ts"] = Ts("disposedoc", dd);
    // The edit names only the removed attachment; the other two, left out, are kept.
    edit["disposefiles"] = json::array{json::object{{"id", files[1]}, {"ts", Ts("disposedoc_file", files[1])}, {"dr", 1}}};
    ASSERT_EQ(Post("edit", edit).status(), 0);
    // Without a source row; and one deleted.
    const int32_t bare = Id(Post("add", json::object{{"billdate", day}, {"disposeperson", json::object{{"id", otherId}}}}));
    const int32_t gone = Id(Post("add", json::object{{"billdate", day}}));
    // The deleted doc must not be listed.
    ASSERT_EQ(Post("delete", Listed("disposedoc", gone)).status(), 0);

    // The list filters through the b alias; the h alias of the refer list is refused below.
    auto r = Post("list", json::object{{"querystring", "b.billdate = '" + day + "' "}});
    ASSERT_EQ(r.status(), 0) << r.body;
    // Two docs: the full one and the bare one.
    ASSERT_EQ(r.data().as_array().size(), 2u);
    for (const auto& d : r.data().as_array()) {
        EXPECT_NE(d.at("id").as_int64(), gone);
        if (d.at("id").as_int64() == bare) {
            // With no source row and no files, both lists come back as empty arrays.
            EXPECT_EQ(d.at("problemfiles"), json::array());
            EXPECT_EQ(d.at("disposefiles"), json::array());
            EXPECT_EQ(d.at("disposeperson").at("code").as_string(), "ddother");
            continue;
        }
        EXPECT_EQ(d.at("billnumber").as_string(), "DD202508010001");
        EXPECT_EQ(d.at("sceneitem").at("code").as_string(), "SI1");
        EXPECT_EQ(d.at("eid").at("code").as_string(), "I1");
        EXPECT_EQ(d.at("execperson").at("code").as_string(), "admin");
        EXPECT_EQ(d.at("department").at("name").as_string(), "site");
        EXPECT_EQ(d.at("disposeperson").at("code").as_string(), "admin");
        EXPECT_EQ(d.at("createuser").at("code").as_string(), "admin");
        EXPECT_EQ(d.at("modifyuser").at("code").as_string(), "admin");
        EXPECT_FALSE(d.at("risklevel").at("name").as_string().empty());
        EXPECT_EQ(d.at("sourcebid").as_int64(), row);
        // The list leaves sourcerowts at the zero time instead of the row's stamp.
        EXPECT_EQ(d.at("sourcerowts").as_string(), "0001-01-01T00:00:00Z");
        // Both photos of the source row.
        EXPECT_EQ(d.at("problemfiles").as_array().size(), 2u);
        const auto& own = d.at("disposefiles").as_array();
        // Two of the three remain after the edit, and neither is the removed one.
        ASSERT_EQ(own.size(), 2u);
        for (const auto& f : own) {
            EXPECT_NE(f.at("id").as_int64(), files[1]);
            EXPECT_EQ(f.at("billbid").as_int64(), dd);
            // Each file record carries a non-empty fileurl.
            EXPECT_FALSE(f.at("file").at("fileurl").as_string().empty());
        }
    }
    // Listed again with every file's copy in the cache, read in one pass:
    // each attachment still carries its own file.
    r = Post("list", json::object{{"querystring", "b.billdate = '" + day + "' "}});
    ASSERT_EQ(r.status(), 0) << r.body;
    int checked = 0;
    for (const auto& d : r.data().as_array()) {
        // Each listed attachment's file id and stored name must match its own table row, so no
        // attachment takes another's file.
        for (const auto& [key, table] : {std::pair{"problemfiles", "executedoc_file"}, {"disposefiles", "disposedoc_file"}}) {
            for (const auto& f : d.at(key).as_array()) {
                const int64_t fileid = f.at("file").at("fileid").as_int64();
                EXPECT_EQ(Str(fileid), Q(std::string("select fileid from ") + table + " where id=" +
                                         Str(f.at("id").as_int64())));
                EXPECT_EQ(f.at("file").at("miniofilename").as_string(),
                          Q("select miniofilename from filelist where id=" + Str(fileid)));
                ++checked;
            }
        }
    }
    // Two problem files plus two of the doc's own; the bare doc adds none.
    EXPECT_EQ(checked, 4);

    // Two listed docs naming one source row both show its files.
    Q("update disposedoc set source_bid=" + Str(row) + " where id=" + Str(bare));
    r = Post("list", json::object{{"querystring", "b.billdate = '" + day + "' "}});
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 2u);
    for (const auto& d : r.data().as_array()) {
        // Each doc shows both photos, each still tied to the shared row.
        ASSERT_EQ(d.at("problemfiles").as_array().size(), 2u) << d;
        for (const auto& f : d.at("problemfiles").as_array()) {
            EXPECT_EQ(f.at("billbid").as_int64(), row);
            EXPECT_FALSE(f.at("file").at("miniofilename").as_string().empty()) << f;
        }
    }
    // The bare doc goes back to having no source row for the filter checks.
    Q("update disposedoc set source_bid=0 where id=" + Str(bare));

    // The filter narrows to the disposer; a field of another list is refused.
    r = Post("list", json::object{{"querystring", "b.billdate = '" + day + "' and b.dp_id = " + Str(otherId) + " "}});
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 1u);
    EXPECT_EQ(r.data().at(0).at("id").as_int64(), bare);
    // A field through the h alias is refused: code 1000, status 90903 and null data.
    r = Post("list", json::object{{"querystring", "h.billdate = '" + day + "' "}});
    EXPECT_EQ(r.code(), 1000);
    EXPECT_EQ(r.status(), 90903);
    EXPECT_TRUE(r.data().is_null());
    // No match gives 90904.
    EXPECT_EQ(Post("list", json::object{{"querystring", "b.billdate = '19990101' "}}).status(), 90904);

    // A file that is no longer stored ends the list.
    Q("insert into disposedoc_file(billbid, fileid) values(" + Str(bare) + ", 987654)");
    r = Post("list", json::object{{"querystring", "b.billdate = '" + day + "' "}});
    // The whole list fails with 11203, the same status the add's file check gives.
    EXPECT_EQ(r.status(), 11203);
}

}  // namespace
