// Issue vouchers beyond the bill contract: the links checked when written,
// the source type, the article copied into the detail rows, the voucher
// list, the issue report and the issue wizard.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/suite.h"
#include "support/users_fixture.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

const auto* const kEnv = fixture::OnGround({.db = "qv_ld", .other = "ldother"});

// Every voucher route sits under the same prefix. The default client is admin, so each write below
// is made as admin unless another client is passed in.
harness::Reply Post(const std::string& route, const json::value& body, const harness::Client& as = admin) {
    return as.Post("/api/v1/ld/" + route, body);
}

// Creates an article through the article API and derives its fields from the code. For example,
// "ld_detail" gives the name "ld_detail name", the model "M-ld_detail" and the unit "pair", and
// the detail and report tests read these exact strings back. A refused add is only recorded as a
// failed expectation, and the function goes on to read the id.
int32_t Article(const std::string& code) {
    auto r = admin.Post("/api/v1/lp/add", json::object{{"code", code}, {"name", code + " name"},
                                                       {"model", "M-" + code}, {"unit", "pair"}});
    EXPECT_EQ(r.status(), 0) << r.body;
    return static_cast<int32_t>(r.data().at("id").as_int64());
}

// Inserts a stored-file row straight into the table and returns its id. The function-static
// counter makes each file name distinct (ld1.txt, ld2.txt, …) across every test in the process, so
// each attachment points at its own stored file.
int32_t StoredFile() {
    static int n = 0;
    ++n;
    return std::stoi(Q("insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate) values('" +
                       std::string(64, 'd') + "', 'ld" + Str(n) + ".txt', 'a.txt', '.txt', now()) returning id"));
}

// One detail row, with the recipient and article given as nested id objects. The fixed opname
// "welder", deptname "works" and quantity 1.5 come back in the report lines. Passing 0 for lp or
// recipient names nothing.
json::object Row(int rownumber, int32_t lp, int32_t recipient = kAdmin) {
    return {{"rownumber", rownumber}, {"recipient", {{"id", recipient}}}, {"opname", "welder"},
            {"deptname", "works"},    {"lp", {{"id", lp}}},               {"quantity", 1.5},
            {"description", "r"}};
}

// Bill, start and end dates are all the same day. Source type "UA" is what the list and report
// expect back for vouchers made here.
json::object Voucher(const std::string& date, json::array body) {
    return {{"billdate", date},       {"period", "month"},    {"startdate", date}, {"enddate", date},
            {"description", "issue"}, {"sourcetype", "UA"}, {"body", std::move(body)}};
}

// Returns 0 instead of throwing when the reply carries no object, so a refused add can still be
// checked by its id.
int32_t Add(json::object v) {
    auto r = Post("add", v);
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.data().is_object() ? static_cast<int32_t>(r.data().at("id").as_int64()) : 0;
}

// Reads the row's ts as plain text: to_json gives a JSON string and #>>'{}' unwraps it. The edit
// and delete calls below send this value with their forms.
std::string Ts(const std::string& table, int32_t id) {
    return Q("select to_json(ts)#>>'{}' from " + table + " where id=" + Str(id));
}

// ---- writes -----------------------------------------------------------------------

// Linked ids are checked when written: 0 or a stored record, each refused
// with its reader's status, and the number given back.
TEST(VoucherWrites, EachLinkIsZeroOrAStoredRecord) {
    const int32_t lp = Article("ld_links");
    // Each case names a label for the failure message, a mutation that breaks one link, and the
    // status the add must return.
    struct Case {
        std::string what;
        std::function<void(json::object&)> set;
        int64_t status;
    };
    // Each case sets one link to 987654, which the test takes as not stored. The recipient and
    // article cases break the second row, so the add has to check every row, not just the first.
    const std::vector<Case> cases = {
        {"department", [](json::object& o) { o["department"] = json::object{{"id", 987654}}; }, 10405},
        {"recipient",
         [](json::object& o) { o["body"].as_array()[1].as_object()["recipient"] = json::object{{"id", 987654}}; },
         10100},
        {"article", [](json::object& o) { o["body"].as_array()[1].as_object()["lp"] = json::object{{"id", 987654}}; },
         90903},
    };
    // A fresh voucher for every case keeps one case's mutation from carrying into the next.
    for (const auto& c : cases) {
        json::object v = Voucher("20230101", {Row(10, lp), Row(20, lp)});
        c.set(v);
        EXPECT_EQ(Post("add", v).status(), c.status) << c.what;
    }
    // After the three refusals nothing is stored for that date. A coalesced max of 0 shows that no
    // serial number was drawn for that voucher type and date.
    EXPECT_EQ(Q("select count(*) from lpaissuedoc_h where billdate='20230101'"), "0");
    EXPECT_EQ(Q("select coalesce(max(serialno), 0) from serialno where vouchertype='LD' and datestring='20230101'"),
              "0");

    // 0 names nothing; a deleted article or user still counts as stored.
    const int32_t gone = Article("ld_gone_link");
    Q("update laborprotection set dr=1 where id=" + Str(gone));
    // The other user is marked deleted only around this add. It is restored at once, because later
    // tests use otherId as a recipient and as the second wizard recipient.
    Q("update sysuser set dr=1 where id=" + Str(otherId));
    // Row 10 has both article and recipient as 0; row 20 names the deleted article and the deleted
    // user. The add must still accept both rows.
    const int32_t id = Add(Voucher("20230101", {Row(10, 0, 0), Row(20, gone, otherId)}));
    Q("update sysuser set dr=0 where id=" + Str(otherId));
    EXPECT_GT(id, 0);

    // An edit that names a missing record changes nothing.
    json::object form = Post("detail", json::object{{"id", id}}).data().as_object();
    // The detail form is sent back as the edit, with the current ts filled in.
    form["ts"] = Ts("lpaissuedoc_h", id);
    form["body"].as_array()[0].as_object()["lp"] = json::object{{"id", 987654}};
    EXPECT_EQ(Post("edit", form).status(), 90903);
    // Both rows keep their article ids, "0" and the deleted one. This shows the refused edit wrote
    // no row.
    EXPECT_EQ(Q("select string_agg(lp_id::text, ',' order by rownumber) from lpaissuedoc_b where hid=" + Str(id)),
              "0," + Str(gone));
}

// An empty source type is stored as given. The bill number is "LD" plus the bill date plus a
// four-digit serial, so the first voucher of 20230202 is LD202302020001.
TEST(VoucherWrites, SourceTypeAsPostedAndTheNumberKeptOnEdit) {
    const int32_t lp = Article("ld_source");
    json::object v = Voucher("20230202", {Row(10, lp)});
    v["sourcetype"] = "";
    const int32_t id = Add(v);
    EXPECT_EQ(Q("select sourcetype from lpaissuedoc_h where id=" + Str(id)), "");
    const std::string number = Q("select billnumber from lpaissuedoc_h where id=" + Str(id));
    EXPECT_EQ(number, "LD202302020001");

    json::object form = Post("detail", json::object{{"id", id}}).data().as_object();
    form["ts"] = Ts("lpaissuedoc_h", id);
    form["billdate"] = "20230303";
    form["sourcetype"] = "WA";
    form["period"] = "year";
    ASSERT_EQ(Post("edit", form).status(), 0);
    // After the edit moves the date to 20230303, the number keeps its old date part. The creator
    // stays admin while bill date, source type and period take the edited values.
    EXPECT_EQ(Q("select concat_ws(',', billnumber, billdate, sourcetype, period, createuserid) from lpaissuedoc_h "
                "where id=" + Str(id)),
              number + ",20230303,WA,year," + Str(kAdmin));
}

TEST(VoucherDetail, RowsCarryTheirArticleAndItsCodeModelUnit) {
    const int32_t lp = Article("ld_detail"), gone = Article("ld_detail_gone");
    json::object first = Row(10, lp);
    // Row files are posted as objects holding a nested file with its fileid.
    first["files"] = json::array{json::object{{"file", json::object{{"fileid", StoredFile()}}}}};
    // Rows are posted in the order 30, 10, 20. The detail returns them by row number: index 0 is
    // row 10 (ld_detail), index 1 is row 20 (deleted article, other user), index 2 is row 30 (no
    // article).
    const int32_t id = Add(Voucher("20230404", {Row(30, 0), first, Row(20, gone, otherId)}));
    // The article is deleted through the API after the voucher is saved. The detail must still
    // show it, with dr 1.
    ASSERT_EQ(admin.Post("/api/v1/lp/delete", json::object{{"id", gone}, {"ts", Ts("laborprotection", gone)}}).status(),
              0);

    // The reply echoes the billnumber carried in the request ("as posted"), not the stored number.
    auto r = Post("detail", json::object{{"id", id}, {"billnumber", "as posted"}});
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().at("billnumber").as_string(), "as posted");
    const auto& body = r.data().at("body").as_array();
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[0].at("lpcode").as_string(), "ld_detail");
    EXPECT_EQ(body[0].at("lpmodel").as_string(), "M-ld_detail");
    EXPECT_EQ(body[0].at("lpunit").as_string(), "pair");
    EXPECT_EQ(body[0].at("lp").at("name").as_string(), "ld_detail name");
    EXPECT_EQ(body[0].at("recipient").at("code").as_string(), "admin");
    EXPECT_EQ(body[0].at("quantity").as_double(), 1.5);
    EXPECT_EQ(body[0].at("files").as_array().size(), 1u);
    EXPECT_EQ(body[1].at("lpcode").as_string(), "ld_detail_gone");
    EXPECT_EQ(body[1].at("lp").at("dr").as_int64(), 1);
    EXPECT_EQ(body[1].at("recipient").at("code").as_string(), "ldother");
    // A row without attachments gives an empty array, not null.
    EXPECT_EQ(body[1].at("files"), json::array());
    // A row with article 0 still gets an article object with id 0 and an empty code. Its copied
    // code, model and unit are empty strings.
    EXPECT_EQ(body[2].at("lp").at("id").as_int64(), 0);
    EXPECT_EQ(body[2].at("lp").at("code").as_string(), "");
    for (const char* k : {"lpcode", "lpmodel", "lpunit"}) EXPECT_EQ(body[2].at(k).as_string(), "") << k;
}

// ---- the list -------------------------------------------------------------------------

harness::Reply List(const std::string& q) { return Post("list", json::object{{"querystring", q}}); }
// Both wrappers send the filter as "querystring". The list accepts header fields only; the report
// also accepts row and article fields, as the tests below show.
harness::Reply Rep(const std::string& q) { return Post("rep", json::object{{"querystring", q}}); }

TEST(VoucherList, EntriesCarryTheirLinksAndLiveHeaderFilesOnly) {
    const int32_t lp = Article("ld_list");
    // The department id comes back as a string, is turned into a number for the JSON, and is
    // pasted as it stands into the list filter.
    const std::string dept = Q("insert into department(deptcode, deptname) values('LDD', 'issue dept') returning id");
    json::object v = Voucher("20230505", {Row(10, lp)});
    v["department"] = json::object{{"id", std::stoi(dept)}};
    v["hfiles"] = json::array{json::object{{"file", json::object{{"fileid", StoredFile()}}}},
                              json::object{{"file", json::object{{"fileid", StoredFile()}}}}};
    // This row file belongs to a detail row, so its billbid is nonzero and it must not show up
    // among the header files.
    v["body"].as_array()[0].as_object()["files"] =
        json::array{json::object{{"file", json::object{{"fileid", StoredFile()}}}}};
    const int32_t id = Add(v);
    const int32_t bare = Add(Voucher("20230505", {Row(10, lp)}));
    // Marks the later of the header's own files (billbid 0) as deleted. The list then shows
    // exactly one live header file.
    Q("update lpaissuedoc_file set dr=1 where billbid=0 and id=(select max(id) from lpaissuedoc_file where billhid=" +
      Str(id) + " and billbid=0)");

    auto r = List("h.billdate = '20230505' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 2u);
    for (const auto& e : r.data().as_array()) {
        // List entries carry no rows: body is null.
        EXPECT_TRUE(e.at("body").is_null());
        EXPECT_EQ(e.at("createuser").at("code").as_string(), "admin");
        EXPECT_EQ(e.at("sourcetype").as_string(), "UA");
        if (e.at("id").as_int64() == id) {
            EXPECT_EQ(e.at("department").at("name").as_string(), "issue dept");
            ASSERT_EQ(e.at("hfiles").as_array().size(), 1u);  // live, header's own
            EXPECT_EQ(e.at("hfiles").at(0).at("billbid").as_int64(), 0);
        } else {
            EXPECT_EQ(e.at("id").as_int64(), bare);
            EXPECT_EQ(e.at("hfiles"), json::array());
        }
    }
    // Only the voucher with the department matches the department and creator filter; the bare one
    // has none.
    r = List("h.dept_id = " + dept + " and h.createuserid = " + Str(kAdmin) + " ");
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().as_array().size(), 1u);

    // Deleted vouchers are not listed; nothing matched: 90904, data null.
    Q("update lpaissuedoc_h set dr=1 where id=" + Str(bare));
    EXPECT_EQ(List("h.billdate = '20230505' ").data().as_array().size(), 1u);
    r = List("h.billdate = '19000101' ");
    EXPECT_EQ(r.status(), 90904);
    EXPECT_TRUE(r.data().is_null());
    // Fields of the report only, or no field at all: refused.
    for (const char* q : {"b.opname = 'x' ", "h.description = 'x' ", "h.id;drop "}) {
        r = List(q);
        EXPECT_EQ(r.code(), 1000) << q;
        EXPECT_EQ(r.status(), 90903) << q;
        EXPECT_TRUE(r.data().is_null()) << q;
    }
}

// ---- the report --------------------------------------------------------------------

TEST(VoucherReport, LinesOfLiveRowsWithStoredNamesAndEmptyMissingLinks) {
    const int32_t lp = Article("ld_rep");
    const std::string dept = Q("insert into department(deptcode, deptname) values('RD', 'rep dept') returning id");
    // A user made here as recipient, so its post can be changed after the voucher is saved.
    const int32_t mover = fixture::InsertUser(svc, "ldmover", "Mover#1234");
    // Row 20 has neither article nor recipient, to check that missing links come back as empty
    // strings.
    json::object v = Voucher("20230606", {Row(10, lp, mover), Row(20, 0, 0)});
    v["department"] = json::object{{"id", std::stoi(dept)}};
    v["description"] = "rep lines";
    const int32_t id = Add(v);
    json::object bare = Voucher("20230606", {Row(10, lp)});
    bare["description"] = "rep lines";
    const int32_t noDept = Add(bare);
    // A third voucher with the same description. Deleting its header below leaves its rows live,
    // so the report must filter on the header's dr, not only the rows'.
    const int32_t gone = Add(bare);
    Q("update lpaissuedoc_h set dr=1 where id=" + Str(gone));  // its rows stay live, unseen
    // The recipient moves on and the article and department are deleted:
    // the line keeps the stored names and still shows the codes.
    const std::string post = Q("insert into operatingpost(name) values('new post') returning id");
    Q("update sysuser set op_id=" + post + " where id=" + Str(mover));
    Q("update laborprotection set dr=1 where id=" + Str(lp));
    Q("update department set dr=1 where id=" + dept);

    auto r = Rep("h.description = 'rep lines' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto& lines = r.data().as_array();
    // Three lines remain: rows 10 and 20 of the first voucher and row 10 of the voucher without a
    // department.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) EXPECT_NE(l.at("hid").as_int64(), gone);
    // Finds a line by header id and row number. It throws when there is none, so a missing line
    // fails the test instead of reading a wrong entry.
    auto line = [&](int32_t hid, int rownumber) -> const json::value& {
        for (const auto& l : lines)
            if (l.at("hid").as_int64() == hid && l.at("rownumber").as_int64() == rownumber) return l;
        throw std::runtime_error("no line");
    };
    const auto& moved = line(id, 10);
    EXPECT_EQ(moved.at("recipientcode").as_string(), "ldmover");
    // The opname stays "welder" as stored on the row, not the recipient's new post.
    EXPECT_EQ(moved.at("recipientopname").as_string(), "welder");
    EXPECT_EQ(moved.at("recipientdeptname").as_string(), "works");
    // The deleted article's code and the deleted department's code "RD" still appear.
    EXPECT_EQ(moved.at("lpcode").as_string(), "ld_rep");
    EXPECT_EQ(moved.at("lpunit").as_string(), "pair");
    EXPECT_EQ(moved.at("quantity").as_double(), 1.5);
    EXPECT_EQ(moved.at("issuedeptcode").as_string(), "RD");
    EXPECT_EQ(moved.at("billnumber").as_string(), Q("select billnumber from lpaissuedoc_h where id=" + Str(id)));
    EXPECT_EQ(moved.at("createusercode").as_string(), "admin");
    EXPECT_EQ(moved.at("period").as_string(), "month");
    EXPECT_EQ(moved.at("sourcetype").as_string(), "UA");
    const auto& none = line(id, 20);
    for (const char* k : {"recipientcode", "recipientname", "lpcode", "lpname", "lpmodel", "lpunit"})
        EXPECT_EQ(none.at(k).as_string(), "") << k;
    // A voucher without a department gives issue department id 0 and empty code and name.
    EXPECT_EQ(line(noDept, 10).at("issuedeptid").as_int64(), 0);
    EXPECT_EQ(line(noDept, 10).at("issuedeptcode").as_string(), "");
    EXPECT_EQ(line(noDept, 10).at("issuedeptname").as_string(), "");

    // The report accepts a row filter on recipient and opname, which the list refused. Only the
    // moved recipient's line matches.
    r = Rep("h.description = 'rep lines' and b.recipient_id = " + Str(mover) + " and b.opname = 'welder' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().as_array().size(), 1u);
    r = Rep("lp.name = 'nothing of the kind' ");
    EXPECT_EQ(r.status(), 90904);
    EXPECT_TRUE(r.data().is_null());
    // The report refuses a bill number filter with 90903 and null data.
    r = Rep("h.billnumber = 'x' ");
    EXPECT_EQ(r.status(), 90903);
    EXPECT_TRUE(r.data().is_null());
}

// ---- the issue wizard ------------------------------------------------------------

// A post with a confirmed quota of `rows` live rows (articles made here) for
// `period`; a further row deleted, to show it is left out.
int32_t PostWithQuota(const std::string& name, int rows, const std::string& period = "meadow") {
    // Builds a quota with rows+1 rows numbered 1 to rows+1. Each row has its own article (name
    // plus index) and quantity equal to its index. With rows 0 the only row is deleted, leaving a
    // confirmed quota with no live rows. The default period "meadow" matches the period the wizard
    // sends.
    const int32_t op = std::stoi(Q("insert into operatingpost(name) values('" + name + "') returning id"));
    json::array body;
    for (int i = 1; i <= rows + 1; ++i)
        body.push_back(json::object{{"rownumber", i},
                                    {"lp", {{"id", Article(name + Str(i))}}},
                                    {"quantity", i},
                                    {"description", name + " row " + Str(i)}});
    auto r = admin.Post("/api/v1/lq/add", json::object{{"billdate", "20260101"}, {"op", {{"id", op}}},
                                                       {"period", period}, {"body", body}});
    EXPECT_EQ(r.status(), 0) << r.body;
    const std::string hid = Str(r.data().at("id").as_int64());
    // The last row goes: dr 1 by hand (the quota is still free), then confirmed.
    Q("update lpaquota_b set dr=1 where id=(select max(id) from lpaquota_b where hid=" + hid + ")");
    // Confirmation is written straight into the header and rows, setting status 1 and the
    // confirming user.
    Q("update lpaquota_h set status=1, confirmuserid=" + Str(kAdmin) + " where id=" + hid);
    Q("update lpaquota_b set status=1 where hid=" + hid);
    return op;
}

// Opname and deptname are derived from the name, for example "A" gives "A post" and "A dept". The
// wizard copies these into the rows it makes.
json::object Recipient(int32_t id, const std::string& name, int32_t op) {
    return {{"id", id}, {"name", name}, {"op_id", op}, {"opname", name + " post"}, {"deptname", name + " dept"}};
}

// The posted creator is otherId, yet the saved header shows admin. The posted vouchernumbers
// ["posted"] never come back: a wizard with no recipients replies with [].
json::object Wizard(int generationtype, json::array recipients, const std::string& description = "wiz") {
    return {{"params",
             {{"billdate", "20261111"},
              {"department", {{"id", 0}}},
              {"description", description},
              {"period", "meadow"},
              {"startdate", "20261101"},
              {"enddate", "20261110"},
              {"createuser", {{"id", otherId}}},  // the session decides
              {"generationtype", generationtype}}},
            {"recipients", std::move(recipients)},
            {"vouchernumbers", json::array{"posted"}}};
}

// Rows of the voucher with this number: "rownumber:recipient:opname:lp code:quantity", by row number.
std::string RowsOf(const std::string& number) {
    // Besides the fields the comment names, each entry ends with the row's createuserid and
    // status, seven fields joined by ':'. The inner join to the article table keeps only rows
    // whose article is stored.
    return Q("select string_agg(concat(b.rownumber, ':', b.recipient_id, ':', b.opname, ':', lp.code, ':', "
             "b.quantity, ':', b.createuserid, ':', b.status), ',' order by b.rownumber) from lpaissuedoc_b b "
             "join lpaissuedoc_h h on h.id=b.hid join laborprotection lp on lp.id=b.lp_id where h.billnumber='" +
             number + "'");
}

TEST(Wizard, MergedMakesOneVoucherNumberedInTens) {
    // Three posts with 2, 0 and 3 live quota rows.
    const int32_t two = PostWithQuota("wz_two", 2), none = PostWithQuota("wz_none", 0), three = PostWithQuota("wz_three", 3);
    const int32_t third = fixture::InsertUser(svc, "wzthird", "Third#1234");
    // The second recipient is the first one's post again under another person.
    auto r = Post("wizard", Wizard(0, {Recipient(kAdmin, "A", two), Recipient(otherId, "B", none),
                                       Recipient(third, "C", three)}));
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().at("vouchernumbers").as_array().size(), 1u);
    const std::string number(r.data().at("vouchernumbers").at(0).as_string());
    // This is the first voucher drawn for 20261111, so its serial is 0001.
    EXPECT_EQ(number, "LD202611110001");
    const std::string A = Str(kAdmin) + ":A post:", C = Str(third) + ":C post:";
    EXPECT_EQ(RowsOf(number), "10:" + A + "wz_two1:1:" + Str(kAdmin) + ":0,20:" + A + "wz_two2:2:" + Str(kAdmin) +
                                  ":0,30:" + C + "wz_three1:1:" + Str(kAdmin) + ":0,40:" + C + "wz_three2:2:" +
                                  Str(kAdmin) + ":0,50:" + C + "wz_three3:3:" + Str(kAdmin) + ":0");
    // The header takes department 0, source type "WA", status 0 and the session user, not the
    // posted creator.
    EXPECT_EQ(Q("select concat_ws(',', billdate, dept_id, description, period, startdate, enddate, sourcetype, status, "
                "createuserid) from lpaissuedoc_h where billnumber='" + number + "'"),
              "20261111,0,wiz,meadow,20261101,20261110,WA,0," + Str(kAdmin));
    EXPECT_EQ(Q("select string_agg(deptname, ',' order by rownumber) from lpaissuedoc_b b join lpaissuedoc_h h "
                "on h.id=b.hid where h.billnumber='" + number + "'"),
              "A dept,A dept,C dept,C dept,C dept");

    // Two recipients of one post both get its rows.
    r = Post("wizard", Wizard(0, {Recipient(kAdmin, "A", two), Recipient(otherId, "B", two)}));
    ASSERT_EQ(r.status(), 0) << r.body;
    const std::string twice(r.data().at("vouchernumbers").at(0).as_string());
    EXPECT_EQ(Q("select string_agg(rownumber || ':' || recipient_id, ',' order by rownumber) from lpaissuedoc_b b "
                "join lpaissuedoc_h h on h.id=b.hid where h.billnumber='" + twice + "'"),
              "10:" + Str(kAdmin) + ",20:" + Str(kAdmin) + ",30:" + Str(otherId) + ",40:" + Str(otherId));

    // No recipients, or none with rows: 90906, nothing saved, no number drawn.
    const std::string before = Q("select count(*) from lpaissuedoc_h");
    // An empty list and a list whose only post has no live rows both give 90906 and no numbers.
    for (const json::array& recipients : {json::array{}, json::array{Recipient(otherId, "B", none)}}) {
        r = Post("wizard", Wizard(0, recipients));
        EXPECT_EQ(r.status(), 90906);
        EXPECT_EQ(r.data().at("vouchernumbers"), json::array());
    }
    // A post without a confirmed quota for the key: 90902, nothing saved.
    const int32_t bare = std::stoi(Q("insert into operatingpost(name) values('wz_bare') returning id"));
    // A's rows would be valid, yet the missing quota of the bare post refuses the whole request.
    // The header count stays the same.
    r = Post("wizard", Wizard(0, {Recipient(kAdmin, "A", two), Recipient(otherId, "B", bare)}));
    EXPECT_EQ(r.status(), 90902);
    EXPECT_EQ(Q("select count(*) from lpaissuedoc_h"), before);
    // Only the two merged vouchers that were saved drew serials, 1 and 2. The refused requests
    // drew none.
    EXPECT_EQ(Q("select max(serialno) from serialno where vouchertype='LD' and datestring='20261111'"), "2");
}

TEST(Wizard, OnePerRecipientStopsAtTheFirstFailure) {
    const int32_t two = PostWithQuota("wa_two", 2), none = PostWithQuota("wa_none", 0), three = PostWithQuota("wa_three", 3);
    const std::string before = Q("select count(*) from lpaissuedoc_h");
    // Types 1 and 2 behave the same here. A gets a voucher with rows 10 and 20, described as the
    // recipient name, "_" and the description. B has no rows, so the call stops with 90906; C is
    // never reached, and A's voucher stays saved with its number returned.
    for (int type : {1, 2}) {
        auto r = Post("wizard", Wizard(type, {Recipient(kAdmin, "A", two), Recipient(otherId, "B", none),
                                              Recipient(kAdmin, "C", three)}));
        EXPECT_EQ(r.status(), 90906) << type;
        ASSERT_EQ(r.data().at("vouchernumbers").as_array().size(), 1u) << type;
        const std::string number(r.data().at("vouchernumbers").at(0).as_string());
        EXPECT_EQ(Q("select string_agg(rownumber::text, ',' order by rownumber) from lpaissuedoc_b b join "
                    "lpaissuedoc_h h on h.id=b.hid where h.billnumber='" + number + "'"),
                  "10,20")
            << type;
        EXPECT_EQ(Q("select description || ',' || sourcetype from lpaissuedoc_h where billnumber='" + number + "'"),
                  "A_wiz,WA");
    }
    // One voucher is kept from each of the two failing calls.
    EXPECT_EQ(Q("select count(*) from lpaissuedoc_h"), Str(std::stoi(before) + 2));

    // Each voucher its own counter; an empty remark leaves the name and "_".
    auto r = Post("wizard", Wizard(1, {Recipient(kAdmin, "A", two), Recipient(kAdmin, "C", three)}, ""));
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().at("vouchernumbers").as_array().size(), 2u);
    const std::string second(r.data().at("vouchernumbers").at(1).as_string());
    EXPECT_EQ(Q("select h.description || ':' || string_agg(b.rownumber::text, ',' order by rownumber) from lpaissuedoc_b b "
                "join lpaissuedoc_h h on h.id=b.hid where h.billnumber='" + second + "' group by h.description"),
              "C_:10,20,30");
    // No recipients: 0 and [].
    r = Post("wizard", Wizard(1, {}));
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.data().at("vouchernumbers"), json::array());
}

}  // namespace
