// What each person sees of site management besides the documents: the
// dashboard figures, the risk trend, the three site reports and the calendar,
// over rows planted with SQL. The service runs with the host zone set to
// Asia/Kathmandu (+05:45), a zone the database server does not use, so every
// time the database formats shows whether the sessions follow the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "dao/pg/core/pool.h"
#include "support/suite.h"
#include "support/users_fixture.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;
using fixture::Str;  // beside the reader of a text field below

// The zone given to the service through TZ; its +05:45 offset is what every expected stamp below
// is shifted by, so 00:00 UTC reads as 05:45.
constexpr const char* kHostZone = "Asia/Kathmandu";

// The session of U, opened once in the setup and used by the dashboard, report and calendar
// requests; the risk trend and the other user's dashboard go through admin instead.
harness::Client userU;
// The seeds write these ids into their SQL, so they can only run after the setup has filled them
// in.
int32_t U = 0, V = 0;  // two plain users: U signs in, V is everyone else

// Inserts a row and returns its id.
int32_t Ins(const std::string& table, const std::string& cols, const std::string& vals) {
    // Values go into the SQL as they are, so each one must already be a literal, with text in
    // single quotes; the id comes back as text, and std::stoi throws if the insert returned
    // anything but a number.
    return std::stoi(Q("insert into " + table + "(" + cols + ") values(" + vals + ") returning id"));
}

// Sets the process zone through tweak, then in more creates the two users and signs U in.
const auto* const kEnv = fixture::OnGround({
    .db = "qv_siteviews",
    // The host's own zone, as an operator would set it for the service.
    .tweak = [](setting::AppConfig&) {
        // The third argument 1 makes setenv replace any TZ already set, and tzset makes the C
        // library's local-time functions take up the new zone at once.
        setenv("TZ", kHostZone, 1);
        tzset();
    },
    .more = [] {
        U = fixture::InsertUser(svc, "svu", "Svu#12345");
        V = fixture::InsertUser(svc, "svv", "Svv#12345");
        userU = fixture::LoginAs(svc, "svu", "Svu#12345");
        // An empty token fails the setup here, since every later request from U goes out through
        // userU.
        ASSERT_FALSE(userU.token.empty());
    },
});

// boost::json objects keep their insertion order, so comparing this list with a vector checks both
// the set of fields in a reply and their order.
std::vector<std::string> Keys(const json::value& v) {
    std::vector<std::string> out;
    for (const auto& kv : v.as_object()) out.emplace_back(kv.key());
    return out;
}

// Both readers throw when the key is absent or the value is of another kind, such as Int on a text
// field, so a wrong field type fails the test instead of reading as empty or zero.
std::string Str(const json::value& v, const char* key) { return std::string(v.at(key).as_string()); }
int64_t Int(const json::value& v, const char* key) { return v.at(key).as_int64(); }

// ---- session time zone ------------------------------------------------------------

TEST(SessionTimeZone, EveryPooledConnectionFollowsTheHost) {
    // Three leases at once: at least two are fresh connections.
    std::string err;
    std::vector<pg::Lease> leases;
    for (int i = 0; i < 3; ++i) {
        // Each lease stays in the vector until the checks below, so all three are held at the same
        // time; a failed acquire stops the test and prints the pool's error text.
        leases.push_back(pg::Acquire(err));
        ASSERT_TRUE(leases.back()) << err;
    }
    for (auto& l : leases) {
        pqxx::nontransaction tx(*l);
        // Both the name and the offset are checked: to_char of midnight UTC gives 05:45 only when
        // the session itself uses the +05:45 zone.
        EXPECT_EQ(tx.exec("show timezone")[0][0].as<std::string>(), kHostZone);
        EXPECT_EQ(tx.exec("select to_char(timestamptz '2031-01-01 00:00:00+00', 'HH24:MI')")[0][0].as<std::string>(),
                  "05:45");
    }
    // The server's own setting is another one.
    EXPECT_NE(Q("show timezone"), kHostZone);
}

// ---- dashboard ----------------------------------------------------------------------

struct DashSeed {
    // Ids that the dashboard test looks up in the reply: the two execute docs, the risk level, the
    // scene item and the item.
    int32_t e1 = 0, e3 = 0, rl = 0, si = 0, eid = 0;
    // The three abnormal rows inside the 20300101-20300102 window, in the order they are seeded.
    int32_t problem[3] = {};
};

// Plants work-order rows, execute docs with their rows, and reviews, so that each window in the
// test below gives exactly the figures written there; the comments on the rows mark what each one
// is there to exclude.
DashSeed SeedDashboard() {
    DashSeed d;
    const int32_t h1 = Ins("workorder_h", "billnumber, billdate", "'WODA1', '20300101'");
    // The second header is deleted (dr 1), so the row planted under it must not count even though
    // the row itself is live.
    const int32_t h2 = Ins("workorder_h", "billnumber, billdate, dr", "'WODA2', '20300101', 1");
    // wob: one work-order row with its creator, its executor (ep_id), its status and its start as
    // yyyymmddhhmm text.
    auto wob = [](int32_t hid, int32_t creator, int32_t ep, int status, const std::string& start, int dr = 0) {
        Ins("workorder_b", "hid, createuserid, ep_id, status, starttime, dr",
            Str(hid) + ", " + Str(creator) + ", " + Str(ep) + ", " + Str(status) + ", '" + start + "', " + Str(dr));
    };
    // For the window 20300101-20300102, the rows created by U have status 0 once, 1 twice, 2 once
    // and 3 once, which is the "1 2 1 1" of the first case.
    wob(h1, U, V, 0, "203001010800");
    wob(h1, U, V, 1, "203001011000");
    // Counted both in give and in receive, since U is the creator and the executor.
    wob(h1, U, U, 1, "203001012359");  // given and received
    // Midnight of the second day: outside the one-day window 20300101 but inside the two-day one.
    wob(h1, U, V, 2, "203001020000");
    wob(h1, U, V, 3, "203001021200");
    wob(h1, U, V, 3, "203001050000");  // after the window
    // Of the rows with U as executor, those with status 1, 2 and 3 make the receive count 3; this
    // status 0 row adds nothing.
    wob(h1, V, U, 0, "203001011000");  // free: not received
    wob(h1, V, U, 2, "203001011000");
    wob(h1, V, U, 3, "203001011000");
    wob(h1, U, U, 1, "203001011000", 1);  // deleted row
    wob(h2, U, U, 1, "203001011000");     // row of a deleted work order

    const int32_t eic = Ins("exectiveitemclass", "classname", "'da item class'");
    d.eid = Ins("exectiveitem", "itemcode, itemname, class_id", "'EIDA', 'da item', " + Str(eic));
    const int32_t sic = Ins("sceneitemclass", "classname", "'da scene class'");
    // The scene item's responsible person is V, who comes back as respid and respcode in the
    // problem list.
    d.si = Ins("sceneitem", "code, name, class_id, respperson_id", "'SIDA', 'da scene', " + Str(sic) + ", " + Str(V));
    d.rl = Ins("risklevel", "name, color", "'da level', 'red'");
    // edh: an execute doc over the scene item, with its start as yyyymmddhhmm text and the given
    // creator.
    auto edh = [&](const std::string& start, int32_t creator, int dr = 0) {
        return Ins("executedoc_h", "billnumber, billdate, starttime, createuserid, si_id, dr",
                   "'EDDA', '20300101', '" + start + "', " + Str(creator) + ", " + Str(d.si) + ", " + Str(dr));
    };
    // e1 is created by V while its rows are created by U, which lets the test tell the doc's
    // creator from the row's.
    d.e1 = edh("203001011000", V);
    const int32_t e2 = edh("203001011000", V, 1);
    // e3 is U's own doc, later reviewed by V, and it feeds the be-reviewed list.
    d.e3 = edh("203001020900", U);
    // e4 starts on 20300106, after every window except the open ones.
    const int32_t e4 = edh("203001060000", V);
    // edb: an execute-doc row created by U with U as handler (hp_id); iserr marks it abnormal,
    // ishandle says it needs a follow-up, and handlestarttime places that follow-up in a window.
    auto edb = [](int32_t hid, int iserr, int isrectify, int isfinish, int ishandle, const std::string& handleStart,
                  int32_t eid, int32_t rl) {
        return Ins("executedoc_b",
                   "hid, createuserid, iserr, isrectify, isfinish, ishandle, hp_id, handlestarttime, eid_id, "
                   "risklevel_id",
                   Str(hid) + ", " + Str(U) + ", " + Str(iserr) + ", " + Str(isrectify) + ", " + Str(isfinish) + ", " +
                       Str(ishandle) + ", " + Str(U) + ", '" + handleStart + "', " + Str(eid) + ", " + Str(rl));
    };
    // In window 1-2 these three abnormal rows of e1 give the found count 3, and two of them the
    // finished count 2.
    d.problem[0] = edb(d.e1, 1, 1, 0, 0, "", d.eid, d.rl);
    // Handled in window 1-2: this finished row on 20300101 and the unfinished problem[2] on
    // 20300102 give "1 1"; the one-day window keeps only this row and gives "1 0".
    d.problem[1] = edb(d.e1, 1, 0, 1, 1, "203001011100", d.eid, 0);
    d.problem[2] = edb(d.e1, 1, 0, 0, 1, "203001020100", 999999, 0);  // its item is missing
    // Together with problem[2], this is the second unfinished handling in the window open from
    // 20300102, giving "0 2".
    edb(d.e1, 0, 0, 0, 1, "203001050000", d.eid, 0);                    // handled after the window
    edb(d.e1, 0, 0, 0, 0, "203001011100", d.eid, 0);                    // nothing to handle
    edb(e2, 1, 0, 0, 1, "203001011100", d.eid, 0);                      // deleted doc
    edb(e4, 1, 0, 0, 0, "", d.eid, 0);                                  // found after the window

    // review: a review of doc hid by user by, whose start and end are both set to start and which
    // always lasts 42 seconds.
    auto review = [](int32_t hid, int32_t by, const std::string& start, int dr = 0) {
        Ins("executedoc_review", "hid, billnumber, starttime, endtime, consumeseconds, createuserid, dr",
            Str(hid) + ", 'EDDA', '" + start + "', '" + start + "', 42, " + Str(by) + ", " + Str(dr));
    };
    // U's only review in window 1-2; with the review on 20300107 it makes the two of the all-time
    // case.
    review(d.e1, U, "20300101093000");
    // V reviews U's doc e3, which is the single be-reviewed item; on 20300102 it falls outside the
    // one-day window.
    review(d.e3, V, "20300102093000");
    review(e2, U, "20300101093000");     // deleted doc
    review(d.e1, U, "20300101093000", 1);  // deleted review
    review(d.e1, U, "20300107093000");   // after the window
    return d;
}

// U's dashboard over a window of yyyymmdd texts; an empty text leaves that bound open, as the
// cases below show.
harness::Reply Dash(const std::string& start, const std::string& end) {
    return userU.Post("/api/v1/da/data", json::object{{"startdate", start}, {"enddate", end}});
}

// The four figures as one text: give (free confirm execute finished) |
// receive (count unfinished) | found (count finished) | handle (finished unfinished).
std::string Figures(const json::value& d) {
    const auto& g = d.at("givewoitem");
    const auto& r = d.at("recivewoitem");
    const auto& f = d.at("discoverproblem");
    const auto& h = d.at("disposeproblemitem");
    // The counts are turned back into text with fixture::Str, so that the whole result compares
    // with one case string.
    return Str(Int(g, "freecount")) + " " + Str(Int(g, "confirmcount")) + " " + Str(Int(g, "exectivecount")) + " " +
           Str(Int(g, "finishedcount")) + " | " + Str(Int(r, "count")) + " " + Str(Int(r, "unfinishcount")) + " | " +
           Str(Int(f, "count")) + " " + Str(Int(f, "finished")) + " | " + Str(Int(h, "finishedcount")) + " " +
           Str(Int(h, "unfinishcount"));
}

// Seeds the data once, then checks for each window the figures, the list sizes and the echoed
// start date; then checks the content of the problem, reviewed and be-reviewed items of window
// 1-2, and finally what another user sees.
TEST(Dashboard, SeededFiguresAreExactForEachWindow) {
    const DashSeed d = SeedDashboard();
    struct Case {
        const char* start;
        const char* end;
        const char* figures;
        size_t problems, reviewed, beReviewed;
    };
    // From 20300102 with an open end: the work orders at 0000, 1200 and on 20300105 give "0 0 1
    // 2", the unhandled row of e4 is the one found item, and the review of 20300107 is the one
    // reviewed item.
    const Case cases[] = {
        {"20300101", "20300102", "1 2 1 1 | 3 1 | 3 2 | 1 1", 3, 1, 1},
        // One day: whatever the time of day after the date.
        {"20300101", "20300101", "1 2 0 0 | 3 1 | 3 2 | 1 0", 3, 1, 0},
        {"20300102", "", "0 0 1 2 | 0 0 | 1 0 | 0 2", 1, 1, 1},
        {"", "", "1 2 1 2 | 3 1 | 4 2 | 1 2", 0, 2, 1},  // all time (problems: every user's)
    };
    for (const auto& c : cases) {
        auto r = Dash(c.start, c.end);
        ASSERT_EQ(r.code(), 1000) << r.body;
        ASSERT_EQ(r.status(), 0) << r.body;
        const auto& data = r.data();
        EXPECT_EQ(Figures(data), c.figures) << c.start << "-" << c.end;
        // The start date comes back as it was sent, even when it is empty.
        EXPECT_EQ(Str(data, "startdate"), c.start);
        // A problems value of 0 skips this check, and the all-time case relies on that.
        if (c.problems) EXPECT_EQ(data.at("problemitems").as_array().size(), c.problems) << c.start << "-" << c.end;
        EXPECT_EQ(data.at("revieweditems").as_array().size(), c.reviewed) << c.start << "-" << c.end;
        EXPECT_EQ(data.at("berevieweditems").as_array().size(), c.beReviewed) << c.start << "-" << c.end;
    }

    auto r = Dash("20300101", "20300102");
    const auto& data = r.data();
    // Every user's problems, each with its links resolved; a missing link
    // gives empty texts and 0.
    json::object byId;
    // Keying by edbid makes the checks below independent of the list's order; a repeated id would
    // merge two entries and fail the size check.
    for (const auto& p : data.at("problemitems").as_array()) byId[Str(Int(p, "edbid"))] = p;
    ASSERT_EQ(byId.size(), 3u);
    // problem[0] is the fully linked row: item, both classes, scene item with its responsible
    // person, and risk level.
    const auto& p0 = byId.at(Str(d.problem[0]));
    EXPECT_EQ(Keys(p0), (std::vector<std::string>{"edbid", "eidid", "eidcode", "eidname", "eicid", "eicname", "siid",
                                                   "sicode", "siname", "sicid", "sicname", "respid", "respcode",
                                                   "respname", "rlid", "rlname", "rlcolor", "isrectify", "isfinish",
                                                   "createuserid", "createusercode", "createusername"}));
    EXPECT_EQ(Str(p0, "eidcode"), "EIDA");
    EXPECT_EQ(Str(p0, "eicname"), "da item class");
    EXPECT_EQ(Int(p0, "siid"), d.si);
    EXPECT_EQ(Str(p0, "sicname"), "da scene class");
    EXPECT_EQ(Int(p0, "respid"), V);
    EXPECT_EQ(Str(p0, "respcode"), "svv");
    EXPECT_EQ(Int(p0, "rlid"), d.rl);
    EXPECT_EQ(Str(p0, "rlcolor"), "red");
    // The flags come back as text: a stored 1 reads 是 and a stored 0 reads 否.
    EXPECT_EQ(Str(p0, "isrectify"), "是");
    EXPECT_EQ(Str(p0, "isfinish"), "否");
    EXPECT_EQ(Int(p0, "createuserid"), V);  // the doc's creator, not the row's
    EXPECT_EQ(Str(p0, "createusername"), "svv-name");
    const auto& p1 = byId.at(Str(d.problem[1]));
    // problem[1] stores risklevel_id 0, which names no level, so its id reads 0 and the level's
    // texts are empty.
    EXPECT_EQ(Int(p1, "rlid"), 0);
    EXPECT_EQ(Str(p1, "rlname"), "");
    EXPECT_EQ(Str(p1, "rlcolor"), "");
    EXPECT_EQ(Str(p1, "isfinish"), "是");
    const auto& p2 = byId.at(Str(d.problem[2]));
    // problem[2] names item 999999, which does not exist; the id comes back as stored, while the
    // item's texts and its class id fall back to empty and 0.
    EXPECT_EQ(Int(p2, "eidid"), 999999);
    EXPECT_EQ(Str(p2, "eidcode"), "");
    EXPECT_EQ(Int(p2, "eicid"), 0);

    // The one review U made in the window, given with the reviewed doc's scene item and with that
    // doc's creator.
    const auto& made = data.at("revieweditems").at(0);
    EXPECT_EQ(Keys(made), (std::vector<std::string>{"id", "hid", "billnumber", "starttime", "endtime", "consumesec",
                                                    "siid", "sicode", "siname", "createuserid", "createusercode",
                                                    "createusername"}));
    EXPECT_EQ(Int(made, "hid"), d.e1);
    EXPECT_EQ(Int(made, "consumesec"), 42);
    EXPECT_EQ(Str(made, "sicode"), "SIDA");
    EXPECT_EQ(Int(made, "createuserid"), V);
    // The one review of U's doc e3; the reviewer is given separately as reviewuserid.
    const auto& got = data.at("berevieweditems").at(0);
    EXPECT_EQ(Int(got, "hid"), d.e3);
    EXPECT_EQ(Int(got, "reviewuserid"), V);
    EXPECT_EQ(Str(got, "reviewusercode"), "svv");
    EXPECT_EQ(Str(got, "starttime"), "20300102093000");

    // Another user's dashboard counts nothing of U's, and empty lists stay lists.
    r = admin.Post("/api/v1/da/data", json::object{{"startdate", "20300103"}, {"enddate", "20300104"}});
    ASSERT_EQ(r.status(), 0);
    // Every seeded work order, row and review names U or V, never the admin, so all four groups
    // are zero.
    EXPECT_EQ(Figures(r.data()), "0 0 0 0 | 0 0 | 0 0 | 0 0");
    // No seeded problem row falls in 20300103-20300104, so the list is empty here, and it must
    // still come back as an array, not null.
    EXPECT_TRUE(r.data().at("problemitems").as_array().empty());
    EXPECT_TRUE(r.data().at("revieweditems").is_array());
}

TEST(Dashboard, WindowValuesAreBoundNotSpliced) {
    // If the start were spliced into the SQL, the or clause would match every row; bound as one
    // text value, it compares after every seeded 2030 start, so nothing counts.
    auto r = Dash("9999' or '1'='1", "");
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(Figures(r.data()), "0 0 0 0 | 0 0 | 0 0 | 0 0");
}

// ---- risk trend ---------------------------------------------------------------------

harness::Reply Trend(const std::string& start, const std::string& end) {
    // The trend is requested as admin; its window is compared with each doc's billdate text.
    return admin.Post("/api/v1/da/risktrend", json::object{{"startdate", start}, {"enddate", end}});
}

// Counts the live abnormal rows (iserr 1) of live docs for each bill date and risk level, and
// labels each count with year, month, ISO week and day.
TEST(RiskTrend, CountsPerDayAndLevelWithIsoWeekLabels) {
    const int32_t rlA = Ins("risklevel", "name, color", "'trend a', 'orange'");
    const int32_t rlB = Ins("risklevel", "name, color", "'trend b', 'purple'");
    auto doc = [](const std::string& billdate, int dr = 0) {
        return Ins("executedoc_h", "billnumber, billdate, dr", "'EDTR', '" + billdate + "', " + Str(dr));
    };
    auto rows = [](int32_t hid, int32_t rl, int n, int iserr = 1, int dr = 0) {
        Q("insert into executedoc_b(hid, iserr, risklevel_id, dr) select " + Str(hid) + ", " + Str(iserr) + ", " + Str(rl) +
          ", " + Str(dr) + " from generate_series(1, " + Str(n) + ")");
    };
    // On 20241230 the counts are 3 for level A, 1 for level B and 2 with no level; the five normal
    // and four deleted level-A rows add nothing.
    const int32_t d30 = doc("20241230");
    rows(d30, rlA, 3);
    rows(d30, rlB, 1);
    rows(d30, 0, 2);
    rows(d30, rlA, 5, 0);     // not abnormal
    rows(d30, rlA, 4, 1, 1);  // deleted rows
    rows(doc("20241231", 1), rlA, 7);  // deleted doc
    rows(doc("20241231"), rlA, 1);
    // The window 20241229-20241240 is compared as text, so this impossible date is kept; its ISO
    // week label comes back empty.
    rows(doc("20241232"), rlB, 2);  // a stored text that is no date
    // Both 2021 dates fall outside the first window and are used for the week-53 check further
    // down.
    rows(doc("20210101"), rlA, 1);
    rows(doc("20210104"), rlA, 1);

    // The end 20241240 is no real date either; as text it sorts above 20241232, so that day is
    // inside the window.
    auto r = Trend("20241229", "20241240");
    ASSERT_EQ(r.status(), 0) << r.body;
    std::vector<std::string> got;
    for (const auto& t : r.data().at("risktrends").as_array()) {
        got.push_back(Str(t, "occyear") + " " + Str(t, "occmonth") + " " + Str(t, "occweek") + " " +
                      Str(t, "occday") + " " + Str(Int(t.at("risklevel"), "id")) + " " + Str(Int(t, "totalnumber")));
        // Level id 0 names no level: the row is still counted, but the level's name and color come
        // back empty.
        if (Int(t.at("risklevel"), "id") == rlB) EXPECT_EQ(Str(t.at("risklevel"), "color"), "purple");
        if (Int(t.at("risklevel"), "id") == 0) {
            EXPECT_EQ(Str(t.at("risklevel"), "name"), "");
            EXPECT_EQ(Str(t.at("risklevel"), "color"), "");
        }
    }
    // By day ascending; the levels of one day in no fixed order.
    std::vector<std::string> want{
        "2024 202412 2025W01 20241230 0 2",
        "2024 202412 2025W01 20241230 " + Str(rlA) + " 3",
        "2024 202412 2025W01 20241230 " + Str(rlB) + " 1",
        "2024 202412 2025W01 20241231 " + Str(rlA) + " 1",
        "2024 202412  20241232 " + Str(rlB) + " 2",
    };
    // 2024-12-30 is a Monday that ISO counts in week 1 of 2025, so its label is 2025W01 while
    // occyear stays 2024.
    ASSERT_EQ(got.size(), want.size()) << r.body;
    // Only the first three entries share a day, and the levels within one day have no fixed order,
    // so only those three are sorted before the comparison.
    std::sort(got.begin(), got.begin() + 3);
    std::sort(want.begin(), want.begin() + 3);
    EXPECT_EQ(got, want);
    EXPECT_EQ(Keys(r.data().at("risktrends").at(0)),
              (std::vector<std::string>{"occyear", "occmonth", "occweek", "occday", "risklevel", "totalnumber"}));

    // The end date is included; ISO week 53 of 2020 stays in 2020.
    r = Trend("20210101", "20210104");
    ASSERT_EQ(r.status(), 0) << r.body;
    // 20210101 is a Friday, which ISO puts in week 53 of 2020, and 20210104 is the Monday that
    // starts 2021W01.
    ASSERT_EQ(r.data().at("risktrends").as_array().size(), 2u);
    EXPECT_EQ(Str(r.data().at("risktrends").at(0), "occweek"), "2020W53");
    EXPECT_EQ(Str(r.data().at("risktrends").at(1), "occweek"), "2021W01");

    // No rows: an empty list. Open bounds: every bill date.
    r = Trend("19000101", "19000102");
    ASSERT_EQ(r.status(), 0);
    EXPECT_TRUE(r.data().at("risktrends").as_array().empty());
    r = Trend("", "");
    ASSERT_EQ(r.status(), 0);
    // The open query also returns the bill dates of the other tests, so only this test's two odd
    // days are counted; each has one level and so one entry.
    int days = 0;
    for (const auto& t : r.data().at("risktrends").as_array())
        days += Str(t, "occday") == "20210101" || Str(t, "occday") == "20241232";
    EXPECT_EQ(days, 2);
}

// ---- reports ---------------------------------------------------------------------

struct RepSeed {
    // Ids of the planted report rows, read by the three report tests.
    int32_t dept = 0, si = 0, tmpl = 0, u3 = 0, u10 = 0, wo = 0, wb1 = 0, wb2 = 0, edw = 0;
    int32_t eh = 0, eb1 = 0, eb2 = 0, eb3 = 0, dd = 0, rl = 0, eid = 0;
};

// A filelist row whose stored and original names are both name, with a fixed 64-character hash;
// the id it returns is what the file links below point at.
int32_t StoredFile(const std::string& name) {
    return Ins("filelist", "filehash, miniofilename, originfilename, filetype, uploaddate",
               "'" + std::string(64, 'e') + "', '" + name + "', '" + name + "', '.jpg', now()");
}

// The static initializer seeds the data on the first call, from whichever report test runs first;
// later calls return the same ids, so the tests can run in any order and share one seed.
const RepSeed& Reports() {
    static const RepSeed seed = [] {
        RepSeed s;
        // The scene item's udf3 and udf10 point at these two records, which fill the udf3 and
        // udf10 code and name fields of every report.
        s.dept = Ins("department", "deptcode, deptname", "'SVD', 'site dept'");
        s.u3 = Ins("userdefinedoc", "doccode, docname", "'U3C', 'udf three'");
        s.u10 = Ins("userdefinedoc", "doccode, docname", "'U10C', 'udf ten'");
        const int32_t sic = Ins("sceneitemclass", "classname", "'rep class'");
        s.si = Ins("sceneitem", "code, name, class_id, respperson_id, respdept_id, udf3, udf10",
                   "'SI2', 'scene two', " + Str(sic) + ", " + Str(V) + ", " + Str(s.dept) + ", " + Str(s.u3) + ", " +
                       Str(s.u10));
        s.tmpl = Ins("exectivetemplate_h", "templatecode, templatename", "'T1', 'tmpl one'");
        s.wo = Ins("workorder_h", "billnumber, billdate, dept_id, description, status, workdate",
                   "'WOREP1', '20310101', " + Str(s.dept) + ", 'wo head', 2, '20310102'");
        // The execute doc made from wb1 (its ev_id) and created by V; the work-order report shows
        // it as the actual executor.
        s.edw = Ins("executedoc_h", "billnumber, billdate, starttime, endtime, status, createuserid",
                    "'EDW1', '20310103', '203101030800', '203101030900', 1, " + Str(V));
        // wb1 fills every linked field; its create_time of 00:00 UTC and confirm_time of 01:02:03
        // UTC come back as 05:45:00 and 06:47:03 in the host zone.
        s.wb1 = Ins("workorder_b",
                    "hid, rownumber, si_id, ep_id, description, eit_id, starttime, endtime, status, ev_id, evnumber, "
                    "createuserid, confirmuserid, create_time, confirm_time",
                    Str(s.wo) + ", 10, " + Str(s.si) + ", " + Str(U) + ", 'row one', " + Str(s.tmpl) +
                        ", '203101010800', '203101011000', 2, " + Str(s.edw) + ", 'EDW1', " + Str(U) + ", " + Str(V) +
                        ", '2031-01-01 00:00:00+00', '2031-01-01 01:02:03+00'");
        // Never confirmed, no scene item or template, an executor that does not exist.
        s.wb2 = Ins("workorder_b", "hid, rownumber, ep_id, starttime, status, createuserid, create_time, confirm_time",
                    Str(s.wo) + ", 20, 999999, '203101020800', 0, " + Str(U) +
                        ", '2031-01-01 00:00:00+00', '2031-01-01 00:00:00+00'");
        // A deleted row of the same order, which no report may list.
        Ins("workorder_b", "hid, rownumber, dr", Str(s.wo) + ", 30, 1");

        s.rl = Ins("risklevel", "name, color", "'rep level', 'yellow'");
        const int32_t eic = Ins("exectiveitemclass", "classname", "'rep item class'");
        s.eid = Ins("exectiveitem", "itemcode, itemname, class_id", "'EID1', 'item one', " + Str(eic));
        // eh names the work order and wb1 as its source, and V as its creator.
        s.eh = Ins("executedoc_h",
                   "billnumber, billdate, dept_id, description, status, sourcetype, sourcebillnumber, source_hid, "
                   "sourcerownumber, source_bid, starttime, endtime, si_id, ep_id, eit_id, createuserid",
                   "'EDREP1', '20310110', " + Str(s.dept) + ", 'ed head', 1, 'WO', 'WOREP1', " + Str(s.wo) + ", 10, " +
                       Str(s.wb1) + ", '203101100800', '203101100900', " + Str(s.si) + ", " + Str(U) + ", " + Str(s.tmpl) +
                       ", " + Str(V));
        // The disposal doc that eb1 hands its problem to: sent to V (dp_id), created by U and
        // confirmed by V.
        s.dd = Ins("disposedoc",
                   "billnumber, billdate, dp_id, starttime, endtime, description, status, createuserid, confirmuserid",
                   "'DDREP1', '20310111', " + Str(V) + ", '203101111000', '203101111100', 'dd desc', 1, " + Str(U) +
                       ", " + Str(V));
        // eb1 is abnormal with a follow-up by V and the disposal doc dd; its stamps of 12:00 and
        // 12:30 UTC read back as 17:45 and 18:15.
        s.eb1 = Ins("executedoc_b",
                    "hid, rownumber, eid_id, risklevel_id, exectivevalue, exectivevaluedisp, description, "
                    "ischeckerror, isrequirefile, isonsitephoto, iserr, isrectify, ishandle, hp_id, handlestarttime, "
                    "handleendtime, status, isfromeit, isfinish, dd_id, ddnumber, createuserid, confirmuserid, "
                    "create_time, confirm_time",
                    Str(s.eh) + ", 1, " + Str(s.eid) + ", " + Str(s.rl) +
                        ", '12', '12 kg', 'b one', 1, 1, 0, 1, 0, 1, " + Str(V) +
                        ", '203101101000', '203101101100', 2, 1, 0, " + Str(s.dd) + ", 'DDREP1', " + Str(U) + ", " +
                        Str(V) + ", '2031-01-10 12:00:00+00', '2031-01-10 12:30:00+00'");
        // Put right on site, a handler stored but no follow-up, no item or level.
        s.eb2 = Ins("executedoc_b", "hid, rownumber, iserr, isrectify, ishandle, hp_id, handlestarttime, createuserid",
                    Str(s.eh) + ", 2, 1, 1, 0, " + Str(V) + ", '203101101000', " + Str(U));
        // eb3 is the only normal row, so the disposal report leaves it out and the iserr = 0
        // filter keeps only it.
        s.eb3 = Ins("executedoc_b", "hid, rownumber, iserr", Str(s.eh) + ", 3, 0");
        // A deleted abnormal row, which is kept out of both the execute-doc and disposal reports.
        Ins("executedoc_b", "hid, rownumber, iserr, dr", Str(s.eh) + ", 4, 1, 1");

        // Of eb1's two photos only p1 stays live; the deleted link to p2 must not be listed.
        Ins("executedoc_file", "billhid, billbid, fileid", Str(s.eh) + ", " + Str(s.eb1) + ", " + Str(StoredFile("p1.jpg")));
        Ins("executedoc_file", "billhid, billbid, fileid, dr",
            Str(s.eh) + ", " + Str(s.eb1) + ", " + Str(StoredFile("p2.jpg")) + ", 1");
        // The disposal doc's file link points at dd through both billhid and billbid.
        Ins("disposedoc_file", "billhid, billbid, fileid", Str(s.dd) + ", " + Str(s.dd) + ", " + Str(StoredFile("d1.jpg")));
        return s;
    }();
    return seed;
}

// Posts a where-clause fragment to one of the reports; the fragments below use the aliases h, b,
// si and dd and end with a space.
harness::Reply Rep(const std::string& which, const std::string& q) {
    return userU.Post("/api/v1/rep/" + which, json::object{{"queryString", q}});
}

// Ten custom-field code and name pairs that each report puts after its own keys.
const std::vector<std::string> kUdfKeys = {"udf1code", "udf1name", "udf2code", "udf2name", "udf3code",
                                           "udf3name", "udf4code", "udf4name", "udf5code", "udf5name",
                                           "udf6code", "udf6name", "udf7code", "udf7name", "udf8code",
                                           "udf8name", "udf9code", "udf9name", "udf10code", "udf10name"};

// keys is taken by value, so the braced list from the caller is extended and returned without
// copying it again.
std::vector<std::string> WithUdf(std::vector<std::string> keys) {
    keys.insert(keys.end(), kUdfKeys.begin(), kUdfKeys.end());
    return keys;
}

// The lines of a report keyed by one id field.
json::object LinesBy(const harness::Reply& r, const char* key) {
    // Keys each line by the text of one id field, so the tests can look lines up in any order; a
    // repeated id would collapse two lines into one.
    json::object out;
    for (const auto& l : r.data().as_array()) out[Str(Int(l, key))] = l;
    return out;
}

TEST(Reports, WorkOrderLines) {
    const RepSeed& s = Reports();
    // Only the two live rows of WOREP1 come back.
    auto r = Rep("wor", "h.billnumber = 'WOREP1' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    const json::object lines = LinesBy(r, "wobid");
    ASSERT_EQ(lines.size(), 2u);
    const auto& l1 = lines.at(Str(s.wb1));
    EXPECT_EQ(Keys(l1),
              WithUdf({"wobid", "wohid", "wobilldate", "wobillnumber", "worownumber", "siid", "sicode", "siname",
                       "resppersonid", "resppersoncode", "resppersonname", "respdeptid", "respdeptcode",
                       "respdeptname", "planepid", "planepcode", "planepname", "wordescription", "eitid", "eitcode",
                       "eitname", "wostarttime", "woendtime", "worstatus", "wocreatedate", "wocreateuserid",
                       "wocreateusercode", "wocreateusername", "woconfirmdate", "woconfirmuserid", "confirmusercode",
                       "confirmusername", "wodeptid", "wodeptcode", "wodeptname", "wodescription", "wostatus",
                       "woworkdate", "evhid", "evnumber", "edcreateuserid", "edcreateusercode", "edcreateusername",
                       "edbilldate", "edstarttime", "edendtime", "edhstatus"}));
    EXPECT_EQ(Int(l1, "wohid"), s.wo);
    EXPECT_EQ(Str(l1, "wobilldate"), "20310101");
    EXPECT_EQ(Int(l1, "worownumber"), 10);
    EXPECT_EQ(Str(l1, "siname"), "scene two");
    EXPECT_EQ(Str(l1, "resppersoncode"), "svv");
    EXPECT_EQ(Str(l1, "respdeptname"), "site dept");
    EXPECT_EQ(Str(l1, "planepcode"), "svu");
    EXPECT_EQ(Str(l1, "eitcode"), "T1");
    EXPECT_EQ(Str(l1, "eitname"), "tmpl one");
    EXPECT_EQ(Int(l1, "worstatus"), 2);
    // Stamps in the host's zone (+05:45).
    EXPECT_EQ(Str(l1, "wocreatedate"), "2031-01-01 05:45:00");
    EXPECT_EQ(Str(l1, "woconfirmdate"), "2031-01-01 06:47:03");
    EXPECT_EQ(Str(l1, "wocreateusername"), "svu-name");
    EXPECT_EQ(Int(l1, "woconfirmuserid"), V);
    EXPECT_EQ(Str(l1, "confirmusercode"), "svv");
    EXPECT_EQ(Str(l1, "wodeptcode"), "SVD");
    EXPECT_EQ(Int(l1, "wostatus"), 2);
    EXPECT_EQ(Str(l1, "woworkdate"), "20310102");
    // The execute doc made from the row and its creator, the actual executor.
    EXPECT_EQ(Int(l1, "evhid"), s.edw);
    EXPECT_EQ(Str(l1, "evnumber"), "EDW1");
    EXPECT_EQ(Int(l1, "edcreateuserid"), V);
    EXPECT_EQ(Str(l1, "edcreateusercode"), "svv");
    EXPECT_EQ(Str(l1, "edbilldate"), "20310103");
    EXPECT_EQ(Str(l1, "edstarttime"), "203101030800");
    EXPECT_EQ(Int(l1, "edhstatus"), 1);
    EXPECT_EQ(Str(l1, "udf3code"), "U3C");
    EXPECT_EQ(Str(l1, "udf3name"), "udf three");
    EXPECT_EQ(Str(l1, "udf10code"), "U10C");
    EXPECT_EQ(Str(l1, "udf10name"), "udf ten");
    EXPECT_EQ(Str(l1, "udf1code"), "");

    // No execute doc, never confirmed, missing scene item, template and executor.
    const auto& l2 = lines.at(Str(s.wb2));
    // wb2 has no execute doc: its edhstatus reads 4, while the other missing links read 0 or
    // empty.
    EXPECT_EQ(Int(l2, "edhstatus"), 4);
    EXPECT_EQ(Int(l2, "evhid"), 0);
    EXPECT_EQ(Int(l2, "edcreateuserid"), 0);
    EXPECT_EQ(Str(l2, "edbilldate"), "");
    EXPECT_EQ(Int(l2, "woconfirmuserid"), 0);
    EXPECT_EQ(Str(l2, "confirmusercode"), "");
    // The confirm stamp comes back as stored and shifted to the host zone, even though no
    // confirmer is set.
    EXPECT_EQ(Str(l2, "woconfirmdate"), "2031-01-01 05:45:00");
    EXPECT_EQ(Int(l2, "siid"), 0);
    EXPECT_EQ(Str(l2, "sicode"), "");
    EXPECT_EQ(Int(l2, "resppersonid"), 0);
    // The executor's id comes back as stored, although no such user exists; only its code and name
    // are empty.
    EXPECT_EQ(Int(l2, "planepid"), 999999);
    EXPECT_EQ(Str(l2, "planepcode"), "");
    EXPECT_EQ(Str(l2, "eitname"), "");
    EXPECT_EQ(Str(l2, "udf10code"), "");

    // A custom field filters by the archive record's id.
    r = Rep("wor", "h.billnumber = 'WOREP1' and si.udf3 = " + Str(s.u3) + " ");
    ASSERT_EQ(r.status(), 0) << r.body;
    // Only wb1's scene item has udf3 set to the record u3.
    ASSERT_EQ(r.data().as_array().size(), 1u);
    EXPECT_EQ(Int(r.data().at(0), "wobid"), s.wb1);
    // Filtering udf3 by the id of the udf10 record matches no row, which gives the empty-result
    // status 90904, just as an unknown bill number does.
    EXPECT_EQ(Rep("wor", "si.udf3 = " + Str(s.u10) + " ").status(), 90904);
}

TEST(Reports, ExecuteDocLines) {
    const RepSeed& s = Reports();
    auto r = Rep("edr", "h.billnumber = 'EDREP1' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    const json::object lines = LinesBy(r, "bid");
    // The three live rows of EDREP1; the deleted fourth is left out.
    ASSERT_EQ(lines.size(), 3u);
    const auto& l1 = lines.at(Str(s.eb1));
    EXPECT_EQ(Keys(l1),
              WithUdf({"bid", "hid", "billnumber", "rownumber", "billdate", "hdeptid", "hdeptcode", "hdeptname",
                       "hdescription", "hstatus", "sourcetype", "sourcehid", "sourcebillnumber", "sourcerownumber",
                       "sourcebid", "hstarttime", "hendtime", "siid", "sicode", "siname", "siclassid", "epid",
                       "epcode", "epname", "eitid", "eitcode", "eitname", "eidid", "eidcode", "eidname", "rlid",
                       "rlname", "rlcolor", "exectiveValue", "exectivevaluedisp", "bdescription", "isCheckError",
                       "isrequirefile", "isonsitephoto", "iserr", "isrectify", "ishandle", "hpid", "hpcode", "hpname",
                       "handlestarttime", "handleendtime", "bstatus", "isfromeit", "isfinish", "ddid", "ddnumber",
                       "createdate", "createuserid", "createusercode", "createusername", "confirmdate",
                       "confirmuserid", "confirmusercode", "confirmusername"}));
    EXPECT_EQ(Int(l1, "hid"), s.eh);
    EXPECT_EQ(Str(l1, "hdeptname"), "site dept");
    EXPECT_EQ(Str(l1, "sourcetype"), "WO");
    // sourcehid is read as text, while sourcebid is read as a number.
    EXPECT_EQ(Str(l1, "sourcehid"), Str(s.wo));
    EXPECT_EQ(Int(l1, "sourcebid"), s.wb1);
    EXPECT_EQ(Int(l1, "sourcerownumber"), 10);
    EXPECT_EQ(Str(l1, "hstarttime"), "203101100800");
    // The expected class is read back from the scene item itself.
    EXPECT_EQ(Int(l1, "siclassid"), std::stoi(Q("select class_id from sceneitem where id=" + Str(s.si))));
    EXPECT_EQ(Str(l1, "epcode"), "svu");
    EXPECT_EQ(Str(l1, "eitcode"), "T1");
    EXPECT_EQ(Str(l1, "eidname"), "item one");
    EXPECT_EQ(Int(l1, "rlid"), s.rl);
    EXPECT_EQ(Str(l1, "rlcolor"), "yellow");
    EXPECT_EQ(Str(l1, "exectiveValue"), "12");
    EXPECT_EQ(Str(l1, "exectivevaluedisp"), "12 kg");
    EXPECT_EQ(Int(l1, "isCheckError"), 1);
    EXPECT_EQ(Int(l1, "hpid"), V);
    EXPECT_EQ(Str(l1, "hpname"), "svv-name");
    EXPECT_EQ(Str(l1, "handlestarttime"), "203101101000");
    EXPECT_EQ(Int(l1, "bstatus"), 2);
    EXPECT_EQ(Int(l1, "ddid"), s.dd);
    // The row's create_time of 12:00 UTC, shifted by +05:45.
    EXPECT_EQ(Str(l1, "createdate"), "2031-01-10 17:45:00");
    EXPECT_EQ(Str(l1, "confirmdate"), "2031-01-10 18:15:00");
    EXPECT_EQ(Str(l1, "confirmusercode"), "svv");
    EXPECT_EQ(Str(l1, "udf10name"), "udf ten");

    // No level: "white"; no follow-up: no handler and no handling times.
    const auto& l2 = lines.at(Str(s.eb2));
    EXPECT_EQ(Int(l2, "rlid"), 0);
    EXPECT_EQ(Str(l2, "rlname"), "");
    EXPECT_EQ(Str(l2, "rlcolor"), "white");
    // eb2 stores hp_id V and a handle start, but with ishandle 0 the handler and the handling
    // times come back empty.
    EXPECT_EQ(Int(l2, "hpid"), 0);
    EXPECT_EQ(Str(l2, "hpcode"), "");
    EXPECT_EQ(Str(l2, "handlestarttime"), "");
    EXPECT_EQ(Int(l2, "confirmuserid"), 0);
    EXPECT_EQ(Str(l2, "confirmusername"), "");

    // A filter on the row alias b; eb3 is the only normal row.
    r = Rep("edr", "h.billnumber = 'EDREP1' and b.iserr = 0 ");
    ASSERT_EQ(r.status(), 0);
    ASSERT_EQ(r.data().as_array().size(), 1u);
    EXPECT_EQ(Int(r.data().at(0), "bid"), s.eb3);
}

TEST(Reports, DisposalLinesWithTheirFiles) {
    const RepSeed& s = Reports();
    // The disposal report is filtered on the execute doc's header alias h as well.
    auto r = Rep("ddr", "h.billnumber = 'EDREP1' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    const json::object lines = LinesBy(r, "edbid");
    ASSERT_EQ(lines.size(), 2u);  // the abnormal rows only
    const auto& l1 = lines.at(Str(s.eb1));
    EXPECT_EQ(Keys(l1),
              WithUdf({"edbid", "edhid", "edbillnumber", "edrownumber", "edbilldate", "edhdeptid", "edhdeptcode",
                       "edhdeptname", "siid", "sicode", "siname", "siclassid", "epid", "epcode", "epname", "eidid",
                       "eidcode", "eidname", "rlid", "rlname", "rlcolor", "exectivevalue", "exectivevaluedisp",
                       "edbdescription", "iserr", "isrectify", "ishandle", "hpid", "hpcode", "hpname",
                       "edbstarttime", "edbendtime", "isfinish", "ddid", "ddbillnumber", "ddbilldate", "dddpid",
                       "dpcode", "dpname", "ddstarttime", "ddendtime", "dddescription", "ddstatus", "createuserid",
                       "createusercode", "createusername", "confirmuserid", "confirmusercode", "confirmusername",
                       "problemfiles", "disposefiles"}));
    EXPECT_EQ(Str(l1, "exectivevalue"), "12");
    EXPECT_EQ(Str(l1, "edbstarttime"), "203101101000");
    EXPECT_EQ(Str(l1, "ddbillnumber"), "DDREP1");
    EXPECT_EQ(Int(l1, "dddpid"), V);
    EXPECT_EQ(Str(l1, "dpcode"), "svv");
    EXPECT_EQ(Str(l1, "dddescription"), "dd desc");
    EXPECT_EQ(Int(l1, "ddstatus"), 1);
    // Creator and confirmer of the disposal doc.
    EXPECT_EQ(Int(l1, "createuserid"), U);
    EXPECT_EQ(Str(l1, "confirmusercode"), "svv");
    // Only p1 is listed, because p2's link is deleted.
    ASSERT_EQ(l1.at("problemfiles").as_array().size(), 1u);
    EXPECT_EQ(Str(l1.at("problemfiles").at(0).at("file"), "originfilename"), "p1.jpg");
    ASSERT_EQ(l1.at("disposefiles").as_array().size(), 1u);
    EXPECT_EQ(Str(l1.at("disposefiles").at(0).at("file"), "originfilename"), "d1.jpg");
    EXPECT_EQ(Str(l1, "udf3code"), "U3C");

    // Put right on site and never handed on: listed without disposal.
    const auto& l2 = lines.at(Str(s.eb2));
    EXPECT_EQ(Int(l2, "isrectify"), 1);
    EXPECT_EQ(Int(l2, "ddid"), 0);
    EXPECT_EQ(Int(l2, "ddstatus"), 0);
    EXPECT_EQ(Str(l2, "ddbillnumber"), "");
    EXPECT_EQ(Int(l2, "dddpid"), 0);
    EXPECT_EQ(Str(l2, "rlcolor"), "white");
    EXPECT_TRUE(l2.at("problemfiles").as_array().empty());
    // With no disposal doc, problemfiles is an empty list but disposefiles is null, so a client
    // must handle both shapes.
    EXPECT_TRUE(l2.at("disposefiles").is_null());

    // Filters on the disposal doc's own fields narrow the result to eb1, the only row handed to
    // DDREP1.
    r = Rep("ddr", "dd.billnumber = 'DDREP1' and dd.dp_id = " + Str(V) + " ");
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 1u);
    EXPECT_EQ(Int(r.data().at(0), "edbid"), s.eb1);
}

// Every refused or empty query still answers with code 1000; the status carries the reason and
// data is null.
TEST(Reports, RefusedEmptyAndTooLarge) {
    Reports();
    struct Case {
        const char* which;
        std::string q;
        int64_t status;
    };
    // 90904 means a valid query that found no lines, and 90903 means a fragment the service
    // refuses; the last entry shows that an or clause is refused too.
    const Case cases[] = {
        {"wor", "h.billnumber = 'none such' ", 90904},
        {"edr", "h.billnumber = 'none such' ", 90904},
        {"ddr", "h.billnumber = 'none such' ", 90904},
        // Fields of another report, a field no report has, a quoted id.
        {"wor", "dd.billnumber = 'DDREP1' ", 90903},
        {"edr", "b.ep_id = 1 ", 90903},
        {"ddr", "b.createuserid = 1 ", 90903},
        {"wor", "c.sendto_id = 1 ", 90903},
        {"edr", "si.udf3 = '7' ", 90903},
        {"ddr", "h.billnumber = 'x' or 1=1 ", 90903},
    };
    for (const auto& c : cases) {
        auto r = Rep(c.which, c.q);
        EXPECT_EQ(r.code(), 1000) << c.which << " " << c.q;
        EXPECT_EQ(r.status(), c.status) << c.which << " " << c.q << r.body;
        EXPECT_TRUE(r.data().is_null()) << c.which << " " << c.q;
    }
    // Above the cap of the test configuration (1000): no lines.
    const int32_t h = Ins("workorder_h", "billnumber, billdate", "'WOCAP', '20310505'");
    // 1001 live rows under one header, one more than the cap.
    Q("insert into workorder_b(hid) select " + Str(h) + " from generate_series(1, 1001)");
    auto r = Rep("wor", "h.billnumber = 'WOCAP' ");
    EXPECT_EQ(r.status(), 90905);
    EXPECT_TRUE(r.data().is_null());
    // Marks these rows deleted afterwards, so later queries on this database that skip dr = 1
    // rows, as the reports do, no longer see them.
    Q("update workorder_b set dr = 1 where hid = " + Str(h));
}

// ---- calendar ---------------------------------------------------------------------

harness::Reply Events(int32_t person, const std::string& start, const std::string& end,
                      json::object extra = {}) {
    // These three keys overwrite whatever extra held, so callers can add other fields but cannot
    // change these.
    extra["userid"] = person;
    extra["start"] = start;
    extra["end"] = end;
    return userU.Post("/api/v1/event/list", extra);
}

TEST(Calendar, WorkOrderAndProblemEventsOfThePersonNamed) {
    const int32_t si = Ins("sceneitem", "code, name, class_id", "'SICAL', 'cal scene', 10000");
    const int32_t tmpl = Ins("exectivetemplate_h", "templatecode, templatename", "'TCAL', 'cal tmpl'");
    const int32_t item = Ins("exectiveitem", "itemcode, itemname", "'EICAL', 'cal item'");
    const int32_t wh = Ins("workorder_h", "billnumber, description", "'WOCAL', 'cal wo head'");
    const int32_t whDeleted = Ins("workorder_h", "billnumber, dr", "'WOCALD', 1");
    // wob: a row with V as executor, start and end as yyyymmddhhmm text, scene item s and template
    // t; 0 for s or t names neither.
    auto wob = [&](int32_t hid, int status, const std::string& start, const std::string& end, int32_t s,
                   int32_t t) {
        return Ins("workorder_b", "hid, rownumber, ep_id, status, starttime, endtime, si_id, eit_id, description, "
                                  "createuserid",
                   Str(hid) + ", 10, " + Str(V) + ", " + Str(status) + ", '" + start + "', '" + end + "', " + Str(s) + ", " +
                       Str(t) + ", 'cal row', " + Str(U));
    };
    // Window 2032-03-01 00:00 to 2032-03-02 12:00.
    const int32_t free = wob(wh, 0, "203203010800", "203203011000", si, tmpl);
    // It is kept because the end bound 203203021200 is inclusive; status 3 is shown in grey.
    const int32_t done = wob(wh, 3, "203203021200", "203203021300", si, tmpl);  // starts at the end bound
    // Dropped, because 23:59 on 2032-02-28 is before the start bound.
    wob(wh, 1, "203202282359", "203203010100", si, tmpl);  // starts a minute early
    // Dropped together with its deleted header.
    wob(whDeleted, 1, "203203010900", "203203011000", si, tmpl);
    // A status no row should have, no scene item or template, an end that is no time.
    const int32_t odd = wob(wh, 7, "203203011200", "2032031312xx", 0, 0);

    const int32_t eh = Ins("executedoc_h", "billnumber, description, si_id, eit_id",
                           "'EDCAL', 'cal ed head', " + Str(si) + ", " + Str(tmpl));
    // edb: a row of eh handled by V, with handling from start to 11:30 on 2032-03-01.
    auto edb = [&](int ishandle, int status, const std::string& start) {
        return Ins("executedoc_b", "hid, rownumber, eid_id, ishandle, hp_id, status, handlestarttime, handleendtime, "
                                   "exectivevaluedisp, description, createuserid",
                   Str(eh) + ", 2, " + Str(item) + ", " + Str(ishandle) + ", " + Str(V) + ", " + Str(status) + ", '" + start +
                       "', '203203011130', 'too hot', 'cal ed row', " + Str(U));
    };
    // Status 1 with a follow-up: shown in blue, with one live photo.
    const int32_t problem = edb(1, 1, "203203011000");
    // Status 3: shown in grey, with no files.
    const int32_t finished = edb(1, 3, "203203011100");
    edb(0, 1, "203203011000");  // nothing to follow up
    Ins("executedoc_file", "billhid, billbid, fileid", Str(eh) + ", " + Str(problem) + ", " + Str(StoredFile("c1.jpg")));
    // A deleted link, which must not appear among the event's files.
    Ins("executedoc_file", "billhid, billbid, fileid, dr", Str(eh) + ", " + Str(problem) + ", " + Str(StoredFile("c2.jpg")) + ", 1");

    // U reads V's calendar; what the request carried in the results is replaced.
    auto r = Events(V, "203203010000", "203203021200",
                    json::object{{"resultnumber", 99}, {"events", json::array{json::object{{"id", 1}}}}});
    ASSERT_EQ(r.code(), 1000) << r.body;
    ASSERT_EQ(r.status(), 0) << r.body;
    // The reply echoes the request's fields in this order, with resultnumber and events replaced
    // by the count and the list that were found.
    EXPECT_EQ(Keys(r.data()), (std::vector<std::string>{"userid", "start", "end", "resultnumber", "events"}));
    EXPECT_EQ(Int(r.data(), "resultnumber"), 5);
    const auto& events = r.data().at("events").as_array();
    // Three work-order events (free, done, odd) and two problem events (problem, finished).
    ASSERT_EQ(events.size(), 5u);
    // Work-order events first.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Str(events[i], "billtype"), "WO") << i;
    for (size_t i = 3; i < 5; ++i) EXPECT_EQ(Str(events[i], "billtype"), "ED") << i;
    json::object byId;
    // Ids from the two tables can clash, so the key joins billtype and id.
    for (const auto& e : events) byId[Str(e, "billtype") + Str(Int(e, "id"))] = e;

    const auto& wo = byId.at("WO" + Str(free));
    EXPECT_EQ(Keys(wo), (std::vector<std::string>{"id", "title", "sceneitem", "eit", "start", "end", "status",
                                                  "editable", "allDay", "backgroundColor", "billtype", "hid",
                                                  "billnumber", "rownumber", "hdescription", "bdescription",
                                                  "eidname", "eidvaluedisp", "files", "createuser"}));
    // The title is the prefix, then the scene item's name, then the template's name in angle
    // brackets, although the event's own eit carries only the id.
    EXPECT_EQ(Str(wo, "title"), "执行指令:cal scene<cal tmpl>");
    EXPECT_EQ(Str(wo.at("sceneitem"), "code"), "SICAL");  // the whole scene item
    EXPECT_EQ(Int(wo.at("eit"), "id"), tmpl);
    EXPECT_EQ(Str(wo.at("eit"), "name"), "");  // the template's id alone
    // The stored 203203010800 is read as a wall time in the host zone and printed with the +05:45
    // offset; it is not converted from UTC.
    EXPECT_EQ(Str(wo, "start"), "2032-03-01T08:00:00+05:45");  // the host's zone
    EXPECT_EQ(Str(wo, "end"), "2032-03-01T10:00:00+05:45");
    EXPECT_EQ(Str(wo, "backgroundColor"), "orange");
    EXPECT_FALSE(wo.at("editable").as_bool());
    EXPECT_FALSE(wo.at("allDay").as_bool());
    EXPECT_EQ(Int(wo, "hid"), wh);
    EXPECT_EQ(Str(wo, "billnumber"), "WOCAL");
    EXPECT_EQ(Str(wo, "hdescription"), "cal wo head");
    EXPECT_EQ(Str(wo, "bdescription"), "cal row");
    EXPECT_EQ(Str(wo, "eidname"), "");
    // A work-order event has files set to null, while problem events carry a list.
    EXPECT_TRUE(wo.at("files").is_null());
    EXPECT_EQ(Str(wo.at("createuser"), "code"), "svu");
    EXPECT_EQ(Str(byId.at("WO" + Str(done)), "backgroundColor"), "grey");

    const auto& o = byId.at("WO" + Str(odd));
    // With no scene item and no template both names are empty, which leaves only the prefix and
    // the brackets.
    EXPECT_EQ(Str(o, "title"), "执行指令:<>");
    EXPECT_EQ(Str(o, "backgroundColor"), "");
    EXPECT_EQ(Int(o.at("sceneitem"), "id"), 0);
    EXPECT_EQ(Str(o, "start"), "2032-03-01T12:00:00+05:45");
    EXPECT_TRUE(o.at("end").is_null());

    const auto& ed = byId.at("ED" + Str(problem));
    // For a problem the brackets hold the item's name, not the template's.
    EXPECT_EQ(Str(ed, "title"), "处理问题:cal scene<cal item>");
    EXPECT_EQ(Str(ed, "backgroundColor"), "blue");
    EXPECT_EQ(Str(ed.at("sceneitem"), "name"), "cal scene");
    EXPECT_EQ(Int(ed.at("eit"), "id"), tmpl);
    // The start of a problem event is its handle start, 10:00.
    EXPECT_EQ(Str(ed, "start"), "2032-03-01T10:00:00+05:45");
    EXPECT_EQ(Str(ed, "eidname"), "cal item");
    EXPECT_EQ(Str(ed, "eidvaluedisp"), "too hot");
    EXPECT_EQ(Int(ed, "hid"), eh);
    ASSERT_EQ(ed.at("files").as_array().size(), 1u);
    EXPECT_EQ(Str(ed.at("files").at(0).at("file"), "originfilename"), "c1.jpg");
    const auto& fin = byId.at("ED" + Str(finished));
    EXPECT_EQ(Str(fin, "backgroundColor"), "grey");
    // With no live links the list is empty, unlike the null files of work-order events.
    EXPECT_TRUE(fin.at("files").as_array().empty());

    // Nothing in the window, an empty end, or the signed-in user's own calendar.
    for (const auto& [person, start, end] : {std::tuple{V, "203203030000", "203203040000"},
                                             std::tuple{V, "203203010000", ""},
                                             std::tuple{U, "203203010000", "203203021200"}}) {
        // Each case gives a count of 0 and events as null rather than an empty list: nothing is
        // planted on 3-4 March, an empty end matches nothing here (unlike the dashboard, where it
        // leaves the bound open), and no row names U as executor or handler.
        r = Events(person, start, end);
        ASSERT_EQ(r.status(), 0) << r.body;
        EXPECT_EQ(Int(r.data(), "resultnumber"), 0) << start << "-" << end;
        EXPECT_TRUE(r.data().at("events").is_null()) << start << "-" << end;
    }
}

}  // namespace
