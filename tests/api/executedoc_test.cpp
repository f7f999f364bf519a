// Execute docs beyond the bill contract (bill_test.cpp): the detail read and
// its disposal state, the rows' disposal steps and their guards, comments and
// reviews, the three filtered lists with the review page, and the writes'
// work-order steps.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>
#include <string>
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

// The admin, a second signed-in user and the site links, set up once.
const auto* const kEnv = fixture::OnGround({.db = "qv_ed", .other = "edother", .site = true});

// std::stoi parses the id text that the returning clause yields; it throws std::invalid_argument
// on text that is not a number, so an insert that comes back without an id ends the test with an
// exception rather than giving a zero id.
int32_t Int(const std::string& s) { return std::stoi(s); }

// Adds one filelist row and returns its id. The static counter gives each call its own
// miniofilename (ed1.txt, ed2.txt, ...), so files made by Doc and FromRow in any test of the run
// never share a name, while hash, original name, type and upload time follow one pattern for all
// of them.
int32_t StoredFile() {
    // Kept for the whole process, not reset per test, so names stay distinct across tests.
    static int n = 0;
    ++n;
    return Int(Q("insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate) values('" +
                 std::string(64, 'e') + "', 'ed" + Str(n) + ".txt', 'a.txt', '.txt', now()) returning id"));
}

// A doc stored as the writes leave it: `rows` rows (row numbers 10, 20, ...),
// each with `files` attachments; `iserr` rows flagged as problems needing
// handling by `handler`.
struct DocSpec {
    // Number of executedoc_b rows written, numbered 10 apart.
    int rows = 2;
    // Attachments per row, each a freshly stored file; 0 gives rows with no files.
    int files = 1;
    // Written to the header and to every row; when nonzero, the header's confirmuserid is also set
    // to the creator.
    int status = 0;  // header and rows
    // Stored as text in the YYYYMMDD form that the list filters compare against.
    std::string billdate = "20240101";
    // Used as header creator, executor (ep_id), row creator and file creator all at once.
    int32_t creator = kAdmin;
    // Written to both iserr and ishandle of each row, so a flagged row is also marked as needing
    // handling.
    int iserr = 0;
    // Stored as hp_id; 0 leaves the row with no handler, which the detail read returns with an
    // empty person code.
    int32_t handler = 0;
};

// Writes the header, then each row, then each row's file links, all pointing at the shared site
// links for department, scene item, template, item and risk level, and returns the header id. The
// billnumber EDT<n> comes from a counter separate from StoredFile's, so headers stay distinct
// across the run.
int32_t Doc(const DocSpec& s) {
    static int n = 0;
    ++n;
    // ep_id receives the creator, so the executor read back in the refer list is the creator. With
    // status=1 and creator=kAdmin, confirmuserid is kAdmin; with status=0 it is 0.
    const int32_t hid = Int(Q("insert into executedoc_h(billnumber, billdate, dept_id, description, status, sourcetype, "
                              "si_id, ep_id, eit_id, createuserid, confirmuserid) values('EDT" +
                              Str(n) + "', '" + s.billdate + "', " + Str(links.dept) + ", 'doc', " + Str(s.status) +
                              ", 'UA', " + Str(links.si) + ", " + Str(s.creator) + ", " + Str(links.eit) + ", " +
                              Str(s.creator) + ", " + Str(s.status ? s.creator : 0) + ") returning id"));
    // For rows=3 this writes rownumbers 10, 20 and 30 with executive values 'v1', 'v2' and 'v3'.
    for (int i = 1; i <= s.rows; ++i) {
        const int32_t bid = Int(Q(
            "insert into executedoc_b(hid, rownumber, eid_id, exectivevalue, iserr, ishandle, hp_id, status, "
            "risklevel_id, createuserid) values(" +
            Str(hid) + ", " + Str(i * 10) + ", " + Str(links.eid) + ", 'v" + Str(i) + "', " + Str(s.iserr) + ", " +
            Str(s.iserr) + ", " + Str(s.handler) + ", " + Str(s.status) + ", " + Str(links.rl) + ", " +
            Str(s.creator) + ") returning id"));
        // Each link carries both the row id (billbid) and the header id (billhid); the detail read
        // finds files by row, and the add test counts them by header.
        for (int f = 0; f < s.files; ++f)
            Q("insert into executedoc_file(billbid, billhid, fileid, createuserid) values(" + Str(bid) + ", " +
              Str(hid) + ", " + Str(StoredFile()) + ", " + Str(s.creator) + ")");
    }
    return hid;
}

// Only live rows (dr=0) are returned; a row marked deleted drops out of the ids the tests index
// into.
std::vector<int32_t> Rows(int32_t hid) { return Ids("select id from executedoc_b where dr=0 and hid=" + Str(hid)); }

// Each test starts with a 1000-record cap and posts under /api/v1/ed/ as the admin unless another
// client is given.
class ExecuteDocs : public ::testing::Test {
protected:
    // ListsCountCapAndRefuse lowers the cap as far as 1 per case; without this reset, a later test
    // would inherit that cap and its lists would come back refused for too many rows.
    void SetUp() override { setting::Conf.PqConfig->MaxRecord = 1000; }
    // Passing `other` sends the request as the second signed-in user; the comment, review and
    // review-page tests rely on this to check per-user figures and creators.
    harness::Reply Post(const std::string& route, const json::value& body, const harness::Client& as = admin) const {
        return as.Post("/api/v1/ed/" + route, body);
    }
};

// ---- detail -----------------------------------------------------------------------

TEST_F(ExecuteDocs, DetailReplacesTheBodyWithTheStoredLiveRows) {
    // Three rows with two files each, so the file count per row can be checked at 2.
    const int32_t hid = Doc({.rows = 3, .files = 2});
    const auto rows = Rows(hid);
    // Rownumber 1 puts the third row ahead of the first (rownumber 10) in the returned order.
    Q("update executedoc_b set rownumber=1 where id=" + Str(rows[2]));
    // The middle row is deleted, so two live rows remain: rows[2] and then rows[0].
    Q("update executedoc_b set dr=1 where id=" + Str(rows[1]));
    // A row taken up by a disposal doc shows as such.
    Q("update executedoc_b set status=2, isfinish=1, dd_id=77, ddnumber='DD202401010001' where id=" + Str(rows[0]));
    // The posted body (row id 999) is thrown away and replaced from storage, while header fields
    // such as description come back as posted.
    json::object posted{{"id", hid},
                        {"description", "as posted"},
                        {"body", json::array{json::object{{"id", 999}, {"rownumber", 5}}}}};
    auto r = Post("detail", posted);
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().at("description").as_string(), "as posted");
    const auto& body = r.data().at("body").as_array();
    ASSERT_EQ(body.size(), 2u);
    // Rownumber 1 sorts before rownumber 10, so the renumbered row comes first.
    EXPECT_EQ(body[0].at("id").as_int64(), rows[2]);
    EXPECT_EQ(body[1].at("id").as_int64(), rows[0]);
    EXPECT_EQ(body[1].at("status").as_int64(), 2);
    EXPECT_EQ(body[1].at("isfinish").as_int64(), 1);
    EXPECT_EQ(body[1].at("ddid").as_int64(), 77);
    EXPECT_EQ(body[1].at("ddnumber").as_string(), "DD202401010001");
    // The item goes back as its id; the risk level and persons filled.
    EXPECT_EQ(body[0].at("eid").at("id").as_int64(), links.eid);
    // The item's code stays empty, so only its id is filled.
    EXPECT_EQ(body[0].at("eid").at("code").as_string(), "");
    EXPECT_EQ(body[0].at("risklevel").at("id").as_int64(), links.rl);
    EXPECT_FALSE(body[0].at("risklevel").at("name").as_string().empty());
    EXPECT_EQ(body[0].at("createuser").at("code").as_string(), "admin");
    EXPECT_EQ(body[0].at("handleperson").at("code").as_string(), "");  // id 0: not filled
    EXPECT_EQ(body[0].at("files").as_array().size(), 2u);
    // Each file entry is expanded with a non-empty url.
    EXPECT_FALSE(body[0].at("files").at(0).at("file").at("fileurl").as_string().empty());

    // No live attachment: []; a file that is not stored: 11203.
    Q("update executedoc_file set dr=1 where billbid=" + Str(rows[2]));
    // With every link of the first returned row marked deleted, files is an empty array, not null.
    EXPECT_EQ(Post("detail", posted).data().at("body").at(0).at("files"), json::array());
    Q("update executedoc_file set fileid=987654 where billbid=" + Str(rows[0]));
    // A link to a filelist id with no row fails the whole read with 11203, not just that row.
    EXPECT_EQ(Post("detail", posted).status(), 11203);

    // No live rows: []; a deleted doc: 10002 and the record as posted.
    Q("update executedoc_b set dr=1 where hid=" + Str(hid));
    r = Post("detail", posted);
    EXPECT_EQ(r.status(), 0);
    // With every row deleted, the body is an empty array and the read still succeeds.
    EXPECT_EQ(r.data().at("body"), json::array());
    Q("update executedoc_h set dr=1 where id=" + Str(hid));
    r = Post("detail", posted);
    // A deleted header gives 10002, and the data still carries the posted body, so the first row
    // is the posted id 999.
    EXPECT_EQ(r.status(), 10002);
    EXPECT_EQ(r.data().at("body").at(0).at("id").as_int64(), 999);
}

// ---- rows under disposal -----------------------------------------------------------

// Each step on a transaction of the caller's: what it needs of the row, and
// that a refusal leaves the row as it was.
TEST_F(ExecuteDocs, DisposalStepsMoveOnlyARowInTheStateTheyExpect) {
    // A confirmed doc of one problem row handled by the admin, the starting state the disposal
    // steps expect: state() reads "1/0/0/".
    const int32_t hid = Doc({.rows = 1, .status = 1, .iserr = 1, .handler = kAdmin});
    const int32_t bid = Rows(hid)[0];
    // status/isfinish/dd_id/ddnumber joined with slashes; an empty ddnumber leaves a trailing
    // slash, as in "1/0/0/".
    auto state = [&] {
        return Q("select status || '/' || isfinish || '/' || dd_id || '/' || ddnumber from executedoc_b where id=" +
                 Str(bid));
    };
    // The row's ts rendered as JSON text, the form codec::Timestamp::Parse accepts.
    auto ts = [&] { return Q("select to_json(ts)#>>'{}' from executedoc_b where id=" + Str(bid)); };
    enum Step { Dispose, CancelDispose, Complete, CancelComplete };
    // Builds the row as the client would send it: the row's id (or a given one), this doc's hid
    // and the ts passed in. Only Dispose carries isfinish 1, ddid 55 and a number; the other steps
    // send zeros and an empty number.
    auto run = [&](Step step, const std::string& rowTs, int32_t id = 0) {
        pg::ExecuteDocRow w;
        w.id = id ? id : bid;
        w.hid = hid;
        // An empty returned string means the ts parsed.
        EXPECT_EQ(codec::Timestamp::Parse(rowTs, w.ts), "");
        w.isfinish = step == Dispose ? 1 : 0;
        w.ddid = step == Dispose ? 55 : 0;
        w.ddnumber = step == Dispose ? "DD202402020001" : "";
        std::string err;
        // The step runs inside the transaction that RunRowStep supplies, and its result is the
        // status compared with each case's expectation.
        return fixture::RunRowStep(
            svc,
            [&](pqxx::work& tx, std::string& e) {
                // Chooses the member for the step; any value other than the first three falls
                // through to CancelComplete.
                return step == Dispose         ? w.Dispose(tx, e)
                       : step == CancelDispose ? w.CancelDispose(tx, e)
                       : step == Complete      ? w.Complete(tx, e)
                                               : w.CancelComplete(tx, e);
            },
            err);
    };
    // One step applied to the shared row: arrange runs first, staleTs swaps in an old ts, and
    // `after` is the state string expected whether the step succeeds or is refused.
    struct Case {
        std::string what;
        std::function<void()> arrange;
        Step step;
        bool staleTs;
        int32_t status;
        std::string after;  // the row afterwards
    };
    // The cases run in order on the same row, each starting from what the one before left. The
    // accepted path is 1/0 (confirmed, free), then Dispose to 2/1 with 55, then Complete to 3,
    // then CancelComplete back to 2, then CancelDispose back to 1/0/0/. Every other step from
    // those states is refused with 11300 and leaves the row unchanged.
    const std::vector<Case> cases = {
        {"dispose of a free row", [&] { Q("update executedoc_b set status=0 where id=" + Str(bid)); }, Dispose, false,
         11300, "0/0/0/"},
        {"dispose of a finished row", [&] { Q("update executedoc_b set status=1, isfinish=1 where id=" + Str(bid)); },
         Dispose, false, 11300, "1/1/0/"},
        {"dispose under an old ts", [&] { Q("update executedoc_b set isfinish=0 where id=" + Str(bid)); }, Dispose,
         true, 11300, "1/0/0/"},
        {"complete of a confirmed row", [] {}, Complete, false, 11300, "1/0/0/"},
        {"cancel dispose of a confirmed row", [] {}, CancelDispose, false, 11300, "1/0/0/"},
        {"dispose", [] {}, Dispose, false, 0, "2/1/55/DD202402020001"},
        {"dispose twice", [] {}, Dispose, false, 11300, "2/1/55/DD202402020001"},
        {"cancel complete of a row under disposal", [] {}, CancelComplete, false, 11300, "2/1/55/DD202402020001"},
        {"complete", [] {}, Complete, false, 0, "3/1/55/DD202402020001"},
        {"cancel dispose of a completed row", [] {}, CancelDispose, false, 11300, "3/1/55/DD202402020001"},
        {"cancel complete", [] {}, CancelComplete, false, 0, "2/1/55/DD202402020001"},
        {"cancel dispose", [] {}, CancelDispose, false, 0, "1/0/0/"},
        {"dispose of a deleted row", [&] { Q("update executedoc_b set dr=1 where id=" + Str(bid)); }, Dispose, false,
         11300, "1/0/0/"},
    };
    for (const auto& c : cases) {
        c.arrange();
        // Unless the case wants a stale ts, the current ts is read right before each step, so only
        // the intended guard can cause a refusal.
        EXPECT_EQ(run(c.step, c.staleTs ? "2001-01-01T00:00:00Z" : ts()), c.status) << c.what;
        EXPECT_EQ(state(), c.after) << c.what;
    }
    // Every step of a deleted row is refused.
    for (Step s : {CancelDispose, Complete, CancelComplete}) {
        // The row is still deleted from the last case; it is put in the state each step would
        // otherwise accept (2 for CancelDispose and Complete, 3 for CancelComplete), so only dr
        // can cause the 11300.
        Q("update executedoc_b set status=" + Str(s == CancelComplete ? 3 : 2) + ", isfinish=1 where id=" + Str(bid));
        // Streaming s prints the enum's integer value, which identifies the step if the check
        // fails.
        EXPECT_EQ(run(s, ts()), 11300) << s;
    }
    // A row of another doc is not this doc's.
    const int32_t foreign = Rows(Doc({.rows = 1, .status = 1, .iserr = 1}))[0];
    // The foreign row goes in with its own current ts while w.hid stays this doc's id, so only the
    // header mismatch can cause the refusal.
    EXPECT_EQ(run(Dispose, Q("select to_json(ts)#>>'{}' from executedoc_b where id=" + Str(foreign)), foreign), 11300);
}

// ---- comments and reviews ----------------------------------------------------------

TEST_F(ExecuteDocs, CommentsAndReviewsAreStoredAsTheServerSays) {
    // A one-row doc with no comments or reviews yet.
    const int32_t hid = Doc({.rows = 1});
    const int32_t bid = Rows(hid)[0];
    // Both readers give an empty list for a fresh doc and ignore the comments array sent in the
    // request.
    for (const char* route : {"billcomments", "billreviews"}) {
        auto r = Post(route, json::object{{"hid", hid}, {"comments", json::array{json::object{{"id", 5}}}}});
        ASSERT_EQ(r.status(), 0) << route;
        // The comment reader answers under "comments", the review reader under "reviews".
        EXPECT_EQ(r.data().at(std::string(route) == "billcomments" ? "comments" : "reviews"), json::array()) << route;
    }

    // Server times at minute precision, taken before and after the post, to bound the stored
    // sendtime.
    const std::string before = Q("select to_char(current_timestamp, 'YYYYMMDDHH24MI')");
    // The post carries sendtime, isread and readtime values of its own; the stored row ignores all
    // three.
    auto r = Post("addcomment", json::object{{"hid", hid}, {"bid", bid}, {"billnumber", "EDX"}, {"rownumber", 10},
                                             {"sendto", json::object{{"id", otherId}}}, {"content", "look"},
                                             {"isread", 1}, {"sendtime", "199901010000"}, {"readtime", "x"}});
    ASSERT_EQ(r.status(), 0) << r.body;
    const std::string after = Q("select to_char(current_timestamp, 'YYYYMMDDHH24MI')");
    const auto cid = r.data().at("id").as_int64();
    EXPECT_GT(cid, 0);
    EXPECT_EQ(r.data().at("sendtime").as_string(), "199901010000");  // the reply is the posted record
    // Stored with isread 0, an empty readtime and the caller as creator, whatever was posted.
    EXPECT_EQ(Q("select isread || '/' || readtime || '/' || createuserid from executedoc_comment where id=" + Str(cid)),
              "0//" + Str(kAdmin));
    const std::string sent = Q("select sendtime from executedoc_comment where id=" + Str(cid));
    // Either bound matches, in case the minute rolls over during the post.
    EXPECT_TRUE(sent == before || sent == after) << sent;
    // Without a recipient it is stored all the same.
    ASSERT_EQ(Post("addcomment", json::object{{"hid", hid}, {"bid", bid}, {"content", ""}}, other).status(), 0);

    // Stored with its own times: 08:00:00 to 08:01:30 is the 90 seconds given.
    ASSERT_EQ(Post("addreview", json::object{{"hid", hid}, {"billnumber", "EDX"}, {"starttime", "20240101080000"},
                                             {"endtime", "20240101080130"}, {"consumeseconds", 90}},
                   other)
                  .status(),
              0);
    // A review posted with only hid is still stored.
    ASSERT_EQ(Post("addreview", json::object{{"hid", hid}}).status(), 0);
    // The readers test the entries' own dr alone: a deleted doc lists them still.
    Q("update executedoc_h set dr=1 where id=" + Str(hid));

    // Comments come back in the order they were added: the admin's first, then the other user's.
    r = Post("billcomments", json::object{{"hid", hid}});
    ASSERT_EQ(r.status(), 0);
    const auto& comments = r.data().at("comments").as_array();
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].at("sendto").at("code").as_string(), "edother");
    EXPECT_EQ(comments[0].at("createuser").at("code").as_string(), "admin");
    EXPECT_EQ(comments[0].at("sendtime").as_string(), sent);
    // The comment with no recipient comes back with an empty sendto code.
    EXPECT_EQ(comments[1].at("sendto").at("code").as_string(), "");
    EXPECT_EQ(comments[1].at("createuser").at("code").as_string(), "edother");

    r = Post("billreviews", json::object{{"hid", hid}});
    ASSERT_EQ(r.status(), 0);
    const auto& reviews = r.data().at("reviews").as_array();
    ASSERT_EQ(reviews.size(), 2u);
    EXPECT_EQ(reviews[0].at("starttime").as_string(), "20240101080000");
    EXPECT_EQ(reviews[0].at("consumeseconds").as_int64(), 90);
    EXPECT_EQ(reviews[0].at("createuser").at("code").as_string(), "edother");
    // The review posted with only hid reads back as 0 seconds and an empty start time.
    EXPECT_EQ(reviews[1].at("consumeseconds").as_int64(), 0);
    EXPECT_EQ(reviews[1].at("starttime").as_string(), "");

    // A reviewer with no user row ends the read with the person reader's status.
    Q("update executedoc_review set createuserid=987654 where hid=" + Str(hid));
    // Pointing every review of the doc at a user id with no row makes the whole reader return
    // 10100.
    EXPECT_EQ(Post("billreviews", json::object{{"hid", hid}}).status(), 10100);
}

TEST_F(ExecuteDocs, CommentsAndReviewsNameWhatIsStored) {
    // A live two-row doc with its second row deleted, a second live doc, and a doc whose header is
    // deleted.
    const int32_t hid = Doc({.rows = 2}), otherDoc = Doc({.rows = 1}), gone = Doc({.rows = 1});
    const auto rows = Rows(hid);
    Q("update executedoc_b set dr=1 where id=" + Str(rows[1]));
    const int32_t goneRow = Rows(gone)[0];
    Q("update executedoc_h set dr=1 where id=" + Str(gone));
    auto comment = [](int32_t h, int32_t b, int32_t to) {
        return json::object{{"hid", h}, {"bid", b}, {"sendto", json::object{{"id", to}}}, {"content", "c"}};
    };
    // Each case posts one comment and expects its refusal status; each refusal also carries code
    // 1000.
    const struct {
        const char* what;
        json::object body;
        int64_t status;
    } cases[] = {
        {"an empty comment", {}, 10002},
        {"a row of another doc", comment(otherDoc, rows[0], 0), 10002},
        {"a deleted row", comment(hid, rows[1], 0), 10002},
        {"a row of a deleted doc", comment(gone, goneRow, 0), 10002},
        {"a missing row", comment(hid, 987654, 0), 10002},
        {"a recipient who is no user", comment(hid, rows[0], 987654), 10100},
    };
    // The comment count before and after shows that no refused post stores a row.
    const std::string count = "select count(id) from executedoc_comment";
    const std::string stored = Q(count);
    for (const auto& c : cases) {
        auto r = Post("addcomment", c.body);
        EXPECT_EQ(r.status(), c.status) << c.what << " " << r.body;
        EXPECT_EQ(r.code(), 1000) << c.what;
    }
    // No refused comment was stored.
    EXPECT_EQ(Q(count), stored);

    const std::string reviews = "select count(id) from executedoc_review";
    const std::string reviewed = Q(reviews);
    // hid 0, a deleted header and an id with no row are each refused with 10002, and no review is
    // stored.
    for (int32_t doc : {0, gone, 987654})
        EXPECT_EQ(Post("addreview", json::object{{"hid", doc}}).status(), 10002) << doc;
    EXPECT_EQ(Q(reviews), reviewed);
}

// ---- lists ------------------------------------------------------------------------

TEST_F(ExecuteDocs, ListsCountCapAndRefuse) {
    // Two live docs dated 20250301 (one created by the other user), one on the next day, and a
    // deleted one on 20250301 that must not be listed.
    const int32_t a = Doc({.billdate = "20250301"}), b = Doc({.billdate = "20250301", .creator = otherId});
    Doc({.billdate = "20250302"});
    Q("update executedoc_h set dr=1 where id=" + Str(Doc({.billdate = "20250301"})));

    // The filter is raw SQL-like text with an h. prefix and a trailing space, which every list
    // test follows.
    auto r = Post("list", json::object{{"querystring", "h.billdate = '20250301' "}});
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 2u);
    std::vector<int64_t> got;
    for (const auto& d : r.data().as_array()) {
        got.push_back(d.at("id").as_int64());
        // List entries leave body and the template's body null; errnumber is 0 because Doc wrote
        // no flagged rows here.
        EXPECT_TRUE(d.at("body").is_null());
        EXPECT_EQ(d.at("department").at("name").as_string(), "site");
        EXPECT_EQ(d.at("sceneitem").at("name").as_string(), "pump");
        EXPECT_EQ(d.at("eit").at("name").as_string(), "round");
        EXPECT_TRUE(d.at("eit").at("body").is_null());
        EXPECT_EQ(d.at("errnumber").as_int64(), 0);
    }
    // Sorted because the list's order is not checked here.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int64_t>{a, b}));
    // A second condition on the creator narrows the list to b.
    r = Post("list", json::object{{"querystring", "h.billdate = '20250301' and h.createuserid = " + Str(otherId) + " "}});
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(r.data().as_array().size(), 1u);

    // One refusal: the route, its filter, the record cap to set, and the status expected.
    struct Case {
        std::string route, filter;
        int cap;
        int64_t status;
    };
    // 90904 when nothing matches, 90905 when the matches exceed the cap (two docs against a cap of
    // 1), and 90903 when the filter names a field the route does not accept, for example b.ep_id
    // on refer.
    const std::vector<Case> cases = {
        {"list", "h.billdate = '20990101' ", 1000, 90904},
        {"list", "h.billdate = '20250301' ", 1, 90905},
        {"list", "h.description = 'doc' ", 1000, 90903},  // not a field of the list
        {"refer", "h.billdate = '20990101' ", 1000, 90904},
        {"refer", "b.ep_id = 1 ", 1000, 90903},
        {"refer", "b.si_id = 1 ", 1000, 90903},
        {"reviewlistpage", "h.billdate = '20990101' ", 1000, 90904},
        {"reviewlistpage", "h.billdate = '20250301' ", 1, 90905},
        {"reviewlistpage", "b.hp_id = 1 ", 1000, 90903},
    };
    for (const auto& c : cases) {
        // Lowered per case; SetUp puts it back to 1000 for the next test.
        setting::Conf.PqConfig->MaxRecord = c.cap;
        r = Post(c.route, json::object{{"querystring", c.filter}, {"perpage", 10}});
        EXPECT_EQ(r.code(), 1000) << c.route << " " << c.filter;
        EXPECT_EQ(r.status(), c.status) << c.route << " " << c.filter;
        // The review page still answers with an object holding an empty eds; on the cap refusal,
        // count still reports the two matching docs.
        if (c.route == "reviewlistpage") {
            EXPECT_EQ(r.data().at("eds"), json::array()) << c.filter;
            EXPECT_EQ(r.data().at("count").as_int64(), c.status == 90905 ? 2 : 0) << c.filter;
        } else {
            EXPECT_TRUE(r.data().is_null()) << c.route << " " << c.filter;
        }
    }
}

TEST_F(ExecuteDocs, ReferListsConfirmedRowsThatStillNeedHandling) {
    const std::string day = "20250405";
    // Two confirmed problem rows with the other user as handler, both expected in the refer list.
    const int32_t confirmed = Doc({.rows = 2, .status = 1, .billdate = day, .iserr = 1, .handler = otherId});
    Doc({.rows = 1, .status = 0, .billdate = day, .iserr = 1, .handler = otherId});  // free: never listed
    // A confirmed doc whose row is finished and rectified on site; it does not appear among the
    // rows that listed() returns.
    const int32_t onSite = Doc({.rows = 1, .status = 1, .billdate = day, .iserr = 1, .handler = otherId});
    Q("update executedoc_b set isfinish=1, isrectify=1 where hid=" + Str(onSite));
    const auto rows = Rows(confirmed);
    // Filters on the header date and the row's handler, b.hp_id, a field refer accepts.
    const json::object q{{"querystring", "h.billdate = '" + day + "' and b.hp_id = " + Str(otherId) + " "}};

    // Ids of the listed rows, sorted; a refused read gives an empty vector, not an error.
    auto listed = [&] {
        auto r = Post("refer", q);
        std::vector<int64_t> ids;
        if (r.status() == 0)
            for (const auto& w : r.data().as_array()) ids.push_back(w.at("id").as_int64());
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto r = Post("refer", q);
    ASSERT_EQ(r.status(), 0) << r.body;
    // The first listed row is expanded with its header date, persons, item, scene item,
    // department, risk level and files.
    const auto& first = r.data().at(0);
    EXPECT_EQ(first.at("billdate").as_string(), day);
    EXPECT_EQ(first.at("handleperson").at("code").as_string(), "edother");
    // The executor is the doc's creator, because Doc writes the creator as ep_id.
    EXPECT_EQ(first.at("execperson").at("code").as_string(), "admin");
    EXPECT_EQ(first.at("eid").at("code").as_string(), "I1");
    EXPECT_EQ(first.at("sceneitem").at("code").as_string(), "SI1");
    EXPECT_EQ(first.at("department").at("name").as_string(), "site");
    EXPECT_FALSE(first.at("risklevel").at("name").as_string().empty());
    // One file per row, Doc's default.
    EXPECT_EQ(first.at("edfiles").as_array().size(), 1u);
    EXPECT_EQ(listed(), (std::vector<int64_t>{rows[0], rows[1]}));

    // Taken up by a disposal doc: gone; given back: listed again.
    pg::ExecuteDocRow w;
    w.id = rows[0];
    w.hid = confirmed;
    // The step needs the row's current ts; a parse failure stops the test here.
    ASSERT_EQ(codec::Timestamp::Parse(Q("select to_json(ts)#>>'{}' from executedoc_b where id=" + Str(rows[0])), w.ts), "");
    w.isfinish = 1;
    w.ddid = 9;
    w.ddnumber = "DD1";
    std::string err;
    // The row is taken up by a disposal doc (ddid 9), exactly as the disposal test's Dispose step
    // does it.
    ASSERT_EQ(fixture::RunRowStep(svc, [&](pqxx::work& tx, std::string& e) { return w.Dispose(tx, e); }, err), 0) << err;
    // A row under disposal drops out of the refer list.
    EXPECT_EQ(listed(), (std::vector<int64_t>{rows[1]}));
    // Cancelling sends the fields cleared, as run() does for CancelDispose.
    w.isfinish = 0;
    w.ddid = 0;
    w.ddnumber.clear();
    ASSERT_EQ(fixture::RunRowStep(svc, [&](pqxx::work& tx, std::string& e) { return w.CancelDispose(tx, e); }, err), 0)
        << err;
    // Given back to status 1, the row is listed again.
    EXPECT_EQ(listed(), (std::vector<int64_t>{rows[0], rows[1]}));

    // The read stops at a reader that fails: the rows before it come back.
    Q("update executedoc_b set eid_id=987654 where id=" + Str(rows[1]));
    r = Post("refer", q);
    // The refer read as a whole reports 90902.
    EXPECT_EQ(r.status(), 90902);
}

TEST_F(ExecuteDocs, ReviewPageServesTheLastPageAndCountsPerUser) {
    const std::string day = "20250506";
    std::vector<int32_t> docs;
    // Twenty-five one-day docs with no files; the page tests cut them into pages of various sizes.
    for (int i = 0; i < 25; ++i) docs.push_back(Doc({.rows = 2, .files = 0, .billdate = day}));
    // Problem rows: live ones count, whatever their status.
    const auto rows = Rows(docs[0]);
    // A live problem row counts toward errnumber even at status 2.
    Q("update executedoc_b set iserr=1, status=2 where id=" + Str(rows[0]));
    // A deleted problem row does not count, so docs[0] has errnumber 1.
    Q("update executedoc_b set iserr=1, dr=1 where id=" + Str(rows[1]));
    // Reviews: the admin's and the other user's of the same doc.
    Q("insert into executedoc_review(hid, consumeseconds, createuserid) values(" + Str(docs[0]) + ", 30, " +
      Str(kAdmin) + "), (" + Str(docs[0]) + ", 12, " + Str(kAdmin) + "), (" + Str(docs[0]) + ", 7, " +
      Str(otherId) + ")");
    // A deleted 100-second review is left out of both figures.
    Q("insert into executedoc_review(hid, consumeseconds, createuserid, dr) values(" + Str(docs[0]) + ", 100, " +
      Str(kAdmin) + ", 1)");

    // Sends the page index and the perPage key; without a filter it selects the 25 docs of the
    // day.
    auto page = [&](int p, int perpage, const harness::Client& as = admin, const std::string& filter = "") {
        return Post("reviewlistpage",
                    json::object{{"querystring", filter.empty() ? "h.billdate = '" + day + "' " : filter},
                                 {"page", p},
                                 {"perPage", perpage}},
                    as);
    };
    // page and perpage are sent; served is the page index reported back, and docs holds the first
    // and last indexes expected on it.
    struct Case {
        int page, perpage;
        int64_t served;
        std::vector<int> docs;  // indexes into docs
    };
    // Pages are numbered from 0, and any request outside the valid range is clamped. With 25 docs
    // at 10 per page the pages are 0 to 2, so page 7 is served as 2 (docs 20 to 24) and page -1 as
    // 0. With 25 per page, page 1 becomes 0. With 5 per page, page 3 covers docs 15 to 19 and page
    // 9 clamps to 4. In the int32 max cases, page times perpage exceeds 32 bits.
    const std::vector<Case> cases = {
        {0, 10, 0, {0, 9}}, {2, 10, 2, {20, 24}}, {7, 10, 2, {20, 24}}, {-1, 10, 0, {0, 9}}, {1, 25, 0, {0, 24}},
        {3, 5, 3, {15, 19}}, {9, 5, 4, {20, 24}},
        // Offsets and page counts in 64 bits.
        {std::numeric_limits<int32_t>::max(), 10, 2, {20, 24}}, {1, std::numeric_limits<int32_t>::max(), 0, {0, 24}},
    };
    for (const auto& c : cases) {
        auto r = page(c.page, c.perpage);
        ASSERT_EQ(r.status(), 0) << r.body;
        // count is always the full 25 matches, whatever page is served.
        EXPECT_EQ(r.data().at("count").as_int64(), 25);
        EXPECT_EQ(r.data().at("page").as_int64(), c.served) << c.page;
        EXPECT_EQ(r.data().at("perpage").as_int64(), c.perpage);
        const auto& eds = r.data().at("eds").as_array();
        ASSERT_EQ(eds.size(), static_cast<size_t>(c.docs[1] - c.docs[0] + 1)) << c.page;
        EXPECT_EQ(eds.front().at("id").as_int64(), docs[c.docs[0]]) << c.page;
        EXPECT_EQ(eds.back().at("id").as_int64(), docs[c.docs[1]]) << c.page;
    }

    // docs[0] as seen by the admin: one live problem row and the admin's two live reviews.
    auto first = page(0, 10).data().at("eds").at(0);
    EXPECT_EQ(first.at("errnumber").as_int64(), 1);
    EXPECT_EQ(first.at("reviewednumber").as_int64(), 2);
    EXPECT_EQ(first.at("reviewedseconds").as_int64(), 42);
    EXPECT_EQ(first.at("sceneitem").at("name").as_string(), "pump");
    // The same doc seen by the other user shows only that user's review.
    first = page(0, 10, other).data().at("eds").at(0);
    EXPECT_EQ(first.at("reviewednumber").as_int64(), 1);
    EXPECT_EQ(first.at("reviewedseconds").as_int64(), 7);
    // docs[1] has no reviews at all, so both figures are 0.
    const auto second = page(0, 10, other).data().at("eds").at(1);
    EXPECT_EQ(second.at("reviewednumber").as_int64(), 0);
    EXPECT_EQ(second.at("reviewedseconds").as_int64(), 0);

    // The figures belong to the rows of the page served, not to those its offset skips.
    Q("insert into executedoc_review(hid, consumeseconds, createuserid) values(" + Str(docs[12]) + ", 5, " +
      Str(kAdmin) + ")");
    // Page 1 at 10 per page covers docs 10 to 19, so index 2 is docs[12].
    const auto twelfth = page(1, 10).data().at("eds").at(2);
    EXPECT_EQ(twelfth.at("id").as_int64(), docs[12]);
    EXPECT_EQ(twelfth.at("reviewednumber").as_int64(), 1);
    EXPECT_EQ(twelfth.at("reviewedseconds").as_int64(), 5);
    // docs[10], first on that page, has no review.
    EXPECT_EQ(page(1, 10).data().at("eds").at(0).at("reviewednumber").as_int64(), 0);

    // A filter value with a quote and a backslash matches as written.
    Q("update executedoc_h set billnumber=E'ED\\'3\\\\x' where id=" + Str(docs[3]));
    // The filter gives the quote and backslash raw inside the value, and it still matches the one
    // doc.
    auto quoted = page(0, 10, admin, "h.billnumber = 'ED'3\\x' ");
    ASSERT_EQ(quoted.status(), 0) << quoted.body;
    EXPECT_EQ(quoted.data().at("count").as_int64(), 1);
    ASSERT_EQ(quoted.data().at("eds").as_array().size(), 1u);
    EXPECT_EQ(quoted.data().at("eds").at(0).at("id").as_int64(), docs[3]);
    EXPECT_EQ(quoted.data().at("eds").at(0).at("billnumber").as_string(), "ED'3\\x");

    // A page size below 1 is refused before any query.
    for (int perpage : {0, -3}) {
        auto r = page(0, perpage);
        EXPECT_EQ(r.status(), 90903);
        EXPECT_EQ(r.data().at("count").as_int64(), 0);
        EXPECT_EQ(r.data().at("eds"), json::array());
    }
    // A page far past the end stays within 32 bits of rows and 64 bits of offset.
    auto r = page(2147483647, 2147483647);
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(r.data().at("page").as_int64(), 0);
    EXPECT_EQ(r.data().at("eds").as_array().size(), 25u);

    // The page reads the template header with its rows; the list reads it
    // from its own reader: the two agree, stamps and all, and a template
    // gone fails both alike.
    const std::string t2 = Q("insert into exectivetemplate_h(templatecode, templatename, description, createuserid, "
                             "modifyuserid) values('T2', 'second round', 'd', " + Str(otherId) + ", " +
                             Str(kAdmin) + ") returning id");
    // docs[1] and docs[2] now point at the second template, created by the other user and modified
    // by the admin.
    Q("update executedoc_h set eit_id=" + t2 + " where id in (" + Str(docs[1]) + ", " + Str(docs[2]) + ")");
    auto listed = Post("list", json::object{{"querystring", "h.billdate = '" + day + "' "}});
    ASSERT_EQ(listed.status(), 0) << listed.body;
    json::value fromList;
    for (const auto& d : listed.data().as_array())
        if (d.at("id").as_int64() == docs[2]) fromList = d.at("eit");
    const auto paged = page(0, 10).data().at("eds");
    // The template expanded in the page equals the one the list gives for docs[2], including its
    // person fields.
    EXPECT_EQ(paged.at(2).at("eit"), fromList);
    EXPECT_EQ(paged.at(1).at("eit"), fromList);
    EXPECT_EQ(fromList.at("name").as_string(), "second round");
    EXPECT_EQ(fromList.at("createuser").at("id").as_int64(), otherId);
    EXPECT_FALSE(fromList.at("createuser").at("name").as_string().empty());
    EXPECT_EQ(paged.at(0).at("eit").at("name").as_string(), "round");
    // With the second template deleted, both reads fail with 90902 while the first page includes
    // docs[1] and docs[2].
    Q("update exectivetemplate_h set dr=1 where id=" + t2);
    EXPECT_EQ(page(0, 10).status(), 90902);
    EXPECT_EQ(Post("list", json::object{{"querystring", "h.billdate = '" + day + "' "}}).status(), 90902);
    // Page 1 holds docs 10 to 19, which still point at the live template.
    EXPECT_EQ(page(1, 10).status(), 0);  // names only the live template
    // Points the two docs back at the live template so their headers read again.
    Q("update executedoc_h set eit_id=" + Str(links.eit) + " where eit_id=" + t2);
}

// ---- writes and the work-order row ---------------------------------------------------

// A confirmed work order of `rows` confirmed rows; their ids.
std::vector<int32_t> WorkOrderRows(int rows) {
    // One header 'WOT' with status 1 and `rows` rows numbered 10 apart, each at status 1; the
    // returned ids are the rows' ids.
    const std::string hid =
        Q("insert into workorder_h(billnumber, billdate, status, createuserid, confirmuserid) "
          "values('WOT', '20240101', 1, 10000, 10000) returning id");
    std::vector<int32_t> out;
    for (int i = 1; i <= rows; ++i)
        out.push_back(Int(Q("insert into workorder_b(hid, rownumber, si_id, ep_id, eit_id, status, createuserid) "
                            "values(" + hid + ", " + Str(i * 10) + ", 0, 10000, 0, 1, 10000) returning id")));
    return out;
}
// Row status / ev_id / evnumber / header status. A free row of a confirmed order reads "1/0//1",
// and the header reads 2 once one of its rows has been taken.
std::string WORow(int32_t id) {
    return Q("select b.status || '/' || b.ev_id || '/' || b.evnumber || '/' || h.status from workorder_b b "
             "join workorder_h h on h.id = b.hid where b.id=" + Str(id));
}

// A doc made from the work-order row `wo` as the client posts it.
json::object FromRow(int32_t wo, const std::string& billdate, int rows = 2) {
    // The source fields name the work-order row and carry its current ts; the add step compares
    // sourcerowts with the row, so a stale value is refused.
    json::object o{{"billdate", billdate},
                   {"sourcetype", "WO"},
                   {"sourcebillnumber", "WOT"},
                   {"sourcehid", Int(Q("select hid from workorder_b where id=" + Str(wo)))},
                   {"sourcebid", wo},
                   {"sourcerowts", Q("select to_json(ts)#>>'{}' from workorder_b where id=" + Str(wo))},
                   {"status", 1},
                   {"department", json::object{{"id", links.dept}}},
                   {"sceneitem", json::object{{"id", links.si}}},
                   {"execperson", json::object{{"id", kAdmin}}},
                   {"eit", json::object{{"id", links.eit}}}};
    json::array body;
    // Each row is posted with status 1, dr 1 and a file entry id 44 with dr 1. The add test finds
    // rows stored at status 0 and dr 0, and isfinish following isrectify: row 10 (isrectify 1) is
    // stored finished and row 20 is not.
    for (int i = 1; i <= rows; ++i)
        body.push_back(json::object{{"rownumber", i * 10},
                                    {"eid", json::object{{"id", links.eid}}},
                                    {"status", 1},
                                    {"dr", 1},
                                    {"iserr", 1},
                                    {"isrectify", i == 1 ? 1 : 0},
                                    {"ishandle", i == 1 ? 0 : 1},
                                    {"isfinish", i == 1 ? 0 : 1},
                                    {"handleperson", json::object{{"id", otherId}}},
                                    {"risklevel", json::object{{"id", links.rl}}},
                                    {"files", json::array{json::object{{"id", 44}, {"dr", 1},
                                                                       {"file", json::object{{"fileid", StoredFile()}}}}}}});
    o["body"] = body;
    return o;
}

std::string Counter(const std::string& date) {
    // The highest serial issued for ED on that date, or "0" when none has been issued.
    return Q("select coalesce(max(serialno), 0) from serialno where vouchertype='ED' and datestring='" + date + "'");
}

json::object Listed(int32_t hid) {
    // The id and current ts that confirm, cancelconfirm, delete and the detail read are posted
    // with.
    return json::object{{"id", hid}, {"ts", Q("select to_json(ts)#>>'{}' from executedoc_h where id=" + Str(hid))}};
}

TEST_F(ExecuteDocs, AddTakesTheWorkOrderRowInTheSameTransaction) {
    const auto wo = WorkOrderRows(2);
    // The first ED doc of 20240909.
    auto r = Post("add", FromRow(wo[0], "20240909"));
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto hid = r.data().at("id").as_int64();
    // The number is ED, the bill date and a four-digit serial; the first of the day ends in 0001.
    EXPECT_EQ(r.data().at("billnumber").as_string(), "ED202409090001");
    // The header is stored at status 0 though status 1 was posted, and the source row id is kept.
    EXPECT_EQ(Q("select status || '/' || source_bid from executedoc_h where id=" + Str(hid)), "0/" + Str(wo[0]));
    // Stored free and live; finished when put right on site.
    EXPECT_EQ(Q("select string_agg(status || '/' || dr || '/' || isfinish, ',' order by rownumber) from executedoc_b "
                "where hid=" + Str(hid)),
              "0/0/1,0/0/0");
    // One live file per row: 2 for the two rows.
    EXPECT_EQ(Q("select count(*) from executedoc_file where dr=0 and billhid=" + Str(hid)), "2");
    // In the same transaction the work-order row moves to 2 with this doc's id and number, and its
    // header moves to 2.
    EXPECT_EQ(WORow(wo[0]), "2/" + Str(hid) + "/ED202409090001/2");

    // The row has moved on: a stale ts, and a second doc from the same row.
    json::object stale = FromRow(wo[1], "20240909");
    // A ts older than the row's is refused; so is a second doc from the row already taken.
    stale["sourcerowts"] = "2001-01-01T00:00:00Z";
    EXPECT_EQ(Post("add", stale).status(), 11300);
    EXPECT_EQ(Post("add", FromRow(wo[0], "20240909")).status(), 11300);
    // Neither refusal touched wo[1], no second header was stored, and the serial counter still
    // stands at 1.
    EXPECT_EQ(WORow(wo[1]), "1/0//2");
    EXPECT_EQ(Q("select count(*) from executedoc_h where billdate='20240909'"), "1");
    EXPECT_EQ(Counter("20240909"), "1");

    // A commit that fails leaves the work-order row as it was, and the number goes back.
    Q("create function ed_refuse() returns trigger language plpgsql as $$ begin raise exception 'no'; end $$");
    Q("create constraint trigger ed_refuse after insert on executedoc_h deferrable initially deferred "
      "for each row when (new.description = 'refuse') execute function ed_refuse()");
    json::object late = FromRow(wo[1], "20240909");
    late["description"] = "refuse";
    r = Post("add", late);
    // Dropped at once so the next add is not refused.
    Q("drop trigger ed_refuse on executedoc_h");
    Q("drop function ed_refuse()");
    // The failed commit reports 90902, and wo[1] is still free.
    EXPECT_EQ(r.status(), 90902);
    EXPECT_EQ(WORow(wo[1]), "1/0//2");
    r = Post("add", FromRow(wo[1], "20240909"));
    ASSERT_EQ(r.status(), 0);
    // The serial the failed add would have used was not kept, so the next success takes 0002, not
    // 0003.
    EXPECT_EQ(r.data().at("billnumber").as_string(), "ED202409090002");
    EXPECT_EQ(WORow(wo[1]), "2/" + Str(r.data().at("id").as_int64()) + "/ED202409090002/2");
}

TEST_F(ExecuteDocs, ConcurrentAddsFromOneRowTakeItOnce) {
    // Two clients read the same row; one doc takes it.
    const auto wo = WorkOrderRows(1);
    // Both threads post the identical record, with the same source ts.
    const json::object rec = FromRow(wo[0], "20241010");
    std::vector<int64_t> got(2);
    {
        std::vector<std::thread> ts;
        // Each thread writes only its own slot; i is captured by value.
        for (int i = 0; i < 2; ++i) ts.emplace_back([&, i] { got[i] = Post("add", rec).status(); });
        for (auto& t : ts) t.join();
    }
    std::sort(got.begin(), got.end());
    // Exactly one add succeeds; the other is refused with 11300. Sorting makes the check
    // independent of which thread won.
    EXPECT_EQ(got, (std::vector<int64_t>{0, 11300}));
    EXPECT_EQ(Q("select count(*) from executedoc_h where billdate='20241010'"), "1");

    // Twenty adds from twenty rows of one work order over two pooled connections all finish.
    const auto many = WorkOrderRows(20);
    std::vector<int64_t> all(many.size());
    {
        std::vector<std::thread> ts;
        for (size_t i = 0; i < many.size(); ++i)
            ts.emplace_back([&, i] { all[i] = Post("add", FromRow(many[i], "20241011", 1)).status(); });
        for (auto& t : ts) t.join();
    }
    // Every add succeeds even though all of them touch the same work-order header.
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], 0) << i;
    EXPECT_EQ(Q("select count(*) from workorder_b where status=2 and hid=(select hid from workorder_b where id=" +
                Str(many[0]) + ")"),
              "20");
    // Each add drew its own serial: 20 issued for the day.
    EXPECT_EQ(Counter("20241011"), "20");
}

TEST_F(ExecuteDocs, ConfirmCancelAndDeleteMoveTheWorkOrderRow) {
    const auto wo = WorkOrderRows(2);
    // Posted one after the other, so a gets serial 0001 and b gets 0002.
    const auto a = Post("add", FromRow(wo[0], "20241111")).data().at("id").as_int64();
    const auto b = Post("add", FromRow(wo[1], "20241111")).data().at("id").as_int64();
    const int32_t ha = static_cast<int32_t>(a), hb = static_cast<int32_t>(b);

    // The first doc confirmed: its row completed, the header waits for the other row.
    auto r = Post("confirm", Listed(ha));
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().at("body").as_array().size(), 2u);
    // Both rows move to status 1.
    EXPECT_EQ(Q("select string_agg(status::text, ',') from executedoc_b where hid=" + Str(ha)), "1,1");
    // wo[0] moves to 3 while its header stays at 2, because wo[1] is still at 2.
    EXPECT_EQ(WORow(wo[0]), "3/" + Str(ha) + "/ED202411110001/2");
    ASSERT_EQ(Post("confirm", Listed(hb)).status(), 0);
    // With both rows at 3, the work-order header moves to 3.
    EXPECT_EQ(WORow(wo[1]), "3/" + Str(hb) + "/ED202411110002/3");

    // A row under disposal blocks the cancel; back at 1 it goes through.
    const int32_t row = Rows(hb)[1];
    // One row of hb is put under disposal.
    Q("update executedoc_b set status=2, isfinish=1 where id=" + Str(row));
    // The row under disposal blocks the cancel with 11400, and the work-order row stays at 3.
    EXPECT_EQ(Post("cancelconfirm", Listed(hb)).status(), 11400);
    EXPECT_EQ(WORow(wo[1]), "3/" + Str(hb) + "/ED202411110002/3");
    Q("update executedoc_b set status=1, isfinish=0 where id=" + Str(row));
    ASSERT_EQ(Post("cancelconfirm", Listed(hb)).status(), 0);
    // The cancel puts wo[1] back to 2 and the header back to 2.
    EXPECT_EQ(WORow(wo[1]), "2/" + Str(hb) + "/ED202411110002/2");

    // Deleted: doc, rows and files gone, the row given back; the posted source plays no part.
    json::object rec = Listed(hb);
    // The delete is posted naming wo[0] as its source, yet wo[0] is untouched.
    rec["sourcebid"] = wo[0];
    ASSERT_EQ(Post("delete", rec).status(), 0);
    EXPECT_EQ(Q("select dr from executedoc_h where id=" + Str(hb)), "1");
    EXPECT_EQ(Q("select count(*) from executedoc_b where dr=0 and hid=" + Str(hb)), "0");
    EXPECT_EQ(Q("select count(*) from executedoc_file where dr=0 and billhid=" + Str(hb)), "0");
    // wo[1] is freed: status 1, no doc, no number.
    EXPECT_EQ(WORow(wo[1]), "1/0//2");
    EXPECT_EQ(WORow(wo[0]), "3/" + Str(ha) + "/ED202411110001/2");

    // A work-order row no longer where the step expects it: the doc stays as it was.
    Q("update workorder_b set status=2 where id=" + Str(wo[0]));
    ASSERT_EQ(Post("cancelconfirm", Listed(ha)).status(), 11300);
    // The doc's header and rows stay confirmed.
    EXPECT_EQ(Q("select status from executedoc_h where id=" + Str(ha)), "1");
    EXPECT_EQ(Q("select string_agg(status::text, ',') from executedoc_b where hid=" + Str(ha)), "1,1");
}

TEST_F(ExecuteDocs, EditKeepsTheSourceNumbersAndRowNumbers) {
    const int32_t hid = Doc({.rows = 2});
    // The detail reply, edited, serves as the edit payload.
    auto d = Post("detail", Listed(hid)).data().as_object();
    const std::string number = Q("select billnumber from executedoc_h where id=" + Str(hid));
    d["billnumber"] = "X";
    d["sourcebid"] = 5;
    // A template id with no row; the edit still succeeds, because the stored eit_id stays as it
    // was.
    d["eit"] = json::object{{"id", 987654}};
    d["allowaddrow"] = 1;
    d["billdate"] = "20240202";
    auto& row = d["body"].as_array()[0].as_object();
    // Row edits: rownumber, flags and a ddid.
    row["rownumber"] = 999;
    row["iserr"] = 1;
    row["isrectify"] = 1;
    row["ddid"] = 5;
    auto r = Post("edit", d);
    ASSERT_EQ(r.status(), 0) << r.body;
    // Of the header changes only billdate is stored; billnumber, source_bid, eit_id and
    // allowaddrow keep their stored values.
    EXPECT_EQ(Q("select billnumber || '/' || billdate || '/' || source_bid || '/' || eit_id || '/' || allowaddrow "
                "from executedoc_h where id=" + Str(hid)),
              number + "/20240202/0/" + Str(links.eit) + "/0");
    // The row keeps rownumber 10 and dd_id 0, while isrectify 1 makes it finished.
    EXPECT_EQ(Q("select rownumber || '/' || isfinish || '/' || dd_id from executedoc_b where id=" +
                Str(row.at("id").as_int64())),
              "10/1/0");
}

// Linked ids are checked when written: 0 or a stored record, each refused
// with its reader's status, and the number given back.
TEST_F(ExecuteDocs, EachLinkIsZeroOrAStoredRecord) {
    // Each case breaks one link of a fresh payload with id 987654, which has no row, and expects
    // the status of the reader for that kind: 10405 department, 10100 person, 11203 file, 90902
    // the rest.
    struct Case {
        std::string what;
        std::function<void(json::object&)> set;
        int64_t status;
    };
    // The payload's first row, for the row-level links.
    auto row = [](json::object& o) -> json::object& { return o["body"].as_array()[0].as_object(); };
    const std::vector<Case> cases = {
        {"department", [](json::object& o) { o["department"] = json::object{{"id", 987654}}; }, 10405},
        {"scene item", [](json::object& o) { o["sceneitem"] = json::object{{"id", 987654}}; }, 90902},
        {"executor", [](json::object& o) { o["execperson"] = json::object{{"id", 987654}}; }, 10100},
        {"template", [](json::object& o) { o["eit"] = json::object{{"id", 987654}}; }, 90902},
        {"item", [&](json::object& o) { row(o)["eid"] = json::object{{"id", 987654}}; }, 90902},
        {"risk level", [&](json::object& o) { row(o)["risklevel"] = json::object{{"id", 987654}}; }, 90902},
        {"handler", [&](json::object& o) { row(o)["handleperson"] = json::object{{"id", 987654}}; }, 10100},
        {"file", [&](json::object& o) { row(o)["files"] = json::array{json::object{{"file", json::object{{"fileid", 987654}}}}}; },
         11203},
    };
    // One work-order row serves all cases, because each add is refused.
    const auto wo = WorkOrderRows(1);
    for (const auto& c : cases) {
        json::object rec = FromRow(wo[0], "20241212");
        c.set(rec);
        EXPECT_EQ(Post("add", rec).status(), c.status) << c.what;
    }
    // No header stored, no serial issued, and the work-order row and its header still at 1.
    EXPECT_EQ(Q("select count(*) from executedoc_h where billdate='20241212'"), "0");
    EXPECT_EQ(Counter("20241212"), "0");
    EXPECT_EQ(WORow(wo[0]), "1/0//1");
}

// Every statement of the test database goes to the server log from here on:
// a refused filter of any list reaches no statement.
TEST_F(ExecuteDocs, ZZRefusedFilterSendsNoStatement) {
    const std::string db = svc.DbName();
    // Set only on this test's database; the restart makes the service's new connections take the
    // setting, and the admin has to sign in again.
    Q("alter database \"" + db + "\" set log_statement = 'all'");
    ASSERT_EQ(svc.Restart(), "");
    admin = fixture::LoginAdmin(svc);
    // The server log, read as one text through pg_read_file, at a path relative to the data
    // directory.
    auto logText = [&] { return Q("select pg_read_file(current_setting('data_directory') || '/../pg.log')"); };
    // The first post opens the pooled connections, so their setup statements are logged before the
    // offset is taken.
    Post("list", json::object{{"querystring", ""}});  // warms the pool
    // Only log text written after this offset is examined.
    const size_t before = logText().size();
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"list", "h.id = 1 "}, {"refer", "b.ep_id = 1 "}, {"reviewlistpage", "h.billdate = '1' or "}};
    for (const auto& [route, filter] : refused)
        EXPECT_EQ(Post(route, json::object{{"querystring", filter}, {"perpage", 10}}).status(), 90903) << route;
    // Only this database logs every statement; the server log is shared, so
    // errors of other tests' databases (their own ERROR and STATEMENT lines)
    // are not this service's statements.
    std::istringstream since(logText().substr(before));
    // Any logged statement naming executedoc means a refused filter reached the database.
    for (std::string line; std::getline(since, line);)
        if (line.find("LOG:  statement:") != std::string::npos)
            EXPECT_EQ(line.find("executedoc"), std::string::npos) << line;
    // Turns statement logging back off for this database.
    Q("alter database \"" + db + "\" reset log_statement");
}

}  // namespace
