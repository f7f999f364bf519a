/*
 * Reads a user's dashboard and the risk trend from the work order and inspection doc tables, and
 * creates the indexes those reads use. DashBoardData::Get opens one repeatable-read, read-only
 * transaction and hands it to a Reader. The Reader runs the count tables kGive, kRecive, kDiscover
 * and kDispose into the record's fields, then the three lists, and stops at the first failure.
 * GetRiskTrends reads per-day, per-level problem counts, releases its connection, then derives
 * year, month and ISO week labels and looks up each level. The explicit instantiations at the end
 * give the records their codec and the list rows their row reader.
 */
#include "dao/pg/site/dashboard.h"

#include <chrono>
#include <cstdio>
#include <pqxx/pqxx>

#include "dao/pg/core/indexes.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// Every query of this file runs unnamed with its values bound: the server
// plans it for the actual bounds, so an empty bound drops out of the plan
// ("'' = ''" folds to true) and a set one can use the date indexes.
//
// The window on a date column: its first eight characters from the start
// bound to the end bound (placeholders `lo`, `hi`), both included; an empty
// bound adds no test.
#define QV_WINDOW_AT(col, lo, hi)                                                   \
    " and (" lo "::text = '' or left(" col ", 8) >= " lo "::text)"                  \
    " and (" hi "::text = '' or left(" col ", 8) <= " hi "::text)"
// The user is $1, the window $2 and $3.
#define QV_WINDOW(col) QV_WINDOW_AT(col, "$2", "$3")

// Work order lines joined to their headers, keeping only rows where both dr flags are 0; each
// count appends its own tests after this where clause.
#define QV_WO_ROWS " from workorder_b as b join workorder_h as h on h.id = b.hid where b.dr = 0 and h.dr = 0"
#define QV_ED_FROM " from executedoc_b as b join executedoc_h as h on h.id = b.hid"
// QV_ED_FROM alone, without the where, is used by the problem list, which puts its left joins
// between the from and the where.
#define QV_ED_ROWS QV_ED_FROM " where b.dr = 0 and h.dr = 0"

// A count of one figure and the text its failure is logged with.
struct CountQuery {
    const char* sql;
    const char* failMsg;
};

// The four statuses 0 to 3 of lines the user created, each windowed on the line's starttime. The
// order must match the four fields Get passes for kGive, since Counts pairs queries and fields by
// position.
constexpr CountQuery kGive[] = {
    {"select count(b.id)" QV_WO_ROWS " and b.createuserid = $1 and b.status = 0" QV_WINDOW("b.starttime"),
     "GiveWOItem.Get db.QueryRow(freesql) failed"},
    {"select count(b.id)" QV_WO_ROWS " and b.createuserid = $1 and b.status = 1" QV_WINDOW("b.starttime"),
     "GiveWOItem.Get db.QueryRow(confirmSql) failed"},
    {"select count(b.id)" QV_WO_ROWS " and b.createuserid = $1 and b.status = 2" QV_WINDOW("b.starttime"),
     "GiveWOItem.Get db.QueryRow(executeSql) failed"},
    {"select count(b.id)" QV_WO_ROWS " and b.createuserid = $1 and b.status = 3" QV_WINDOW("b.starttime"),
     "GiveWOItem.Get db.QueryRow(finishedSql) failed"},
};
// Lines assigned to the user through ep_id: every status above 0, then status 1 alone.
constexpr CountQuery kRecive[] = {
    {"select count(b.id)" QV_WO_ROWS " and b.ep_id = $1 and b.status > 0" QV_WINDOW("b.starttime"),
     "ReviveWOItem.Get db.QueryRow(allSql) failed"},
    {"select count(b.id)" QV_WO_ROWS " and b.ep_id = $1 and b.status = 1" QV_WINDOW("b.starttime"),
     "ReviveWOItem.Get db.QueryRow(unFinishedSql) failed"},
};
// Lines with iserr = 1 that the user created; the second count keeps those that are rectified or
// finished. The window is on the header's starttime, not the line's.
constexpr CountQuery kDiscover[] = {
    {"select count(b.id)" QV_ED_ROWS " and b.createuserid = $1 and b.iserr = 1" QV_WINDOW("h.starttime"),
     "DiscoverProblem.Get db.QueryRow(allSql) failed"},
    {"select count(b.id)" QV_ED_ROWS " and b.createuserid = $1 and b.iserr = 1 and (b.isrectify = 1 or b.isfinish = 1)"
     QV_WINDOW("h.starttime"),
     "DiscoverProblem.Get db.QueryRow(finishedSql) failed"},
};
// Lines the user handles through hp_id with ishandle = 1, split by isfinish 1 and 0 and windowed
// on handlestarttime.
constexpr CountQuery kDispose[] = {
    {"select count(b.id)" QV_ED_ROWS " and b.hp_id = $1 and b.ishandle = 1 and b.isfinish = 1"
     QV_WINDOW("b.handlestarttime"),
     "DisposeProblemItem.Get db.QueryRow(finishedSql) failed"},
    {"select count(b.id)" QV_ED_ROWS " and b.hp_id = $1 and b.ishandle = 1 and b.isfinish = 0"
     QV_WINDOW("b.handlestarttime"),
     "DisposeProblemItem.Get db.QueryRow(unFinishedSql) failed"},
};

// A list, whether the user is its first value, and the texts its two
// failures are logged with.
struct ListQuery {
    const char* sql;
    // When false the statement has no user placeholder and its window is $1 and $2, as in
    // kProblemItems.
    bool byUser;
    const char* queryFail;
    const char* scanFail;
};

// Every user's problems: the window alone is bound ($1, $2).
constexpr ListQuery kProblemItems{
    "select b.id as edbid, b.eid_id as eidid, coalesce(eid.itemcode, '') as eidcode, "
    "coalesce(eid.itemname, '') as eidname, coalesce(eid.class_id, 0) as eicid, "
    "coalesce(eic.classname, '') as eicname, h.si_id as siid, coalesce(si.code, '') as sicode, "
    "coalesce(si.name, '') as siname, coalesce(si.class_id, 0) as sicid, coalesce(sic.classname, '') as sicname, "
    "coalesce(si.respperson_id, 0) as respid, coalesce(resp.usercode, '') as respcode, "
    "coalesce(resp.username, '') as respname, coalesce(rl.id, 0) as rlid, coalesce(rl.name, '') as rlname, "
    "coalesce(rl.color, '') as rlcolor, case when b.isrectify = 1 then '是' else '否' end as isrectify, "
    "case when b.isfinish = 1 then '是' else '否' end as isfinish, h.createuserid, "
    "coalesce(cu.usercode, '') as createusercode, coalesce(cu.username, '') as createusername" QV_ED_FROM
    " left join exectiveitem as eid on eid.id = b.eid_id"
    " left join exectiveitemclass as eic on eic.id = eid.class_id"
    " left join sysuser as cu on cu.id = h.createuserid"
    " left join risklevel as rl on rl.id = b.risklevel_id"
    " left join sceneitem as si on si.id = h.si_id"
    " left join sysuser as resp on resp.id = si.respperson_id"
    " left join sceneitemclass as sic on sic.id = si.class_id"
    " where b.dr = 0 and h.dr = 0 and b.iserr = 1" QV_WINDOW_AT("h.starttime", "$1", "$2"),
    false,
    "GetProblemItems db.Query(sqlStr) failed",
    "GetProblemItems rows.Scan failed",
};

// The columns both review lists share. Each list appends the user columns it shows and its own
// where: kReviewed gives the reviews the user made with the doc's creator, and kBeReviewed gives
// the reviews of docs the user created with the reviewer. Both are windowed on the review's
// starttime.
#define QV_REVIEW_HEAD                                                                                 \
    "select r.id, r.hid, coalesce(r.billnumber, '') as billnumber, coalesce(r.starttime, '') as starttime, " \
    "coalesce(r.endtime, '') as endtime, r.consumeseconds as consumesec, h.si_id as siid, "            \
    "coalesce(si.code, '') as sicode, coalesce(si.name, '') as siname, "
#define QV_REVIEW_ROWS                                                        \
    " from executedoc_review as r join executedoc_h as h on h.id = r.hid"    \
    " left join sceneitem as si on si.id = h.si_id"

constexpr ListQuery kReviewed{
    QV_REVIEW_HEAD "h.createuserid, coalesce(u.usercode, '') as createusercode, "
                   "coalesce(u.username, '') as createusername" QV_REVIEW_ROWS
                   " left join sysuser as u on u.id = h.createuserid"
                   " where r.dr = 0 and h.dr = 0 and r.createuserid = $1" QV_WINDOW("r.starttime"),
    true,
    "GetReviewedItems db.Query(sqlStr) failed",
    "GetReviewedItems rows.Scan failed",
};
constexpr ListQuery kBeReviewed{
    QV_REVIEW_HEAD "r.createuserid as reviewuserid, coalesce(u.usercode, '') as reviewusercode, "
                   "coalesce(u.username, '') as reviewusername" QV_REVIEW_ROWS
                   " left join sysuser as u on u.id = r.createuserid"
                   " where r.dr = 0 and h.dr = 0 and h.createuserid = $1" QV_WINDOW("r.starttime"),
    true,
    "GetBeReviewedItems db.Query(sqlStr) failed",
    "GetBeReviewedItems rows.Scan failed",
};
#undef QV_REVIEW_HEAD
#undef QV_REVIEW_ROWS
#undef QV_WO_ROWS
#undef QV_ED_ROWS
#undef QV_ED_FROM
#undef QV_WINDOW
#undef QV_WINDOW_AT

// One read-only snapshot for every figure; each step logs its own text.
class Reader {
public:
    // Holds references only: the transaction, both window strings and err must outlive the Reader,
    // as they do inside Get.
    Reader(pqxx::transaction_base& tx, int32_t userId, const std::string& start, const std::string& end,
           std::string& err)
        : tx_(tx), user_(userId), start_(start), end_(end), err_(err) {}

    // Fills the counts in order; false (90902, logged) at the first failure.
    template <size_t N>
    bool Counts(const CountQuery (&queries)[N], std::initializer_list<int32_t*> into) {
        // into must hold at least N pointers; the i-th query's count is written through the i-th
        // pointer.
        auto out = into.begin();
        for (const auto& q : queries) {
            try {
                // Every count binds the user and both window bounds as $1, $2 and $3.
                const pqxx::result r = tx_.exec_params(q.sql, user_, start_, end_);
                **out++ = r.at(0).at(0).as<int32_t>();
            } catch (const std::exception& e) {
                // err takes Fail's result for the failing query's text, and the remaining queries
                // are not run.
                err_ = Fail(q.failMsg, e);
                return false;
            }
        }
        return true;
    }

    template <class T>
    bool List(const ListQuery& q, std::vector<T>& out) {
        pqxx::result r;
        try {
            // byUser chooses between binding three values (user, start, end) and two (start, end).
            r = q.byUser ? tx_.exec_params(q.sql, user_, start_, end_) : tx_.exec_params(q.sql, start_, end_);
        } catch (const std::exception& e) {
            err_ = Fail(q.queryFail, e);
            return false;
        }
        try {
            // out is assigned only after every row has been read, so on a read failure it keeps
            // what it held before.
            out = ReadRows<T>(r);
        } catch (const std::exception& e) {
            err_ = Fail(q.scanFail, e);
            return false;
        }
        return true;
    }

private:
    pqxx::transaction_base& tx_;
    int32_t user_;
    const std::string& start_;
    const std::string& end_;
    std::string& err_;
};

}  // namespace

pub::ResStatus DashBoardData::Get(int32_t userId, std::string& err) {
    // Cleared first, so a successful call never returns a leftover message.
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        // Repeatable read gives every count and list the same snapshot, so the figures agree with
        // one another while other sessions write.
        auto tx = c.Begin<pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>>();
        Reader rd(tx, userId, startdate, enddate, err);
        // The && chain stops at the first false; the fields after it keep their old values.
        const bool ok =
            rd.Counts(kGive, {&givewoitem.freecount, &givewoitem.confirmcount, &givewoitem.exectivecount,
                              &givewoitem.finishedcount}) &&
            rd.Counts(kRecive, {&recivewoitem.count, &recivewoitem.unfinishcount}) &&
            rd.Counts(kDiscover, {&discoverproblem.count, &discoverproblem.finished}) &&
            rd.Counts(kDispose, {&disposeproblemitem.finishedcount, &disposeproblemitem.unfinishcount}) &&
            rd.List(kProblemItems, problemitems) && rd.List(kReviewed, revieweditems) &&
            rd.List(kBeReviewed, berevieweditems);
        // Returning here destroys tx without a commit, which pqxx treats as an abort; err already
        // holds the failing step's message.
        if (!ok) return pub::StatusInternalError;
        tx.commit();
    } catch (const std::exception& e) {
        // Only the snapshot's own begin or end can land here.
        err = Fail("DashBoardData.Get db transaction failed", e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// ---- risk trend ---------------------------------------------------------------

namespace {

// Problem lines grouped per bill date and risk level, ordered by date; an empty bound leaves that
// side open, and a set one is compared with billdate as text.
constexpr const char* kRiskTrendSql =
    "select h.billdate as occday, b.risklevel_id as rlid, count(b.id) as totalnumber"
    " from executedoc_b as b join executedoc_h as h on h.id = b.hid"
    " where b.dr = 0 and h.dr = 0 and b.iserr = 1"
    " and ($1::text = '' or h.billdate >= $1::text) and ($2::text = '' or h.billdate <= $2::text)"
    " group by h.billdate, b.risklevel_id order by h.billdate";

}  // namespace

std::string IsoWeekLabel(std::string_view s) {
    using namespace std::chrono;
    // Only eight ASCII digits, read as yyyymmdd, get a label; anything else gives "".
    if (s.size() != 8) return "";
    for (char ch : s)
        if (ch < '0' || ch > '9') return "";
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    const year_month_day ymd{year{num(0, 4)}, month{static_cast<unsigned>(num(4, 2))},
                             day{static_cast<unsigned>(num(6, 2))}};
    // Year 0 and impossible dates such as 20230230 give "".
    if (num(0, 4) < 1 || !ymd.ok()) return "";
    // The ISO week belongs to the year of its Thursday.
    const sys_days date{ymd};
    // iso_encoding runs from 1 for Monday to 7 for Sunday, so this lands on the Thursday of the
    // same Monday-to-Sunday week; e.g. Sunday 20210103 goes back three days to 20201231.
    const sys_days thursday = date + days{4 - static_cast<int>(weekday{date}.iso_encoding())};
    const year isoYear = year_month_day{thursday}.year();
    // Weeks are counted from 1 January of the Thursday's year. For 20201231 that is 365 days, 365
    // / 7 + 1 = 53, so 20210103 is labelled "2020W53". Monday 20240101 has Thursday 20240104 and
    // gives "2024W01".
    const int week = static_cast<int>((thursday - sys_days{isoYear / January / 1}).count() / 7 + 1);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04dW%02d", static_cast<int>(isoYear), week);
    return buf;
}

std::pair<std::vector<RiskTrend>, pub::ResStatus> GetRiskTrends(std::string_view startDate, std::string_view endDate,
                                                               std::string& err) {
    err.clear();
    std::vector<RiskTrend> out;
    pqxx::result rows;
    {
        Lease c = Acquire(err);
        if (!c) return {std::move(out), pub::StatusInternalError};
        try {
            auto tx = c.Begin<pqxx::read_transaction>();
            // Both bounds are bound as text; an empty one adds no limit.
            rows = tx.exec_params(kRiskTrendSql, std::string(startDate), std::string(endDate));
            tx.commit();
        } catch (const std::exception& e) {
            err = Fail("GetRiskTrends db.Query(sqlStr) failed", e);
            return {std::move(out), pub::StatusInternalError};
        }
    }
    // The connection is back in the pool before the risk levels are read.
    out.reserve(rows.size());
    for (const auto& row : rows) {
        RiskTrend t;
        try {
            // A null bill date becomes "" and a null level 0, so such a row is still returned,
            // with empty labels and no level lookup.
            t.occday = row["occday"].is_null() ? "" : row["occday"].as<std::string>();
            t.risklevel.id = row["rlid"].is_null() ? 0 : row["rlid"].as<int32_t>();
            t.totalnumber = row["totalnumber"].as<int32_t>();
        } catch (const std::exception& e) {
            err = Fail("GetRiskTrends rows.Scan failed", e);
            return {std::move(out), pub::StatusInternalError};
        }
        // substr on a shorter or empty occday returns what there is instead of throwing, since
        // position 0 is always in range.
        t.occyear = t.occday.substr(0, 4);
        t.occmonth = t.occday.substr(0, 6);
        t.occweek = IsoWeekLabel(t.occday);
        // Rows without a level keep a risklevel with id 0 and nothing else filled.
        if (t.risklevel.id > 0) {
            // A failed lookup returns the rows read so far, together with the lookup's status and
            // err.
            if (pub::ResStatus st = t.risklevel.GetRLInfoByID(err); st != pub::StatusOK)
                return {std::move(out), st};
        }
        out.push_back(std::move(t));
    }
    return {std::move(out), pub::StatusOK};
}

}  // namespace pg

namespace pg {

std::string EnsureSiteViewIndexes() {
    // Each entry pairs a table with an index statement, and "if not exists" makes a second run
    // change nothing. The left(column, 8) expressions are the ones the window tests use, and the
    // partial indexes carry the iserr and ishandle conditions of the counts, so the planner can
    // match them.
    static constexpr TableIndex kIndexes[] = {
        // Rows by their header: the reports and the calendar join them.
        {"workorder_b", "create index if not exists workorder_b_hid_idx on workorder_b (hid)"},
        {"executedoc_b", "create index if not exists executedoc_b_hid_idx on executedoc_b (hid)"},
        // Every user's problems of the docs of a window; the trend by bill date.
        {"executedoc_b", "create index if not exists executedoc_b_hid_err_idx on executedoc_b (hid) where iserr = 1"},
        {"executedoc_h", "create index if not exists executedoc_h_day_idx on executedoc_h (left(starttime, 8))"},
        {"executedoc_h", "create index if not exists executedoc_h_billdate_idx on executedoc_h (billdate)"},
        {"workorder_h", "create index if not exists workorder_h_billdate_idx on workorder_h (billdate)"},
        // The user's work given and received by the day of its start (and
        // the calendar's work rows of a person).
        {"workorder_b",
         "create index if not exists workorder_b_createuserid_day_idx on workorder_b (createuserid, left(starttime, 8))"},
        {"workorder_b", "create index if not exists workorder_b_ep_id_day_idx on workorder_b (ep_id, left(starttime, 8))"},
        // Problems the user found; rows the user is to follow up (and the
        // calendar's problems of a person).
        {"executedoc_b",
         "create index if not exists executedoc_b_createuserid_err_idx on executedoc_b (createuserid) where iserr = 1"},
        {"executedoc_b",
         "create index if not exists executedoc_b_hp_id_handle_idx on executedoc_b (hp_id, left(handlestarttime, 8)) "
         "where ishandle = 1"},
        // Reviews the user made, and reviews of the user's docs.
        {"executedoc_review",
         "create index if not exists executedoc_review_createuserid_day_idx on executedoc_review (createuserid, "
         "left(starttime, 8))"},
        {"executedoc_review", "create index if not exists executedoc_review_hid_idx on executedoc_review (hid)"},
        {"executedoc_h", "create index if not exists executedoc_h_createuserid_idx on executedoc_h (createuserid)"},
        // The files of a report line's row and disposal doc.
        {"executedoc_file", "create index if not exists executedoc_file_billbid_idx on executedoc_file (billbid)"},
        {"disposedoc_file", "create index if not exists disposedoc_file_billbid_idx on disposedoc_file (billbid)"},
    };
    // The whole list goes to EnsureIndexes together with the text its failures are logged with.
    return EnsureIndexes(kIndexes, "site view index create failed");
}

}  // namespace pg

// The codec and row reader of the records of dashboard.h.
template struct codec::Record<pg::GiveWOItem>;
template struct codec::Record<pg::ReciveWOItem>;
template struct codec::Record<pg::DiscoverProblem>;
template struct codec::Record<pg::DisposeProblemItem>;
template struct codec::Record<pg::ProblemItem>;
template struct codec::Record<pg::ReviewLine>;
template struct codec::Record<pg::ReviewedItem>;
template struct codec::Record<pg::BeReviewedItem>;
template struct codec::Record<pg::DashBoardData>;
template struct codec::Record<pg::RiskTrend>;
template struct codec::Record<pg::RiskTrendData>;
// The row readers of the three list types that Reader::List reads.
template struct pg::RowReader<pg::ProblemItem>;
template struct pg::RowReader<pg::ReviewedItem>;
template struct pg::RowReader<pg::BeReviewedItem>;
