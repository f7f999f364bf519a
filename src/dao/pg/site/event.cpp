/*
 * Builds a user's calendar: the work-order rows the user is to execute and the execute-doc rows
 * the user is to handle, whose start falls in the window. Both kinds are read in one read-only
 * repeatable-read snapshot. The lease is released before each event is filled with its scene item,
 * creator and, for problems, attachments. Minute texts are then turned into local timestamps, and
 * each event is coloured by status. Work-order events come first, then problem events. The first
 * failing fill ends the call.
 */
#include "dao/pg/site/event.h"

#include <chrono>
#include <ctime>
#include <pqxx/pqxx>

#include "dao/pg/core/fill.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// An event as its query gives it: the start and end still as stored texts.
struct EventRow : Event {
    // Read from the starttext and endtext aliases; converted by LocalMinuteTime after the base
    // Event has been moved out.
    std::string starttext;
    std::string endtext;
};
BOOST_DESCRIBE_STRUCT(EventRow, (Event), (starttext, endtext))

// The window compares the stored texts: both bounds included, only the start
// of an entry is compared. A missing scene item, template or item gives an
// empty part of the title.
constexpr const char* kWOEventsSql =
    "select b.id, concat('执行指令:', si.name, '<', eit.templatename, '>') as title, b.si_id as \"sceneitem.id\", "
    "b.eit_id as \"eit.id\", b.starttime as starttext, b.endtime as endtext, b.status, 'WO' as billtype, "
    "h.id as hid, h.billnumber, b.rownumber, h.description as hdescription, b.description as bdescription, "
    "b.createuserid as \"createuser.id\""
    " from workorder_b as b left join workorder_h as h on h.id = b.hid"
    " left join exectivetemplate_h as eit on eit.id = b.eit_id"
    " left join sceneitem as si on si.id = b.si_id"
    " where b.dr = 0 and h.dr = 0 and b.ep_id = $1 and b.starttime >= $2 and b.starttime <= $3";

// Only rows flagged for handling (ishandle = 1) with the user as handler (hp_id). As in the
// work-order query, the h.dr = 0 test drops a row whose head is missing, since a null dr never
// equals 0.
constexpr const char* kEDEventsSql =
    "select b.id, concat('处理问题:', si.name, '<', eid.itemname, '>') as title, h.si_id as \"sceneitem.id\", "
    "h.eit_id as \"eit.id\", b.handlestarttime as starttext, b.handleendtime as endtext, b.status, "
    "'ED' as billtype, h.id as hid, h.billnumber, b.rownumber, h.description as hdescription, "
    "b.description as bdescription, b.createuserid as \"createuser.id\", eid.itemname as eidname, "
    "b.exectivevaluedisp as eidvaluedisp"
    " from executedoc_b as b left join executedoc_h as h on h.id = b.hid"
    " left join exectiveitem as eid on eid.id = b.eid_id"
    " left join sceneitem as si on si.id = h.si_id"
    " where b.ishandle = 1 and b.dr = 0 and h.dr = 0 and b.hp_id = $1"
    " and b.handlestarttime >= $2 and b.handlestarttime <= $3";

// Reads one kind of event; logs with its own texts.
bool ReadEvents(pqxx::transaction_base& tx, const char* sql, const UserEvents& q, const char* queryFail,
                const char* scanFail, std::vector<EventRow>& out, std::string& err) {
    // Two try blocks, so a failing query and a failing scan log different texts; each failure sets
    // err and returns false.
    pqxx::result r;
    try {
        r = tx.exec_params(sql, q.userid, q.start, q.end);
    } catch (const std::exception& e) {
        err = Fail(queryFail, e);
        return false;
    }
    try {
        out = ReadRows<EventRow>(r);
    } catch (const std::exception& e) {
        err = Fail(scanFail, e);
        return false;
    }
    return true;
}

}  // namespace

std::string_view EventColor(int16_t status) {
    static constexpr std::string_view kColors[] = {"orange", "blue", "green", "grey"};
    // Statuses 0 to 3 give orange, blue, green and grey; any other status gives an empty view.
    return status >= 0 && status < 4 ? kColors[status] : std::string_view{};
}

std::optional<codec::Timestamp> LocalMinuteTime(std::string_view s) {
    using namespace std::chrono;
    // Accepts only twelve digits in the form YYYYMMDDHHmm.
    if (s.size() != 12) return std::nullopt;
    for (char ch : s)
        if (ch < '0' || ch > '9') return std::nullopt;
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    const int y = num(0, 4), mo = num(4, 2), d = num(6, 2), hh = num(8, 2), mi = num(10, 2);
    // Year 0000, hour 24 and above, and minute 60 and above are refused.
    if (y < 1 || hh > 23 || mi > 59) return std::nullopt;
    // Refuses dates that do not exist, for example "202402301200" (30 February).
    if (!year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}.ok())
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = hh;
    tm.tm_min = mi;
    tm.tm_isdst = -1;  // the zone's rule for that day
    // Reads the fields as local wall time in the process's zone.
    const std::time_t t = std::mktime(&tm);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_gmtoff is the offset in seconds; for example, 28800 at UTC+8 is stored as 480 minutes.
    return codec::Timestamp::FromUnixMicro(static_cast<int64_t>(t) * 1000000, static_cast<int32_t>(local.tm_gmtoff / 60));
}

pub::ResStatus UserEvents::GetEvents(std::string& err) {
    err.clear();
    // Cleared first, so a call that fails before any row is filled reports 0 events and no list.
    resultnumber = 0;
    events.reset();
    std::vector<EventRow> woRows, edRows;
    {
        // The block scope returns the connection before the fills, which open connections of their
        // own.
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        try {
            auto tx = c.Begin<pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>>();
            if (!ReadEvents(tx, kWOEventsSql, *this, "UserEvents.GetEvents db.Query(sqlStr) failed",
                            "UserEvents.GetEvents rows.Next() failed", woRows, err) ||
                !ReadEvents(tx, kEDEventsSql, *this, "UserEvents.GetEvents db.Query(edSqlStr) failed",
                            "UserEvents.GetEvents edRows.Next() failed", edRows, err))
                return pub::StatusInternalError;
            // Ends the read-only snapshot; failures from Begin and commit land in the catch below.
            tx.commit();
        } catch (const std::exception& e) {
            err = Fail("UserEvents.GetEvents db.Query(sqlStr) failed", e);
            return pub::StatusInternalError;
        }
    }
    // The fills read through the record cache on connections of their own.
    auto add = [&](EventRow& row, bool problem) {
        // Counted before the fills, so a failing fill still counts its event.
        ++resultnumber;
        // Moves only the Event base; starttext and endtext stay readable on `row`.
        Event ev = std::move(static_cast<Event&>(row));
        if (ev.sceneitem.id > 0)
            if (pub::ResStatus st = ev.sceneitem.GetInfoByID(err); st != pub::StatusOK) return st;
        if (pub::ResStatus st = FillPerson(ev.createuser, err); st != pub::StatusOK) return st;
        if (problem) {
            // Only problem events get a file list, keyed by the execute-doc row id; work-order
            // events keep none.
            ev.files.emplace();
            if (pub::ResStatus st = GetVoucherFiles(FileTable::ExecuteDoc, FilesOf::Row, ev.id, *ev.files, err);
                st != pub::StatusOK)
                return st;
        }
        ev.start = LocalMinuteTime(row.starttext);
        ev.end = LocalMinuteTime(row.endtext);
        ev.backgroundColor = EventColor(ev.status);
        // With no rows, events stays unset rather than becoming an empty list.
        if (!events) events.emplace();
        events->push_back(std::move(ev));
        return pub::StatusOK;
    };
    for (auto& row : woRows)
        if (pub::ResStatus st = add(row, false); st != pub::StatusOK) return st;
    for (auto& row : edRows)
        if (pub::ResStatus st = add(row, true); st != pub::StatusOK) return st;
    return pub::StatusOK;
}

}  // namespace pg

// The codec of the records of event.h.
template struct codec::Record<pg::Event>;
// Explicit instantiations of the codecs of event.h.
template struct codec::Record<pg::UserEvents>;
