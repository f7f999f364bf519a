// Training beyond the archive and bill contracts: what courses do
// differently (creator-only writes, the code, attachments), the
// training-record list and the two training reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dao/cache/cache.h"
#include "pub/doctype.h"
#include "support/suite.h"
#include "support/users_fixture.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// The other user's code, tcother, is what the lecturer and student code checks further down
// expect.
const auto* const kEnv = fixture::OnGround({.db = "qv_training", .other = "tcother"});

// Each call adds one filelist row and yields its id from the returning clause, parsed with
// std::stoi. The static counter gives each row its own stored name, so tc1.txt, then tc2.txt,
// while the 64-character hash stays the same.
int32_t StoredFile() {
    static int n = 0;
    ++n;
    return std::stoi(Q("insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate) values('" +
                       std::string(64, 'c') + "', 'tc" + Str(n) + ".txt', 'a.txt', '.txt', now()) returning id"));
}

// to_json turns the stamp into a JSON string and #>>'{}' takes it back out as bare text. The stamp
// is then in the same form a client posts back as "ts", which the edit and delete checks compare
// against.
std::string Ts(const std::string& table, int32_t id) {
    return Q("select to_json(ts)#>>'{}' from " + table + " where id=" + Str(id));
}

// ---- courses ----------------------------------------------------------------------

int32_t AddCourse(const std::string& name, json::array files = {}, const harness::Client& as = admin) {
    // A code is posted here, but the first course test shows that add ignores it and stores the
    // empty text.
    auto r = as.Post("/api/v1/tc/add", json::object{{"name", name}, {"code", "posted code"}, {"classhour", 2},
                                                    {"isexamine", 1}, {"files", files}});
    EXPECT_EQ(r.status(), 0) << r.body;
    return static_cast<int32_t>(r.data().at("id").as_int64());
}

// Builds the body a client would send back: the stored name and stamp, plus only the id and ts of
// each live attachment. coalesce turns a course with no live files into '[]' instead of null, so
// as_array never fails. The "files" key is left out entirely when that array is empty.
json::object Course(int32_t id) {
    json::object c{{"id", id}, {"name", Q("select name from traincourse where id=" + Str(id))}, {"ts", Ts("traincourse", id)}};
    json::array files;
    const json::value stored = json::parse(Q("select coalesce(json_agg(json_build_object('id', id, 'ts', ts) "
                                             "order by id), '[]') from traincourse_file where dr=0 and billhid=" +
                                             Str(id)));
    for (const auto& f : stored.as_array()) files.push_back(json::object{{"id", f.at("id")}, {"ts", f.at("ts")}});
    if (!files.empty()) c["files"] = files;
    return c;
}

// Counts attachment rows with dr=0 and yields the count as text, which is why the checks compare
// it with "0", "1" and "2".
std::string LiveFiles(int32_t id) {
    return Q("select count(*) from traincourse_file where dr=0 and billhid=" + Str(id));
}

// Add drops the posted code, an edit stores the code it carries, and an edit without one sets the
// code back to the empty text.
TEST(Courses, CodeIsIgnoredOnAddAndStoredOnEdit) {
    const int32_t id = AddCourse("code course");
    EXPECT_EQ(Q("select code from traincourse where id=" + Str(id)), "");
    json::object c = Course(id);
    c["code"] = "C-1";
    ASSERT_EQ(admin.Post("/api/v1/tc/edit", c).status(), 0);
    EXPECT_EQ(Q("select code from traincourse where id=" + Str(id)), "C-1");
    c = Course(id);  // no code posted: the empty text
    ASSERT_EQ(admin.Post("/api/v1/tc/edit", c).status(), 0);
    EXPECT_EQ(Q("select code from traincourse where id=" + Str(id)), "");
}

TEST(Courses, OnlyTheCreatorWritesAndAUsedCourseStays) {
    // An attachment is posted so the final batch delete can be seen to take the course's files
    // with it.
    const int32_t id = AddCourse("creator course", json::array{json::object{{"file", json::object{{"fileid", StoredFile()}}}}});
    // A snapshot of the whole row as JSON text, so a change to any column by the refused calls
    // would make the later comparison fail.
    const std::string before = Q("select row_to_json(t)::text from traincourse t where id=" + Str(id));
    json::object c = Course(id);
    c["createuser"] = json::object{{"id", otherId}};  // the body plays no part
    // Edit, single delete and batch delete by the other user all get the same refusal, 10001.
    EXPECT_EQ(other.Post("/api/v1/tc/edit", c).status(), 10001);
    EXPECT_EQ(other.Post("/api/v1/tc/delete", c).status(), 10001);
    EXPECT_EQ(other.Post("/api/v1/tc/deletes", json::array{c}).status(), 10001);
    EXPECT_EQ(Q("select row_to_json(t)::text from traincourse t where id=" + Str(id)), before);
    // The refused calls left the attachment live as well as the row.
    EXPECT_EQ(LiveFiles(id), "1");

    // Used: 80026 for anyone, before the creator test.
    Q("insert into trainrecord_h(tc_id, billnumber) values(" + Str(id) + ", 'TRused')");
    EXPECT_EQ(other.Post("/api/v1/tc/delete", Course(id)).status(), 80026);
    EXPECT_EQ(admin.Post("/api/v1/tc/delete", Course(id)).status(), 80026);
    // A batch whose third course is used leaves all live.
    const int32_t a = AddCourse("batch a"), b = AddCourse("batch b");
    auto r = admin.Post("/api/v1/tc/deletes", json::array{Course(a), Course(b), Course(id)});
    EXPECT_EQ(r.status(), 80026);
    // string_agg ordered by id yields one dr per course. If the first course of the batch had been
    // deleted before the refusal, it would read "1,0,0".
    EXPECT_EQ(Q("select string_agg(dr::text, ',' order by id) from traincourse where id in (" + Str(a) + "," + Str(b) +
                "," + Str(id) + ")"),
              "0,0,0");
    // Once the record is deleted the course goes, with its posted files.
    Q("update trainrecord_h set dr=1 where billnumber='TRused'");
    // Marking the record with dr=1 means the course no longer counts as used, so the same batch
    // now succeeds.
    ASSERT_EQ(admin.Post("/api/v1/tc/deletes", json::array{Course(a), Course(b), Course(id)}).status(), 0);
    // The course's attachment rows are marked deleted with it.
    EXPECT_EQ(LiveFiles(id), "0");
}

TEST(Courses, AttachmentsAreReconciledAndReadWithTheCourse) {
    const int32_t bare = AddCourse("no files");
    json::object got;
    {
        auto r = admin.Post("/api/v1/tc/list");
        for (const auto& c : r.data().as_array())
            if (c.at("id").as_int64() == bare) got = c.as_object();
    }
    // A course with no files lists "files" as null, not as an empty array.
    EXPECT_TRUE(got.at("files").is_null());

    // f1 and f2 are attached at add. f3 first goes to another course and is then added to this one
    // as a new attachment.
    const int32_t f1 = StoredFile(), f2 = StoredFile(), f3 = StoredFile();
    const int32_t id = AddCourse("with files", json::array{json::object{{"id", 55}, {"dr", 1}, {"file", json::object{{"fileid", f1}}}},
                                                           json::object{{"file", json::object{{"fileid", f2}}}}});
    EXPECT_EQ(LiveFiles(id), "2");  // stored whatever id and dr they carried
    json::object c = Course(id);
    // auto deduces json::array, so this is a copy. The later reassignment of c["files"] leaves it
    // as it is, and because Course orders attachments by id, stored[0] is f1's attachment.
    const auto stored = c["files"].as_array();

    // A stale attachment stamp: nothing changes, the course neither.
    const std::string before = Q("select row_to_json(t)::text from traincourse t where id=" + Str(id));
    // The description change travels with the stale stamp. The unchanged row shows that the whole
    // edit is refused, not just the attachment part.
    json::object stale = c;
    stale["description"] = "changed";
    stale["files"].as_array()[1].as_object()["ts"] = "2001-01-01T00:00:00Z";
    EXPECT_EQ(admin.Post("/api/v1/tc/edit", stale).status(), 10001);
    EXPECT_EQ(Q("select row_to_json(t)::text from traincourse t where id=" + Str(id)), before);
    // An attachment of another course is not this course's.
    const int32_t otherCourse = AddCourse("other files", json::array{json::object{{"file", json::object{{"fileid", f3}}}}});
    // These attachments carry real ids and current stamps, but they belong to another course, so
    // the edit is still refused.
    json::object foreign = c;
    foreign["files"] = Course(otherCourse)["files"];
    EXPECT_EQ(admin.Post("/api/v1/tc/edit", foreign).status(), 10001);

    // id 0 adds, dr 1 removes, left out stays.
    json::object removed = stored[0].as_object();
    removed["dr"] = 1;
    c["files"] = json::array{removed, json::object{{"id", 0}, {"file", json::object{{"fileid", f3}}}}};
    ASSERT_EQ(admin.Post("/api/v1/tc/edit", c).status(), 0);
    // Ordered by id, the result reads f1/1, f2/0, f3/0. f1's row is only marked deleted, f2 was
    // left out and stays live, and f3 is a new row.
    EXPECT_EQ(Q("select string_agg(fileid::text || '/' || dr, ',' order by id) from traincourse_file where billhid=" +
                Str(id)),
              Str(f1) + "/1," + Str(f2) + "/0," + Str(f3) + "/0");

    // A deleted course still reads by id, with its live files.
    c = Course(id);
    // The delete is posted with only id, name and ts.
    c.erase("files");
    ASSERT_EQ(admin.Post("/api/v1/tc/delete", c).status(), 0);
    // The record is inserted directly against the already deleted course. Its billnumber is
    // unique, so the list query matches this record alone.
    const std::string rid = Q("insert into trainrecord_h(tc_id, billnumber, billdate) values(" + Str(id) +
                              ", 'TRdeletedcourse', '19990101') returning id");
    auto r = admin.Post("/api/v1/tr/list", json::object{{"querystring", "h.billnumber = 'TRdeletedcourse' "}});
    ASSERT_EQ(r.status(), 0) << r.body;
    const auto& tc = r.data().at(0).at("tc");
    EXPECT_EQ(tc.at("dr").as_int64(), 1);
    // The two live attachments, f2 and f3, come with the deleted course. f1's marked row is not
    // among them.
    EXPECT_EQ(tc.at("files").as_array().size(), 2u);
    // Each file in the list entry carries a non-empty fileurl.
    EXPECT_FALSE(tc.at("files").at(0).at("file").at("fileurl").as_string().empty());
    Q("update trainrecord_h set dr=1 where id=" + rid);
}

// The list takes each course's cached copy as it is; a course without a
// copy, or whose copy is no record, is read from the table and cached.
TEST(Courses, TheListGoesThroughTheRecordCache) {
    const int32_t id = AddCourse("listed through the cache",
                                 json::array{json::object{{"file", json::object{{"fileid", StoredFile()}}}}});
    // Returns this course's list entry, or null when the list does not contain it.
    auto listed = [&]() -> json::value {
        auto r = admin.Post("/api/v1/tc/list");
        EXPECT_EQ(r.status(), 0) << r.body;
        for (const auto& c : r.data().as_array())
            if (c.at("id").as_int64() == id) return c;
        return nullptr;
    };
    // exist is 1 only when a copy is cached. cachedName is called only while the copy is a record,
    // since json::parse would throw on the "not a record" text.
    auto cachedName = [&]() -> std::string {
        int32_t exist = 0;
        std::string v;
        cache::Get(pub::DocTC, id, exist, v);
        return exist == 1 ? std::string(json::parse(v).at("name").as_string()) : "";
    };
    const json::value first = listed();
    ASSERT_TRUE(first.is_object());
    // The list fills in each attachment's createuser, here the admin's code.
    EXPECT_EQ(first.at("files").at(0).at("createuser").at("code").as_string(), "admin");
    EXPECT_EQ(cachedName(), "listed through the cache");

    // The rename goes straight to the table, so the cached copy still holds the old name.
    Q("update traincourse set name='renamed behind' where id=" + Str(id));
    EXPECT_EQ(listed(), first);  // the copy, as cached
    // A copy that is not a record forces a read from the table. The fresh name appears, and the
    // copy is replaced by the new record.
    cache::Set(pub::DocTC, id, "not a record");
    json::value again = listed();
    EXPECT_EQ(again.at("name").as_string(), "renamed behind");
    EXPECT_EQ(again.at("files"), first.at("files"));
    EXPECT_EQ(cachedName(), "renamed behind");
    // With no copy at all, the list again reads the table and caches what it read.
    cache::Del(pub::DocTC, id);
    EXPECT_EQ(listed(), again);
    EXPECT_EQ(cachedName(), "renamed behind");
}

// ---- the record list ----------------------------------------------------------------

int32_t AddRecord(json::object rec) {
    // Only when the caller gives no rows does the record get one: admin as student, with
    // examineres 1.
    if (!rec.contains("body"))
        rec["body"] = json::array{json::object{{"rownumber", 10}, {"student", json::object{{"id", kAdmin}}}, {"examineres", 1}}};
    auto r = admin.Post("/api/v1/tr/add", rec);
    EXPECT_EQ(r.status(), 0) << r.body;
    return static_cast<int32_t>(r.data().at("id").as_int64());
}

harness::Reply List(const std::string& q) { return admin.Post("/api/v1/tr/list", json::object{{"querystring", q}}); }

TEST(RecordList, EntriesCarryTheirLinksAndHeaderFilesOnly) {
    const int32_t course = AddCourse("listed course");
    // The department is inserted directly. Its id comes back as text and is turned into an int for
    // the link.
    const std::string dept = Q("insert into department(deptcode, deptname) values('TD', 'training dept') returning id");
    const int32_t id = AddRecord({{"billdate", "20250101"},
                                  {"department", json::object{{"id", std::stoi(dept)}}},
                                  {"lecturer", json::object{{"id", otherId}}},
                                  {"tc", json::object{{"id", course}}},
                                  {"hfiles", json::array{json::object{{"file", json::object{{"fileid", StoredFile()}}}},
                                                         json::object{{"file", json::object{{"fileid", StoredFile()}}}}}},
                                  // A row attachment is no header attachment.
                                  {"body", json::array{json::object{
                                               {"rownumber", 10},
                                               {"student", json::object{{"id", kAdmin}}},
                                               {"files", json::array{json::object{
                                                             {"file", json::object{{"fileid", StoredFile()}}}}}}}}}});
    const int32_t bare = AddRecord({{"billdate", "20250101"}});
    // billhid picks this record and billbid=0 picks its header attachments, so the row attachment
    // stays live. The newer of the two header files is marked deleted.
    Q("update trainrecord_file set dr=1 where id=(select max(id) from trainrecord_file where billbid=0 and billhid=" +
      Str(id) + ")");
    auto r = List("h.billdate = '20250101' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    // Exactly two entries, because only these two records carry this billdate.
    ASSERT_EQ(r.data().as_array().size(), 2u);
    for (const auto& e : r.data().as_array()) {
        // List entries carry no rows. Rows appear only in the detail.
        EXPECT_TRUE(e.at("body").is_null());
        if (e.at("id").as_int64() == id) {
            EXPECT_EQ(e.at("department").at("name").as_string(), "training dept");
            EXPECT_EQ(e.at("lecturer").at("code").as_string(), "tcother");
            EXPECT_EQ(e.at("tc").at("name").as_string(), "listed course");
            EXPECT_EQ(e.at("createuser").at("code").as_string(), "admin");
            EXPECT_EQ(e.at("hfiles").as_array().size(), 1u);  // the live header file only
        } else {
            EXPECT_EQ(e.at("id").as_int64(), bare);
            // The bare record lists an empty array for its header files, a department id of 0 and
            // an empty course name.
            EXPECT_EQ(e.at("hfiles"), json::array());
            EXPECT_EQ(e.at("department").at("id").as_int64(), 0);
            EXPECT_EQ(e.at("tc").at("name").as_string(), "");
        }
    }
    // The detail of a list entry: rows appended, each with its files ([] when none).
    for (const auto& e : r.data().as_array()) {
        // The list entry itself is posted as the detail request.
        auto d = admin.Post("/api/v1/tr/detail", e);
        ASSERT_EQ(d.status(), 0) << d.body;
        // The first record's single row has one attachment. The bare record's default row has an
        // empty array.
        EXPECT_EQ(d.data().at("body").at(0).at("files").as_array().size(), e.at("id").as_int64() == id ? 1u : 0u);
        EXPECT_EQ(d.data().at("hfiles"), e.at("hfiles"));  // as posted
    }
}

TEST(RecordList, RefusedConditionsAndTheBaseTest) {
    // The conditions are a row field, two header fields the list does not accept, and text with a
    // semicolon. Each one is refused the same way.
    for (const char* q : {"b.student_id = 1 ", "h.description = 'x' ", "h.status = 'x' ", "h.id;drop "}) {
        auto r = List(q);
        EXPECT_EQ(r.code(), 1000) << q;
        EXPECT_EQ(r.status(), 90903) << q;
        EXPECT_TRUE(r.data().is_null()) << q;
    }
    const int32_t live = AddRecord({{"billdate", "20250202"}});
    const int32_t gone = AddRecord({{"billdate", "20250202"}});
    Q("update trainrecord_h set dr=1 where id=" + Str(gone));
    // A client's "or" never widens the list's own test.
    auto r = List("h.billdate = '20250202' or h.status = 0 or h.status = 1 ");
    ASSERT_EQ(r.status(), 0);
    // The deleted record stays out even though the client's condition ends in an "or" that would
    // match every status.
    for (const auto& e : r.data().as_array()) EXPECT_NE(e.at("id").as_int64(), gone);
    r = List("h.billdate = '20250202' ");
    ASSERT_EQ(r.data().as_array().size(), 1u);
    EXPECT_EQ(r.data().at(0).at("id").as_int64(), live);
    r = List("h.billdate = '19000101' ");
    // A condition that matches nothing answers 90904 with null data, not with an empty array.
    EXPECT_EQ(r.status(), 90904);
    EXPECT_TRUE(r.data().is_null());
}

// ---- reports ------------------------------------------------------------------------

harness::Reply Rep(const std::string& which, const std::string& q) {
    // Reports are posted on the same route group as the record list, named by the last path part.
    return admin.Post("/api/v1/tr/" + which, json::object{{"querystring", q}});
}

// Every row names the other user as student. The score is 60+n, so row 10 scores 70, and opname
// comes back as studentopname in the receive-training report.
json::object Student(int n, int examineres) {
    return json::object{{"rownumber", n}, {"student", json::object{{"id", otherId}}}, {"examineres", examineres},
                        {"examinescore", 60 + n}, {"opname", "post"}, {"deptname", "dept"}};
}

TEST(Reports, CountsAndLines) {
    const int32_t id = AddRecord({{"billdate", "20250303"},
                                  {"description", "rep counts"},
                                  {"body", json::array{Student(10, 1), Student(20, 1), Student(30, 0)}}});
    auto r = Rep("glrep", "h.description = 'rep counts' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 1u);
    const auto& line = r.data().at(0);
    EXPECT_EQ(line.at("hid").as_int64(), id);
    EXPECT_EQ(line.at("studentnumber").as_int64(), 3);
    // Two of the three rows have examineres 1, so 2 qualify and 1 does not.
    EXPECT_EQ(line.at("qualifiednumber").as_int64(), 2);
    EXPECT_EQ(line.at("disqualificationnumber").as_int64(), 1);
    EXPECT_EQ(line.at("createusercode").as_string(), "admin");

    r = Rep("rtrep", "h.description = 'rep counts' and b.student_id = " + Str(otherId) + " ");
    ASSERT_EQ(r.status(), 0) << r.body;
    // One line per row, three in all, because every row belongs to the other user.
    ASSERT_EQ(r.data().as_array().size(), 3u);
    EXPECT_EQ(r.data().at(0).at("studentcode").as_string(), "tcother");
    EXPECT_EQ(r.data().at(0).at("studentopname").as_string(), "post");

    // The student field belongs to the receive-training report only.
    r = Rep("glrep", "b.student_id = 1 ");
    EXPECT_EQ(r.status(), 90903);
    EXPECT_TRUE(r.data().is_null());

    // All rows deleted: a lesson of 0 students, and no receive-training line.
    Q("update trainrecord_b set dr=1 where hid=" + Str(id));
    r = Rep("glrep", "h.description = 'rep counts' ");
    ASSERT_EQ(r.status(), 0);
    // The lesson line stays, with a student count of 0.
    EXPECT_EQ(r.data().at(0).at("studentnumber").as_int64(), 0);
    r = Rep("rtrep", "h.description = 'rep counts' ");
    EXPECT_EQ(r.status(), 90904);
    EXPECT_TRUE(r.data().is_null());
    // A deleted record has no line.
    Q("update trainrecord_h set dr=1 where id=" + Str(id));
    EXPECT_EQ(Rep("glrep", "h.description = 'rep counts' ").status(), 90904);
}

TEST(Reports, DeletedLinksStillLendCodeAndName) {
    const int32_t course = AddCourse("deleted later");
    Q("update traincourse set code='DL' where id=" + Str(course));
    const std::string dept = Q("insert into department(deptcode, deptname) values('DD', 'gone dept') returning id");
    // A separate lecturer, so marking it deleted leaves the admin and the other user untouched.
    const int32_t lecturer = fixture::InsertUser(svc, "gonelect", "Gone#1234");
    AddRecord({{"billdate", "20250404"},
               {"description", "rep links"},
               {"department", json::object{{"id", std::stoi(dept)}}},
               {"lecturer", json::object{{"id", lecturer}}},
               {"tc", json::object{{"id", course}}}});
    AddRecord({{"billdate", "20250404"}, {"description", "rep no course"}});
    // The links are deleted only after both records are written.
    Q("update traincourse set dr=1 where id=" + Str(course));
    Q("update department set dr=1 where id=" + dept);
    Q("update sysuser set dr=1 where id=" + Str(lecturer));
    for (const char* which : {"glrep", "rtrep"}) {
        auto r = Rep(which, "h.description = 'rep links' ");
        ASSERT_EQ(r.status(), 0) << which << r.body;
        const auto& l = r.data().at(0);
        EXPECT_EQ(l.at("tccode").as_string(), "DL") << which;
        EXPECT_EQ(l.at("tcname").as_string(), "deleted later") << which;
        EXPECT_EQ(l.at("deptcode").as_string(), "DD") << which;
        EXPECT_EQ(l.at("deptname").as_string(), "gone dept") << which;
        EXPECT_EQ(l.at("lecturercode").as_string(), "gonelect") << which;
        r = Rep(which, "h.description = 'rep no course' ");
        ASSERT_EQ(r.status(), 0) << which;
        // A record with no course gives empty text for both the course code and the name.
        EXPECT_EQ(r.data().at(0).at("tccode").as_string(), "") << which;
        EXPECT_EQ(r.data().at(0).at("tcname").as_string(), "") << which;
    }
}

// An empty condition: every live record (list, give lessons), every live
// row of a live record (receive training).
TEST(Reports, AnEmptyConditionCoversEveryLiveLine) {
    AddRecord({{"billdate", "20250606"}, {"body", json::array{Student(10, 1), Student(20, 0)}}});
    const int32_t gone = AddRecord({{"billdate", "20250606"}, {"body", json::array{Student(10, 1)}}});
    Q("update trainrecord_h set dr=1 where id=" + Str(gone));
    // Expected counts come from the whole table, because records left live by earlier tests in the
    // same database also match an empty condition.
    const std::string records = "select count(*) from trainrecord_h where dr=0";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"list", records},
        {"glrep", records},
        {"rtrep", "select count(*) from trainrecord_b b join trainrecord_h h on h.id = b.hid where h.dr=0 and b.dr=0"},
    };
    // The list and the lesson report should match the number of live records. The receive-training
    // report should match live rows of live records only.
    for (const auto& [route, sql] : cases) {
        auto r = admin.Post("/api/v1/tr/" + route, json::object{{"querystring", ""}});
        ASSERT_EQ(r.status(), 0) << route << r.body;
        EXPECT_EQ(Str(static_cast<int64_t>(r.data().as_array().size())), Q(sql)) << route;
        for (const auto& line : r.data().as_array())
            EXPECT_NE(line.at(route == "list" ? "id" : "hid").as_int64(), gone) << route;
    }
}

TEST(Reports, TooManyLinesAnswerNoLines) {
    // The cap of the test configuration is 1000 lines.
    Q("insert into trainrecord_h(billnumber, billdate, description) select 'TRcap' || g, '20250505', 'rep cap' "
      "from generate_series(1, 1001) g");
    for (const char* which : {"glrep", "list"}) {
        auto r = which == std::string("list") ? List("h.billdate = '20250505' ") : Rep(which, "h.description = 'rep cap' ");
        // Both the list and the lesson report refuse with 90905 and null data, rather than
        // returning part of the lines.
        EXPECT_EQ(r.status(), 90905) << which;
        EXPECT_TRUE(r.data().is_null()) << which;
    }
    // The capped records are marked deleted, so an empty condition elsewhere in the same database
    // does not run past the cap.
    Q("update trainrecord_h set dr=1 where billdate='20250505'");
}

}  // namespace
