// The messages screen: the comments addressed to the signed-in user (unread,
// read, marking one read) and the two to-do lists, over rows planted with SQL.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "dao/pg/site/executeDoc.h"
#include "pkg/codec/timestamp.h"
#include "setting/setting.h"
#include "support/site_fixture.h"
#include "support/suite.h"
#include "support/users_fixture.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// Clients signed in by the setup below; userN signs in as msgn, who is never sent a comment here,
// so its lists stay empty.
harness::Client userU, userV, userN;
int32_t U = 0, V = 0, W = 0;  // U and V read their messages, W writes them

// Inserts one row and returns its id read back from the returning clause. The values are spliced
// into the SQL as given, so string values must bring their own quotes.
int32_t Ins(const std::string& table, const std::string& cols, const std::string& vals) {
    return std::stoi(Q("insert into " + table + "(" + cols + ") values(" + vals + ") returning id"));
}

// Ids of two scene items and two executive items planted once by the setup. SetUp does not
// truncate their tables, so every test's docs can point at them.
struct Links {
    int32_t si = 0, si2 = 0, eid = 0, eid2 = 0;
} links;

// The setup hook makes four users but logs in only three: W writes the comments and never calls
// the service, and msgn keeps no id because nothing is addressed to it.
const auto* const kEnv = fixture::OnGround({.db = "qv_msg", .more = [] {
    U = fixture::InsertUser(svc, "msgu", "Msgu#1234");
    V = fixture::InsertUser(svc, "msgv", "Msgv#1234");
    W = fixture::InsertUser(svc, "msgw", "Msgw#1234");
    fixture::InsertUser(svc, "msgn", "Msgn#1234");
    userU = fixture::LoginAs(svc, "msgu", "Msgu#1234");
    userV = fixture::LoginAs(svc, "msgv", "Msgv#1234");
    userN = fixture::LoginAs(svc, "msgn", "Msgn#1234");
    ASSERT_FALSE(userU.token.empty());
    ASSERT_FALSE(userV.token.empty());
    ASSERT_FALSE(userN.token.empty());
    links.si = Ins("sceneitem", "code, name, class_id", "'SIM1', 'boiler', 10000");
    links.si2 = Ins("sceneitem", "code, name, class_id", "'SIM2', 'crane', 10000");
    links.eid = Ins("exectiveitem", "itemcode, itemname, class_id, resulttypeid", "'IM1', 'valve', 10000, 301");
    links.eid2 = Ins("exectiveitem", "itemcode, itemname, class_id, resulttypeid", "'IM2', 'rope', 10000, 301");
}});

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        // Two tests lower the cap, to 1 and to 2. Restoring it before each test keeps one test's
        // cap from reaching the next.
        setting::Conf.PqConfig->MaxRecord = 1000;
        // Every test starts without messages or to-do rows.
        Q("truncate executedoc_comment, executedoc_b, executedoc_h, executedoc_file, workorder_b, workorder_h");
    }
};

// An execute doc on `si` with one row per item; returns the row ids.
std::vector<int32_t> Doc(int32_t si, const std::vector<int32_t>& items, const std::string& number = "EDM1") {
    // The header is planted with status 1 and W as creator. Each row gets rownumber 10 times its
    // 1-based position and a display text with the same position, so items {eid, eid2} give rows
    // 10 'shown 1' and 20 'shown 2'.
    const int32_t hid = Ins("executedoc_h", "billnumber, billdate, si_id, status, createuserid",
                            "'" + number + "', '20240301', " + Str(si) + ", 1, " + Str(W));
    std::vector<int32_t> rows;
    for (size_t i = 0; i < items.size(); ++i)
        rows.push_back(Ins("executedoc_b", "hid, rownumber, eid_id, exectivevaluedisp, status, createuserid",
                           Str(hid) + ", " + Str(10 * (i + 1)) + ", " + Str(items[i]) + ", 'shown " + Str(i + 1) + "', 1, " +
                               Str(W)));
    return rows;
}

// The row's doc (0 for a row that does not exist).
int32_t Hid(int32_t bid) {
    // The coalesce turns a missing row into 0 instead of an empty result, which std::stoi would
    // reject.
    return std::stoi(Q("select coalesce((select hid from executedoc_b where id=" + Str(bid) + "), 0)"));
}

// A planted comment's fields. The defaults give an unread, live comment sent by W at one fixed
// minute, written yyyymmddHHMM like the service's times.
struct Comment {
    int32_t bid = 0;
    int32_t to = 0;
    std::string content = "check it";
    int isread = 0;
    int dr = 0;
    int32_t from = 0;  // W when 0
    std::string sendtime = "202403011000";
};

int32_t Add(const Comment& c) {
    const int32_t hid = Hid(c.bid);
    // Billnumber 'EDM1' and rownumber 10 are written whatever row bid names. So comments on the
    // EDM2 or EDM3 docs still carry EDM1. Readtime is filled only when isread is set.
    return Ins("executedoc_comment",
               "bid, hid, billnumber, rownumber, sendto_id, content, isread, readtime, sendtime, createuserid, dr",
               Str(c.bid) + ", " + Str(hid) + ", 'EDM1', 10, " + Str(c.to) + ", '" + c.content + "', " + Str(c.isread) +
                   ", '" + (c.isread ? "202403011100" : "") + "', '" + c.sendtime + "', " + Str(c.from ? c.from : W) +
                   ", " + Str(c.dr));
}

// Yields an empty vector when the reply's data is not an array, as with the null data of status
// 90904. This lets refused cases compare against {}.
std::vector<int64_t> Ids(const harness::Reply& r) {
    std::vector<int64_t> out;
    if (r.data().is_array())
        for (const auto& m : r.data().as_array()) out.push_back(m.at("id").as_int64());
    return out;
}

harness::Reply Unread(const harness::Client& as = userU) { return as.Post("/api/v1/msg/unread"); }
harness::Reply ReadList(const std::string& q, const harness::Client& as = userU) {
    return as.Post("/api/v1/msg/read", json::object{{"querystring", q}});
}

// The message as /msg/unread lists it.
json::value Listed(int32_t id, const harness::Client& as = userU) {
    // Returns a JSON null when the id is not among the unread messages. Callers check is_object
    // before posting it back.
    auto r = Unread(as);
    if (r.data().is_array())
        for (const auto& m : r.data().as_array())
            if (m.at("id").as_int64() == id) return m;
    return nullptr;
}

// The minute now, in the service's zone (the host's).
std::string Minute() {
    // Formats the current minute as yyyymmddHHMM, 12 characters plus the terminator, which fits
    // the 16-byte buffer.
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M", &tm);
    return buf;
}

// ---- unread ------------------------------------------------------------------------

TEST_F(Messages, UnreadListsEveryOwnLiveMessageNewestFirstWithItsRow) {
    // The user with nothing addressed to it gets code 1000 with status 90904 and null data, rather
    // than an empty array.
    auto none = Unread(userN);
    EXPECT_EQ(none.code(), 1000);
    EXPECT_EQ(none.status(), 90904) << none.body;
    EXPECT_TRUE(none.data().is_null());

    const auto rows = Doc(links.si, {links.eid, links.eid2});
    const auto gone = Doc(links.si, {links.eid}, "EDM2");
    // One file is linked to rows[0] twice, once live and once deleted. Only the live link may show
    // up in edfiles.
    const int32_t file = Ins("filelist", "filehash, miniofilename, originfilename, filetype, uploaddate",
                             "'" + std::string(64, 'a') + "', 'm1.jpg', 'photo.jpg', '.jpg', now()");
    Ins("executedoc_file", "billbid, billhid, fileid, createuserid", Str(rows[0]) + ", " + Str(Hid(rows[0])) + ", " +
                                                                         Str(file) + ", " + Str(W));
    Ins("executedoc_file", "billbid, billhid, fileid, createuserid, dr",
        Str(rows[0]) + ", " + Str(Hid(rows[0])) + ", " + Str(file) + ", " + Str(W) + ", 1");

    // All comments share one sendtime. The expected order is therefore the reverse of insertion,
    // with onGone, added last, first.
    const int32_t first = Add({.bid = rows[0], .to = U, .content = "first"});
    const int32_t second = Add({.bid = rows[1], .to = U, .content = "second"});
    const int32_t third = Add({.bid = rows[0], .to = U, .content = "third", .from = V});
    Add({.bid = rows[0], .to = V});                // another user's
    Add({.bid = rows[0], .to = U, .dr = 1});       // deleted comment
    Add({.bid = rows[0], .to = U, .isread = 1});   // read already
    // No executedoc_b row has this id, so the comment must not appear in the list.
    Add({.bid = 999999, .to = U});                 // its row is missing
    const int32_t onGone = Add({.bid = gone[0], .to = U});
    // Before its doc is deleted, the message on EDM2 is still listed.
    EXPECT_EQ(Ids(Unread()), (std::vector<int64_t>{onGone, third, second, first}));
    // The doc is deleted with its rows: its messages leave the list.
    Q("update executedoc_h set dr=1 where id=" + Str(Hid(gone[0])));
    Q("update executedoc_b set dr=1 where id=" + Str(gone[0]));

    // Every unread message, past the record cap of the other lists.
    setting::Conf.PqConfig->MaxRecord = 1;
    // With the cap at 1 the three remaining messages still come back, so this list ignores
    // MaxRecord.
    auto r = Unread();
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(Ids(r), (std::vector<int64_t>{third, second, first}));

    const auto& m = r.data().at(0);
    std::vector<std::string> keys;
    for (const auto& kv : m.as_object()) keys.emplace_back(kv.key());
    // The key order is part of the checked contract, not just the key set.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "hid", "bid", "rownumber", "billnumber", "siid", "sicode", "siname",
                                              "eidid", "eidcode", "eidname", "exectivevaluedisp", "edfiles", "sendto",
                                              "isread", "readtime", "content", "sendtime", "createdate", "createuser",
                                              "modifydate", "modifyuser", "ts", "dr"}));
    EXPECT_EQ(m.at("hid").as_int64(), Hid(rows[0]));
    EXPECT_EQ(m.at("bid").as_int64(), rows[0]);
    EXPECT_EQ(m.at("billnumber").as_string(), "EDM1");
    EXPECT_EQ(m.at("siid").as_int64(), links.si);
    EXPECT_EQ(m.at("sicode").as_string(), "SIM1");
    EXPECT_EQ(m.at("siname").as_string(), "boiler");
    EXPECT_EQ(m.at("eidid").as_int64(), links.eid);
    EXPECT_EQ(m.at("eidcode").as_string(), "IM1");
    EXPECT_EQ(m.at("eidname").as_string(), "valve");
    EXPECT_EQ(m.at("exectivevaluedisp").as_string(), "shown 1");
    EXPECT_EQ(m.at("sendto").at("code").as_string(), "msgu");
    EXPECT_EQ(m.at("createuser").at("code").as_string(), "msgv");
    EXPECT_EQ(m.at("content").as_string(), "third");
    EXPECT_EQ(m.at("readtime").as_string(), "");
    ASSERT_EQ(m.at("edfiles").as_array().size(), 1u);  // the live attachment only
    EXPECT_EQ(m.at("edfiles").at(0).at("file").at("originfilename").as_string(), "photo.jpg");
    // The second message sits on rows[1], which has no files. The third is on rows[0] again and
    // repeats that row's attachment.
    EXPECT_TRUE(r.data().at(1).at("edfiles").as_array().empty());
    EXPECT_EQ(r.data().at(2).at("edfiles").as_array().size(), 1u);  // the same row's files again
    EXPECT_EQ(r.data().at(1).at("eidname").as_string(), "rope");
}

// ---- marking read --------------------------------------------------------------------

TEST_F(Messages, ReadingMovesAMessageToTheReadListOnce) {
    const auto rows = Doc(links.si, {links.eid});
    const int32_t id = Add({.bid = rows[0], .to = U});
    const int32_t other = Add({.bid = rows[0], .to = U});
    json::value m = Listed(id);
    ASSERT_TRUE(m.is_object());

    // The call is bracketed by two readings of the minute. The stored readtime must match one of
    // them even if the minute turns during the request.
    const std::string before = Minute();
    auto r = userU.Post("/api/v1/msg/toread", m);
    const std::string after = Minute();
    ASSERT_EQ(r.code(), 1000);
    ASSERT_EQ(r.status(), 0) << r.body;
    // The reply is the record as posted.
    EXPECT_EQ(r.data().at("isread").as_int64(), 0);
    EXPECT_EQ(r.data().at("modifyuser").at("id").as_int64(), U);
    EXPECT_EQ(Ids(Unread()), (std::vector<int64_t>{other}));
    auto read = ReadList("");
    ASSERT_EQ(read.status(), 0) << read.body;
    ASSERT_EQ(Ids(read), (std::vector<int64_t>{id}));
    const std::string readtime(read.data().at(0).at("readtime").as_string());
    EXPECT_TRUE(readtime == before || readtime == after) << readtime << " " << before;
    EXPECT_EQ(read.data().at(0).at("isread").as_int64(), 1);
    EXPECT_EQ(Q("select modifyuserid from executedoc_comment where id=" + Str(id)), Str(U));

    // Twice, and with a stale stamp: someone else's change comes first.
    EXPECT_EQ(userU.Post("/api/v1/msg/toread", m).status(), 10001);
    json::value stale = Listed(other);
    // Bumping ts makes the copy taken by Listed older than the stored row, so its post must fail.
    Q("update executedoc_comment set ts = ts + interval '1 second' where id=" + Str(other));
    EXPECT_EQ(userU.Post("/api/v1/msg/toread", stale).status(), 10001);
    EXPECT_EQ(Q("select isread from executedoc_comment where id=" + Str(other)), "0");
}

TEST_F(Messages, OnlyTheRecipientReadsAMessage) {
    const auto rows = Doc(links.si, {links.eid});
    const int32_t id = Add({.bid = rows[0], .to = V});
    json::value m = Listed(id, userV);
    ASSERT_TRUE(m.is_object());
    // Rewriting sendto in the body to name U does not get U through. Both the plain and the
    // altered record are refused with 11500.
    json::value namingMe = m;
    namingMe.as_object()["sendto"] = json::object{{"id", U}};
    for (const auto& body : {m, namingMe}) {
        auto r = userU.Post("/api/v1/msg/toread", body);
        EXPECT_EQ(r.code(), 1000);
        EXPECT_EQ(r.status(), 11500) << r.body;
    }
    // isread 0, an empty readtime and modifyuserid 0 concatenate to "0//0", showing that neither
    // refused post changed the row.
    EXPECT_EQ(Q("select isread || '/' || readtime || '/' || modifyuserid from executedoc_comment where id=" + Str(id)),
              "0//0");
    // The untouched record, posted by its real recipient V, is accepted.
    EXPECT_EQ(userV.Post("/api/v1/msg/toread", m).status(), 0);
}

TEST_F(Messages, TwoReadersAtOnceChangeTheMessageOnce) {
    const auto rows = Doc(links.si, {links.eid});
    const int32_t id = Add({.bid = rows[0], .to = U});
    json::value m = Listed(id);
    for (int round = 0; round < 5; ++round) {
        // The message is reset to unread each round. It is listed again afterwards so both threads
        // post a stamp that matches the stored row.
        Q("update executedoc_comment set isread=0, readtime='' where id=" + Str(id));
        m = Listed(id);
        int64_t st[2] = {};
        std::thread a([&] { st[0] = userU.Post("/api/v1/msg/toread", m).status(); });
        std::thread b([&] { st[1] = userU.Post("/api/v1/msg/toread", m).status(); });
        a.join();
        b.join();
        // In each round exactly one reader wins with 0 and the other gets 10001.
        EXPECT_EQ(std::min(st[0], st[1]), 0);
        EXPECT_EQ(std::max(st[0], st[1]), 10001);
    }
}

// ---- read list ------------------------------------------------------------------------

TEST_F(Messages, ReadListTakesTheClientsConditionWithinTheUsersOwn) {
    const auto rows = Doc(links.si, {links.eid, links.eid2});
    const auto crane = Doc(links.si2, {links.eid}, "EDM3");
    const int32_t pump = Add({.bid = rows[0], .to = U, .content = "pump leaks", .isread = 1});
    const int32_t rope = Add({.bid = rows[1], .to = U, .content = "rope worn", .isread = 1, .from = V,
                              .sendtime = "202403051200"});
    const int32_t onCrane = Add({.bid = crane[0], .to = U, .content = "pump on crane", .isread = 1,
                                 .sendtime = "202403081200"});
    Add({.bid = rows[0], .to = U, .content = "pump unread"});                    // unread
    Add({.bid = rows[0], .to = V, .content = "pump for V", .isread = 1});        // another user's
    Add({.bid = rows[0], .to = U, .content = "pump gone", .isread = 1, .dr = 1});  // deleted

    struct Case {
        std::string q;
        int64_t status;
        std::vector<int64_t> ids;
    };
    // Expected ids are ordered by sendtime, latest first: onCrane 0308, rope 0305, pump 0301. The
    // billnumber case matches all three because Add writes 'EDM1' on every comment. In the "or"
    // case the W clause matches pump and onCrane, which W wrote, but not W's unread, deleted or
    // other-recipient comments.
    const Case cases[] = {
        {"", 0, {onCrane, rope, pump}},
        {"c.content ilike '%pump%' ", 0, {onCrane, pump}},
        {"c.content not ilike '%pump%' ", 0, {rope}},
        {"c.sendtime >= '202403050000' and c.sendtime <= '202403052359' ", 0, {rope}},
        {"c.createuserid = " + Str(V) + " ", 0, {rope}},
        {"h.si_id = " + Str(links.si2) + " ", 0, {onCrane}},
        {"b.eid_id = " + Str(links.eid2) + " ", 0, {rope}},
        {"c.billnumber = 'EDM1' ", 0, {onCrane, rope, pump}},
        {"c.content ilike '%nothing%' ", 90904, {}},
        // A client "or" stays inside the user's own read messages.
        {"c.content ilike '%zzz%' or c.createuserid = " + Str(W) + " ", 0, {onCrane, pump}},
        // Fields outside the set: refused before anything is read.
        {"c.sendto_id = " + Str(V) + " ", 90903, {}},
        {"c.isread = 0 ", 90903, {}},
        {"c.content ilike '%pump%' or c.sendto_id = " + Str(V) + " ", 90903, {}},
        {"c.content = 'x'; delete from executedoc_comment ", 90903, {}},
    };
    for (const auto& c : cases) {
        auto r = ReadList(c.q);
        EXPECT_EQ(r.code(), 1000) << c.q;
        EXPECT_EQ(r.status(), c.status) << c.q << " " << r.body;
        EXPECT_EQ(Ids(r), c.ids) << c.q;
        if (c.status != 0) EXPECT_TRUE(r.data().is_null()) << c.q;
    }
    // Six planted comments remain, so the injected delete never ran.
    EXPECT_EQ(Q("select count(*) from executedoc_comment"), "6");

    // More than the record cap: nothing is read.
    setting::Conf.PqConfig->MaxRecord = 2;
    auto over = ReadList("");
    EXPECT_EQ(over.status(), 90905);
    EXPECT_TRUE(over.data().is_null());
    EXPECT_EQ(ReadList("c.content ilike '%pump%' ").status(), 0);

    // A body that does not bind.
    auto bad = userU.Post("/api/v1/msg/read", json::object{{"querystring", 5}});
    EXPECT_EQ(bad.code(), 1001);
    EXPECT_EQ(Logged("GetUserReadCommentsHandler invalid param"), 1);
}

// ---- to-do lists ----------------------------------------------------------------------

TEST_F(Messages, WorkOrderToDoListsTheUsersConfirmedRowsUntilExecuted) {
    EXPECT_EQ(userU.Post("/api/v1/msg/worefs").status(), 90904);
    // One confirmed header holds every planted row. Only the row's own status, executor and dr
    // vary between rows.
    const int32_t hid = Ins("workorder_h", "billnumber, billdate, status", "'WOM1', '20240301', 1");
    auto row = [&](int32_t ep, int status, int dr = 0) {
        return Ins("workorder_b", "hid, rownumber, si_id, ep_id, status, dr",
                   Str(hid) + ", 10, " + Str(links.si) + ", " + Str(ep) + ", " + Str(status) + ", " + Str(dr));
    };
    // Of the five rows, only the two confirmed, live rows whose executor is U belong in U's list.
    const int32_t mine = row(U, 1);
    const int32_t mine2 = row(U, 1);
    row(V, 1);     // another executor
    row(U, 0);     // not confirmed
    row(U, 1, 1);  // deleted
    auto listed = [] {
        auto r = userU.Post("/api/v1/msg/worefs");
        EXPECT_EQ(r.code(), 1000);
        std::vector<int64_t> ids = Ids(r);
        // Sorted before comparing, because this test does not check the list's order.
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(listed(), (std::vector<int64_t>{mine, mine2}));
    // An execute doc made from the row takes it (status 2).
    Q("update workorder_b set status=2 where id=" + Str(mine));
    EXPECT_EQ(listed(), (std::vector<int64_t>{mine2}));
    auto r = userU.Post("/api/v1/msg/worefs");
    EXPECT_EQ(r.data().at(0).at("execperson").at("code").as_string(), "msgu");
    EXPECT_EQ(r.data().at(0).at("sceneitem").at("name").as_string(), "boiler");
}

TEST_F(Messages, ExecuteDocToDoListsTheUsersRowsUntilADisposalDocTakesThem) {
    EXPECT_EQ(userU.Post("/api/v1/msg/edrefs").status(), 90904);
    const auto rows = Doc(links.si, {links.eid, links.eid, links.eid, links.eid});
    // Rows 0 and 1 are flagged for U and row 2 for V. Row 3 is flagged for U but has status 0, so
    // only rows 0 and 1 are expected.
    Q("update executedoc_b set iserr=1, ishandle=1, hp_id=" + Str(U) + " where id in (" + Str(rows[0]) + ", " +
      Str(rows[1]) + ")");
    Q("update executedoc_b set iserr=1, ishandle=1, hp_id=" + Str(V) + " where id=" + Str(rows[2]));
    Q("update executedoc_b set iserr=1, ishandle=1, hp_id=" + Str(U) + ", status=0 where id=" + Str(rows[3]));
    auto listed = [] {
        auto r = userU.Post("/api/v1/msg/edrefs");
        EXPECT_EQ(r.code(), 1000);
        std::vector<int64_t> ids = Ids(r);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(listed(), (std::vector<int64_t>{rows[0], rows[1]}));

    // A disposal doc is made from the first row: the row step moves it on.
    pg::ExecuteDocRow w;
    w.id = rows[0];
    w.hid = Hid(rows[0]);
    // The stamp is read through to_json so the text handed to Timestamp::Parse is the JSON form of
    // the column.
    ASSERT_EQ(codec::Timestamp::Parse(Q("select to_json(ts)#>>'{}' from executedoc_b where id=" + Str(rows[0])), w.ts),
              "");
    w.isfinish = 1;
    w.ddid = 5;
    w.ddnumber = "DD202403010001";
    std::string err;
    // RunRowStep runs Dispose inside a transaction and returns 0 on success. Otherwise err carries
    // the message printed on failure.
    ASSERT_EQ(fixture::RunRowStep(svc, [&](pqxx::work& tx, std::string& e) { return w.Dispose(tx, e); }, err), 0) << err;
    // The disposed row leaves the to-do list, and rows[1] remains as the single entry checked
    // below.
    EXPECT_EQ(listed(), (std::vector<int64_t>{rows[1]}));
    auto r = userU.Post("/api/v1/msg/edrefs");
    EXPECT_EQ(r.data().at(0).at("handleperson").at("code").as_string(), "msgu");
    EXPECT_EQ(r.data().at(0).at("billnumber").as_string(), "EDM1");
}

}  // namespace
