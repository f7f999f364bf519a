// Work orders beyond the bill contract (bill_test.cpp): the batch delete, the
// linked ids, the two lists, and the row steps that execute docs drive, run
// on a caller's transaction as an execute doc runs them.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "dao/pg/core/pool.h"
#include "dao/pg/site/workOrder.h"
#include "pkg/codec/codec.h"
#include "setting/setting.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// Sets up the suite once during static initialisation, on a database named qv_wo with a second
// account beside the admin; the refer test expects that account's code, woother, on rows whose
// executor is otherId.
const auto* const kEnv = fixture::OnGround({.db = "qv_wo", .other = "woother"});

// One body row: its row number, an executor given by id alone, and a fixed start and end time
// written as twelve digits of date and time.
json::object Row(int n, int32_t executor = kAdmin) {
    return json::object{{"rownumber", n}, {"execperson", json::object{{"id", executor}}},
                        {"starttime", "202405060800"}, {"endtime", "202405061700"}};
}

// A new free work order of `rows` rows (executor `executor`) dated `date`.
int32_t AddWO(const std::string& date, int rows = 2, int32_t executor = kAdmin, const std::string& remark = "") {
    // Rows are numbered from 1, so rows=3 gives row numbers 1, 2 and 3, all with the same
    // executor.
    json::array body;
    for (int i = 1; i <= rows; ++i) body.push_back(Row(i, executor));
    // The bill date and work date are the same date, and the order is added free, not confirmed.
    auto r = admin.Post("/api/v1/wo/add", json::object{{"billdate", date}, {"workdate", date}, {"description", remark},
                                                        {"body", body}});
    EXPECT_EQ(r.status(), 0) << r.body;
    // The id comes from the add's answer data.
    return static_cast<int32_t>(r.data().at("id").as_int64());
}

// The stamp goes through to_json and then #>>'{}', which strips the JSON quoting and leaves the
// plain text form that requests carry and the service compares exactly.
std::string Ts(const std::string& table, int32_t id) {
    return Q("select to_json(ts)#>>'{}' from " + table + " where id=" + Str(id));
}

// The header's {id, ts} pair, with the stamp read afresh at each call, so a call made after a
// change carries the current stamp.
json::object Listed(int32_t id) { return json::object{{"id", id}, {"ts", Ts("workorder_h", id)}}; }

// An ASSERT in a void helper only leaves the helper; the calling test runs on after a failed
// confirm.
void Confirm(int32_t id) { ASSERT_EQ(admin.Post("/api/v1/wo/confirm", Listed(id)).status(), 0); }

// Live rows only (dr=0), in ascending id order; the coalesce turns an order with no live rows into
// '[]', so the parse gives an empty list rather than failing.
std::vector<int32_t> Rows(int32_t hid) {
    std::vector<int32_t> out;
    json::value v = json::parse(
        Q("select coalesce(json_agg(id order by id), '[]') from workorder_b where dr=0 and hid=" + Str(hid)));
    for (const auto& x : v.as_array()) out.push_back(static_cast<int32_t>(x.as_int64()));
    return out;
}

// "header/row,row" statuses, rows in id order (deleted ones too).
std::string States(int32_t hid) {
    // Deleted rows are listed too, so "3/3,3,1" shows a completed header beside a deleted row
    // still at 1. With no rows at all, string_agg is null and so is the whole concatenation.
    return Q("select (select status from workorder_h where id=" + Str(hid) +
             ") || '/' || string_agg(status::text, ',' order by id) from workorder_b where hid=" + Str(hid));
}

using StepFn = pub::ResStatus (pg::WorkOrderRow::*)(pqxx::transaction_base&, std::string&);

// A step as an execute doc runs it: on the caller's transaction, committed by
// the caller when the step answers 0 (and `commit` holds).
pub::ResStatus Step(StepFn fn, int32_t id, int32_t hid, bool commit = true, int32_t evid = 0,
                    const std::string& evnumber = "", std::string ts = "") {
    // Without an explicit stamp, the row's current one is read just before the step, so only a
    // stamp passed in can be stale.
    if (ts.empty()) ts = Ts("workorder_b", id);
    pg::WorkOrderRow w;
    EXPECT_EQ(codec::Decode(json::serialize(json::object{{"id", id}, {"hid", hid}, {"ts", ts}, {"evid", evid},
                                                         {"evnumber", evnumber}}),
                            w),
              "");
    std::string err;
    pg::Lease c = pg::Acquire(err);
    // Without a connection the step is never run and the result is reported as an internal error.
    if (!c) return pub::StatusInternalError;
    pqxx::work tx(*c);
    pub::ResStatus st = (w.*fn)(tx, err);
    // A pqxx::work destroyed without commit rolls back, so a failed step, or commit=false, leaves
    // the database unchanged.
    if (st == pub::StatusOK && commit) tx.commit();
    return st;
}

// The execute doc's number is "ED" followed by its id: for example, evid 501 gives "ED501".
// Execute always commits on success.
pub::ResStatus Execute(int32_t id, int32_t hid, int32_t evid = 501, const std::string& ts = "") {
    return Step(&pg::WorkOrderRow::Execute, id, hid, true, evid, "ED" + Str(evid), ts);
}

// ---- row steps ------------------------------------------------------------------

TEST(WORowSteps, TwoRowsFollowTheStateTable) {
    const int32_t hid = AddWO("20240901");
    const auto r = Rows(hid);
    // A free row is not executed.
    EXPECT_EQ(Execute(r[0], hid), pub::StatusWOOtherEdit);
    Confirm(hid);
    // After the confirm, the header and both rows are at 1. The table below shows the codes: 0
    // free, 1 confirmed, 2 executing, 3 completed.
    EXPECT_EQ(States(hid), "1/1,1");

    // One step on row `row` (an index into r), the status it must answer, and the States string
    // expected afterwards.
    struct Move {
        StepFn fn;
        int row;
        int64_t status;
        std::string after;
    };
    using W = pg::WorkOrderRow;
    // Each move starts from the state the previous one left, so the order is part of the test.
    const std::vector<Move> moves = {
        {&W::Execute, 0, 0, "2/2,1"},
        {&W::Execute, 0, pub::StatusWOOtherEdit, "2/2,1"},  // already executing
        {&W::Execute, 1, 0, "2/2,2"},
        {&W::Complete, 0, 0, "2/3,2"},  // one row still executing
        {&W::Complete, 1, 0, "3/3,3"},
        {&W::CancelComplete, 1, 0, "2/3,2"},
        {&W::CancelComplete, 1, pub::StatusWOOtherEdit, "2/3,2"},  // not completed
        {&W::CancelExecute, 1, 0, "2/3,1"},  // the other row completed holds the header
        {&W::CancelComplete, 0, 0, "2/2,1"},
        {&W::CancelExecute, 0, 0, "1/1,1"},  // the last executing row: back to confirmed
        {&W::CancelExecute, 0, pub::StatusWOOtherEdit, "1/1,1"},
    };
    // The step number also gives each move its own execute doc, id 700+step.
    int step = 0;
    for (const auto& m : moves) {
        // For example, move 0 runs Execute on r[0] with evid 700 and evnumber "ED700".
        EXPECT_EQ(Step(m.fn, r[m.row], hid, true, 700 + step, "ED" + Str(700 + step)), m.status) << "move " << step;
        EXPECT_EQ(States(hid), m.after) << "move " << step;
        if (step == 0) {
            // The executing row keeps the execute doc's id and number, joined here as "700/ED700".
            EXPECT_EQ(Q("select ev_id || '/' || evnumber from workorder_b where id=" + Str(r[0])), "700/ED700");
            // Executing: the bill is not unconfirmed, edited or deleted.
            EXPECT_EQ(admin.Post("/api/v1/wo/cancelconfirm", Listed(hid)).status(), 90909);
        }
        // The step counter is advanced at the end of the loop body, so the check above sees step 0
        // only for the first move.
        ++step;
    }
    // Back at confirmed, the row has no execute doc.
    EXPECT_EQ(Q("select string_agg(ev_id || '/' || evnumber, ',' order by id) from workorder_b where hid=" + Str(hid)),
              "0/,0/");
}

TEST(WORowSteps, StaleStampForeignRowAndRollbackChangeNothing) {
    const int32_t hid = AddWO("20240902"), foreign = AddWO("20240902");
    Confirm(hid);
    Confirm(foreign);
    const auto r = Rows(hid);
    // A snapshot of every body row and the header as JSON text, so that any change to any column,
    // the stamps included, would show as a difference.
    const std::string before = Q("select json_agg(b order by id)::text from workorder_b b where hid=" + Str(hid)) +
                               Q("select row_to_json(h)::text from workorder_h h where id=" + Str(hid));
    auto unchanged = [&](const std::string& what) {
        EXPECT_EQ(Q("select json_agg(b order by id)::text from workorder_b b where hid=" + Str(hid)) +
                      Q("select row_to_json(h)::text from workorder_h h where id=" + Str(hid)),
                  before)
            << what;
    };
    // A stamp one microsecond off.
    const std::string stale = Q("select to_json(ts - interval '1 microsecond')#>>'{}' from workorder_b where id=" +
                                Str(r[0]));
    // The stamp must match exactly: one microsecond off is refused.
    EXPECT_EQ(Execute(r[0], hid, 501, stale), pub::StatusWOOtherEdit);
    unchanged("stale ts");
    // A row paired with a header it does not belong to is refused, even though that header is
    // confirmed too.
    EXPECT_EQ(Execute(r[0], foreign), pub::StatusWOOtherEdit);
    unchanged("row of another header");
    // The caller rolls back after a successful step: nothing stays.
    EXPECT_EQ(Step(&pg::WorkOrderRow::Execute, r[0], hid, false, 9, "ED9"), pub::StatusOK);
    // The step answered OK, but the transaction was dropped without commit, so the snapshot still
    // matches.
    unchanged("caller rolled back");
    EXPECT_EQ(States(hid), "1/1,1");

    // A row whose header is gone: the status read fails.
    const std::string orphan =
        Q("insert into workorder_b(hid, status) values(987654, 1) returning id");
    // The count of matching log lines is taken before the call, so that exactly one new line can
    // be checked for.
    const int before90902 = Logged("WorkOrderRow.Execute tx.QueryRow(headStatusSql) failed");
    // Header 987654 does not exist, so reading its status fails and the step answers an internal
    // error.
    EXPECT_EQ(Execute(std::stoi(orphan), 987654), pub::StatusInternalError);
    EXPECT_EQ(Logged("WorkOrderRow.Execute tx.QueryRow(headStatusSql) failed"), before90902 + 1);
    // The orphan row keeps status 1: nothing was written for it.
    EXPECT_EQ(Q("select status from workorder_b where id=" + orphan), "1");
}

// Header 3 with row 3 still at 1 shows that the deleted row neither keeps the header from
// completing nor is moved by the steps.
TEST(WORowSteps, DeletedRowsCountForNeitherTest) {
    const int32_t hid = AddWO("20240903", 3);
    Confirm(hid);
    const auto r = Rows(hid);
    // The third row is marked deleted after the confirm, so it stays at status 1.
    Q("update workorder_b set dr=1 where id=" + Str(r[2]));
    for (int i : {0, 1}) ASSERT_EQ(Execute(r[i], hid), 0);
    ASSERT_EQ(Step(&pg::WorkOrderRow::Complete, r[0], hid), 0);
    ASSERT_EQ(Step(&pg::WorkOrderRow::Complete, r[1], hid), 0);
    EXPECT_EQ(States(hid), "3/3,3,1");
}

// Two completions of a header's last two rows at once: the header lock
// serialises them, so the later one sees the other row completed.
TEST(WORowSteps, ConcurrentStepsOnOneHeader) {
    // Five rounds give the race more chances to show.
    for (int round = 0; round < 5; ++round) {
        const int32_t hid = AddWO("20240904");
        Confirm(hid);
        const auto r = Rows(hid);
        for (int i : {0, 1}) ASSERT_EQ(Execute(r[i], hid), 0);
        // The latch releases both threads at the same moment, so that the two completions truly
        // overlap.
        std::latch go(2);
        // -1 is no status the steps answer, so a thread that never stored its result would show in
        // the comparison.
        std::vector<pub::ResStatus> got(2, -1);
        std::vector<std::thread> ts;
        for (int i : {0, 1})
            ts.emplace_back([&, i] {
                go.arrive_and_wait();
                // Each thread completes its own row. Only a completion that sees the other row
                // already completed can move the header to 3.
                got[i] = Step(&pg::WorkOrderRow::Complete, r[i], hid);
            });
        for (auto& t : ts) t.join();
        EXPECT_EQ(got, (std::vector<pub::ResStatus>{0, 0}));
        // A header left at 2 would mean each completion missed the other's.
        EXPECT_EQ(States(hid), "3/3,3") << "round " << round;
    }

    // A hundred execute docs made from one row at once: exactly one wins.
    const int32_t hid = AddWO("20240904", 1);
    Confirm(hid);
    const int32_t row = Rows(hid)[0];
    // The stamp is read once, so all hundred attempts carry the same one.
    const std::string ts = Ts("workorder_b", row);
    std::atomic<int> ok{0}, otherEdit{0};
    // All hundred threads are held at the latch and start together.
    std::latch go(100);
    std::vector<std::thread> threads;
    for (int i = 0; i < 100; ++i)
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            // Each attempt has its own execute doc id, 1000+i. The losers are refused, on the
            // stamp or because the row is already executing, and both give StatusWOOtherEdit.
            const pub::ResStatus st = Execute(row, hid, 1000 + i, ts);
            if (st == pub::StatusOK) ++ok;
            if (st == pub::StatusWOOtherEdit) ++otherEdit;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(otherEdit.load(), 99);
    // A single row now at 2 gives "2/2": only one execute took effect.
    EXPECT_EQ(States(hid), "2/2");
}

// ---- writes ---------------------------------------------------------------------------

TEST(WOWrites, BatchDeleteIsAllOrNothing) {
    const int32_t a = AddWO("20240905"), b = AddWO("20240905"), c = AddWO("20240905");
    // The confirmed order b makes the whole batch refused below, including a and c.
    Confirm(b);
    auto r = admin.Post("/api/v1/wo/deletewos", json::array{Listed(a), Listed(b), Listed(c)});
    // 90907 is the batch's answer when one of its orders is confirmed.
    EXPECT_EQ(r.status(), 90907);
    EXPECT_EQ(r.data().as_array().size(), 3u);  // the list as posted
    // All three headers are still live, and a's and c's two rows each add up to the 4 checked
    // next.
    EXPECT_EQ(Q("select count(*) from workorder_h where dr=0 and billdate='20240905'"), "3");
    EXPECT_EQ(Q("select count(*) from workorder_b where dr=0 and hid in (" + Str(a) + "," + Str(c) + ")"), "4");

    // Not the creator; a stale stamp; a bill gone meanwhile: nothing deleted either.
    EXPECT_EQ(other.Post("/api/v1/wo/deletewos", json::array{Listed(a), Listed(c)}).status(), 90908);
    json::object stale = Listed(c);
    stale["ts"] = "2001-01-01T00:00:00Z";
    // A stamp that does not match fails the whole batch with 10001.
    EXPECT_EQ(admin.Post("/api/v1/wo/deletewos", json::array{Listed(a), stale}).status(), 10001);
    // An id with no record answers 10002, and a still goes undeleted.
    EXPECT_EQ(admin.Post("/api/v1/wo/deletewos", json::array{Listed(a), json::object{{"id", 987654}}}).status(),
              10002);
    EXPECT_EQ(Q("select count(*) from workorder_h where dr=0 and billdate='20240905'"), "3");

    // An empty list is accepted and deletes nothing.
    EXPECT_EQ(admin.Post("/api/v1/wo/deletewos", json::array{}).status(), 0);
    ASSERT_EQ(admin.Post("/api/v1/wo/deletewos", json::array{Listed(a), Listed(c)}).status(), 0);
    // Only the confirmed order b is left for that date.
    EXPECT_EQ(Q("select count(*) from workorder_h where dr=0 and billdate='20240905'"), "1");
    EXPECT_EQ(Q("select count(*) from workorder_b where dr=0 and hid in (" + Str(a) + "," + Str(c) + ")"), "0");
    // Both orders' rows are stamped by one modifying user.
    EXPECT_EQ(Q("select count(distinct modifyuserid) from workorder_b where hid in (" + Str(a) + "," + Str(c) + ")"),
              "1");
}

TEST(WOWrites, LinkedIdsAreZeroOrStoredRecords) {
    struct Case {
        std::string what;
        std::function<void(json::object&)> set;
        int64_t status;
    };
    // Gives a reference to the first body row, so that a case can change it in place.
    auto row0 = [](json::object& o) -> json::object& { return o["body"].as_array()[0].as_object(); };
    // The template header reader reads live templates only: a row naming a
    // deleted one would make every list that shows it fail.
    const int deletedEit = std::stoi(Q("insert into exectivetemplate_h(templatecode, templatename, dr) "
                                       "values('T-GONE', 'Deleted round', 1) returning id"));
    // Each case names a missing record of one kind; each kind is checked against the status the
    // add must answer for it.
    const std::vector<Case> cases = {
        {"department", [](json::object& o) { o["department"] = json::object{{"id", 987654}}; }, 10405},
        {"scene item", [&](json::object& o) { row0(o)["sceneitem"] = json::object{{"id", 987654}}; }, 90902},
        {"executor", [&](json::object& o) { row0(o)["execperson"] = json::object{{"id", 987654}}; }, 10100},
        {"template", [&](json::object& o) { row0(o)["eit"] = json::object{{"id", 987654}}; }, 90902},
        {"deleted template", [&](json::object& o) { row0(o)["eit"] = json::object{{"id", deletedEit}}; }, 90902},
    };
    // Each case starts from a fresh one-row record dated 20240906.
    for (const auto& c : cases) {
        json::object rec{{"billdate", "20240906"}, {"body", json::array{Row(1)}}};
        c.set(rec);
        EXPECT_EQ(admin.Post("/api/v1/wo/add", rec).status(), c.status) << c.what;
    }
    // No refused add wrote a header for that date.
    EXPECT_EQ(Q("select count(*) from workorder_h where billdate='20240906'"), "0");
    // No refused add used up a serial number: with no serial row at all, coalesce gives 0.
    EXPECT_EQ(Q("select coalesce(max(serialno), 0) from serialno where vouchertype='WO' and datestring='20240906'"),
              "0");
    // An edit that names a missing record changes nothing.
    const int32_t id = AddWO("20240906");
    // The order is edited from its detail, so only the executor differs.
    auto d = admin.Post("/api/v1/wo/detail", Listed(id)).data().as_object();
    d["body"].as_array()[0].as_object()["execperson"] = json::object{{"id", 987654}};
    EXPECT_EQ(admin.Post("/api/v1/wo/edit", d).status(), 10100);
    // The refused edit stored no row naming the missing executor.
    EXPECT_EQ(Q("select count(*) from workorder_b where ep_id=987654"), "0");
}

// ---- lists ----------------------------------------------------------------------------

TEST(WOLists, HeaderListNewestChangeFirstUnderItsFilter) {
    const std::string dept = Q("insert into department(deptcode, deptname) values('WOD1', 'Inspection unit') returning id");
    json::array body{Row(1)};
    // The first order names a department; the second, added after it, names none.
    auto added = admin.Post("/api/v1/wo/add", json::object{{"billdate", "20240907"}, {"department", json::object{{"id", std::stoi(dept)}}},
                                                            {"body", body}});
    ASSERT_EQ(added.status(), 0) << added.body;
    const int32_t first = static_cast<int32_t>(added.data().at("id").as_int64());
    const int32_t second = AddWO("20240907");
    auto list = [](const std::string& q) { return admin.Post("/api/v1/wo/list", json::object{{"queryString", q}}); };
    // A filter that matches both orders.
    auto r = list("workorder_h.billdate = '20240907' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 2u);
    // The order added later leads.
    EXPECT_EQ(r.data().at(0).at("id").as_int64(), second);
    // The header list leaves the body out.
    EXPECT_TRUE(r.data().at(0).at("body").is_null());
    EXPECT_EQ(r.data().at(0).at("createuser").at("code").as_string(), "admin");
    // Confirming the first order makes it the latest change.
    Confirm(first);
    r = list("workorder_h.billdate = '20240907' ");
    EXPECT_EQ(r.data().at(0).at("id").as_int64(), first);  // the latest change leads
    EXPECT_EQ(r.data().at(0).at("department").at("name").as_string(), "Inspection unit");
    EXPECT_EQ(r.data().at(0).at("confirmuser").at("code").as_string(), "admin");

    // ilike matches regardless of case, so '%INSPECTION%' finds 'Inspection unit', on the first
    // order only.
    r = list("workorder_h.billdate = '20240907' and department.deptname ilike '%INSPECTION%' ");
    ASSERT_EQ(r.data().as_array().size(), 1u);
    EXPECT_EQ(r.data().at(0).at("id").as_int64(), first);
    // The first order is now confirmed, so only the second is still at status 0.
    r = list("workorder_h.billdate = '20240907' and workorder_h.status = 0 ");
    ASSERT_EQ(r.data().as_array().size(), 1u);
    EXPECT_EQ(r.data().at(0).at("id").as_int64(), second);

    // A field of the refer list, a quoted object id: refused, data null.
    for (const std::string q : {"h.billdate = '20240907' ", "workorder_h.dept_id = '1' "}) {
        // Each refused query answers code 1000, status 90903 and null data.
        r = list(q);
        EXPECT_EQ(r.code(), 1000) << q;
        EXPECT_EQ(r.status(), 90903) << q;
        EXPECT_TRUE(r.data().is_null()) << q;
    }
    // The cap: a count equal to it is listed, one more is refused.
    setting::Conf.PqConfig->MaxRecord = 2;
    // MaxRecord 2 with two matching orders: listed.
    EXPECT_EQ(list("workorder_h.billdate = '20240907' ").data().as_array().size(), 2u);
    setting::Conf.PqConfig->MaxRecord = 1;
    // MaxRecord 1 with two matching orders: refused with 90905.
    r = list("workorder_h.billdate = '20240907' ");
    EXPECT_EQ(r.status(), 90905);
    EXPECT_TRUE(r.data().is_null());
    // The setting is global, so it is set back before anything else reads it.
    setting::Conf.PqConfig->MaxRecord = 1000;
    Q("update workorder_h set dr=1 where billdate='20240907'");
    // With both orders deleted, nothing matches and the answer is 90904.
    EXPECT_EQ(list("workorder_h.billdate = '20240907' ").status(), 90904);
}

TEST(WOLists, ReferOffersTheLiveConfirmedRows) {
    const std::string eit = Q("insert into exectivetemplate_h(templatecode, templatename, description, allowaddrow, "
                              "allowdelrow) values('T-WO', 'Daily round', 'round', 1, 0) returning id");
    // Three rows for the other user; only the first names the template.
    json::array body{Row(1, otherId), Row(2, otherId), Row(3, otherId)};
    body[0].as_object()["eit"] = json::object{{"id", std::stoi(eit)}};
    auto added = admin.Post("/api/v1/wo/add", json::object{{"billdate", "20240908"}, {"workdate", "20240909"},
                                                            {"description", "head remark"}, {"body", body}});
    ASSERT_EQ(added.status(), 0) << added.body;
    const int32_t hid = static_cast<int32_t>(added.data().at("id").as_int64());
    // This order is never confirmed, so the refer list must leave it out.
    const int32_t freeOne = AddWO("20240908", 1, otherId);
    const int32_t gone = AddWO("20240908", 1, otherId);
    Confirm(gone);
    // Confirmed, then its header deleted: it must be left out too.
    Q("update workorder_h set dr=1 where id=" + Str(gone));
    auto refer = [](const std::string& q) { return admin.Post("/api/v1/wo/refer", json::object{{"querystring", q}}); };
    // No order of that date is confirmed yet.
    EXPECT_EQ(refer("h.billdate = '20240908' ").status(), 90904);  // nothing confirmed yet

    Confirm(hid);
    const auto r = Rows(hid);
    // After the confirm, the third row is deleted.
    Q("update workorder_b set dr=1 where id=" + Str(r[2]));
    // Executing one row moves the header to 2 but keeps its still-confirmed row on offer.
    ASSERT_EQ(Execute(r[1], hid), 0);  // header executing, its other row still offered
    // Only r[0] is left: r[1] is executing, r[2] is deleted, and the other two orders are free or
    // deleted.
    auto got = refer("h.billdate = '20240908' and b.ep_id = " + Str(otherId) + " ");
    ASSERT_EQ(got.status(), 0) << got.body;
    ASSERT_EQ(got.data().as_array().size(), 1u);
    const auto& w = got.data().at(0);
    EXPECT_EQ(w.at("id").as_int64(), r[0]);
    // The order's number is "WO", its bill date, and a four-digit serial: this is that date's
    // first order, so it gets 0001.
    EXPECT_EQ(w.at("billnumber").as_string(), "WO202409080001");
    EXPECT_EQ(w.at("workdate").as_string(), "20240909");
    EXPECT_EQ(w.at("hdescription").as_string(), "head remark");
    EXPECT_EQ(w.at("eit").at("code").as_string(), "T-WO");
    EXPECT_EQ(w.at("eit").at("allowaddrow").as_int64(), 1);
    EXPECT_EQ(w.at("execperson").at("code").as_string(), "woother");
    // The row's stamp is the one an execute doc made from it carries.
    EXPECT_EQ(Execute(r[0], hid, 77, std::string(w.at("ts").as_string())), 0);
    // Header at 2, r[0] and r[1] executing, and the deleted row still at 1.
    EXPECT_EQ(States(hid), "2/2,2,1");
    (void)freeOne;

    // The executor's own rows: a condition the service builds.
    const int32_t mine = AddWO("20240908", 1, otherId);
    // Once confirmed, mine is the only order of the other user's with a confirmed live row: hid's
    // rows are executing or deleted.
    Confirm(mine);
    std::string err;
    // The list is read directly, not through a request.
    auto [rows, st] = pg::GetUserWORefs(otherId, err);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].hid, mine);
    // A user with no rows gets 90904 and no list at all, not an empty one.
    auto [none, noneSt] = pg::GetUserWORefs(987654, err);
    EXPECT_EQ(noneSt, 90904);
    EXPECT_FALSE(none.has_value());
    // A header field under the row alias is unknown to this list.
    EXPECT_EQ(refer("b.billdate = '20240908' ").status(), 90903);
}

}  // namespace
