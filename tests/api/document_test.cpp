// The document library over HTTP: documents with their files written by
// their creators only, the cached reader behind the page by class, the
// paging rule, and the filtered document query report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <boost/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "dao/cache/cache.h"
#include "dao/pg/library/document.h"
#include "dao/pg/core/file.h"
#include "setting/setting.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

// Ids of the four file records stored by the environment below; tests attach them as files[0] to
// files[3], and several tests reuse the same file in more than one document.
std::vector<int32_t> files;  // stored file records

// The more callback stores four pdf file records created by kAdmin and keeps their ids in files.
// Each hash is 64 copies of one letter, 'a' for i = 0 up to 'd' for i = 3, so the four rows
// differ.
const auto* const kEnv = fixture::OnGround({.db = "qv_doc", .other = "docother", .more = [] {
    for (int i = 0; i < 4; ++i) {
        pg::File f;
        f.filehash = std::string(64, static_cast<char>('a' + i));
        f.miniofilename = "doc" + Str(i) + ".pdf";
        f.filetype = ".pdf";
        f.originfilename = "regulation" + Str(i) + ".pdf";
        f.uploadtime = codec::Timestamp::Now();
        f.createuserid = kAdmin;
        // Add is expected to return an empty string on success; fileid is read only after it, so
        // Add is what fills the id in.
        ASSERT_EQ(f.Add(), "");
        files.push_back(f.fileid);
    }
}});

// A new document class (a plain row: the class routes are not under test).
int32_t NewClass(const std::string& name, int32_t father = 0) {
    // Inserts the row directly with Q and parses the returned id. The name goes between single
    // quotes as it stands, so callers pass names without quotes. The creator is 10000, the same
    // creator id the add test expects for documents posted by admin.
    return std::stoi(Q("insert into documentclass(classname, fatherid, createuserid) values('" + name + "', " +
                       Str(father) + ", 10000) returning id"));
}

// One attachment entry of a posted document. The defaults, id 0 and dr 0, are a new live
// attachment; a nonzero id or dr only matters on edit and delete, since add ignores both.
json::object Attach(int32_t fileid, int32_t id = 0, int dr = 0) {
    return {{"id", id}, {"file", {{"fileid", fileid}}}, {"dr", dr}};
}

// A complete add body: the class goes by id under dc, and every text field is filled so the stored
// row can be checked column by column.
json::object NewDoc(int32_t cls, const std::string& name, json::array att) {
    return {{"dc", {{"id", cls}}},    {"name", name},           {"edition", "A/1"}, {"author", "Safety office"},
            {"releasedate", "20240301"}, {"tags", "fire"}, {"description", "how to"}, {"files", std::move(att)}};
}

// Returns the new document id, or 0 when the add failed. It uses EXPECT, not ASSERT, so a failure
// is reported and the caller goes on with id 0, which then fails its own later checks.
int32_t Add(const harness::Client& as, json::object doc) {
    auto r = as.Post("/api/v1/doc/add", json::value(std::move(doc)));
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.status() == 0 ? static_cast<int32_t>(r.data().at("id").as_int64()) : 0;
}

// Admin is the default client; the race test passes other so that its readers and the editing
// admin are different users.
harness::Reply Page(int32_t cls, int page, int perpage, const harness::Client& as = admin) {
    return as.Post("/api/v1/doc/page",
                   json::value{{"dc", {{"id", cls}}}, {"page", page}, {"perpage", perpage}});
}

// The document as the page of its class shows it.
json::object Shown(int32_t cls, int32_t id) {
    // With perpage 1000, every document of a test's class fits on page 0; the largest class here
    // holds 26 rows.
    auto r = Page(cls, 0, 1000);
    EXPECT_EQ(r.status(), 0) << r.body;
    for (const auto& d : r.data().at("docs").as_array())
        if (d.at("id").as_int64() == id) return d.as_object();
    // The empty object returned after the failure makes the caller's next at() throw, so the test
    // stops there rather than checking a wrong document.
    ADD_FAILURE() << "document " << id << " not on the page of class " << cls;
    return {};
}

// A non-array value, such as the null data of a refused call, yields an empty vector, so a case
// expecting no documents compares equal to {}. Report lines carry their id under docid, hence the
// key parameter.
std::vector<int64_t> Ids(const json::value& docs, const char* key = "id") {
    std::vector<int64_t> out;
    if (docs.is_array())
        for (const auto& d : docs.as_array()) out.push_back(d.at(key).as_int64());
    return out;
}

// Documents planted straight into the table, ids returned in order.
std::vector<int64_t> Plant(int32_t cls, int n, int32_t creator = kAdmin) {
    // Planted rows bypass the service: they have only class, name and creator, no attachments, and
    // no cached copy until a page reads them.
    std::vector<int64_t> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(std::stoll(Q("insert into document(dc_id, name, createuserid) values(" + Str(cls) + ", 'p" +
                                   Str(i) + "', " + Str(creator) + ") returning id")));
    return ids;
}

TEST(Documents, AddStoresTheDocumentWithEveryPostedFile) {
    const int32_t cls = NewClass("add-class");
    // A file posted as removed, or with an id, is attached live all the same.
    auto doc = NewDoc(cls, "Fire drill", {Attach(files[0]), Attach(files[1], 777, 1)});
    // The posted upload date is not kept: the row check below expects today's date in YYYYMMDD
    // form instead of 19990101.
    doc["uploaddate"] = "19990101";
    // An empty release date is stored empty, which shows as the "||" between author and tags in
    // the expected string.
    doc["releasedate"] = "";
    auto r = admin.Post("/api/v1/doc/add", json::value(doc));
    ASSERT_EQ(r.status(), 0) << r.body;
    const int64_t id = r.data().at("id").as_int64();
    // The reply is the post with its new id only.
    EXPECT_EQ(r.data().at("files").as_array()[1].at("id").as_int64(), 777);
    // The expected modifyuserid is 0 on an add. The final t is Postgres's text for true, from
    // comparing uploaddate with today's date.
    EXPECT_EQ(Q("select concat(dc_id, '|', name, '|', edition, '|', author, '|', releasedate, '|', tags, '|', "
                "description, '|', createuserid, '|', modifyuserid, '|', uploaddate = to_char(current_date, "
                "'YYYYMMDD')) from document where id = " + Str(id)),
              Str(cls) + "|Fire drill|A/1|Safety office||fire|how to|10000|0|t");
    // Both attachments are stored in posted order, live (dr 0) and owned by the posting user,
    // whatever dr was posted.
    EXPECT_EQ(Q("select string_agg(concat(fileid, ':', dr, ':', createuserid), ',' order by id) from document_file "
                "where billhid = " + Str(id)),
              Str(files[0]) + ":0:10000," + Str(files[1]) + ":0:10000");

    // The reader fills class, creator and files.
    auto shown = Shown(cls, static_cast<int32_t>(id));
    EXPECT_EQ(shown.at("dc").at("name").as_string(), "add-class");
    EXPECT_EQ(shown.at("createuser").at("code").as_string(), "admin");
    ASSERT_EQ(shown.at("files").as_array().size(), 2u);
    EXPECT_EQ(shown.at("files").as_array()[0].at("file").at("originfilename").as_string(), "regulation0.pdf");
    // The reader builds a non-empty fileurl for each attached file; the exact form is not checked.
    EXPECT_NE(shown.at("files").as_array()[0].at("file").at("fileurl").as_string(), "");
}

TEST(Documents, WritesThatAreRefused) {
    const int32_t cls = NewClass("refuse-class");
    const int32_t deleted = NewClass("deleted-class");
    Q("update documentclass set dr = 1 where id = " + Str(deleted));
    // Read as text before any case runs. No refused add may leave a row behind, which is checked
    // after the loop.
    const std::string before = Q("select count(*) from document");
    struct Case {
        const char* what;
        json::object doc;
        int64_t status;
    } cases[] = {
        {"no files", NewDoc(cls, "x", {}), pub::StatusDocumentNoFile},
        {"files null", [&] { auto d = NewDoc(cls, "x", {}); d["files"] = nullptr; return d; }(),
         pub::StatusDocumentNoFile},
        {"a class that is not stored", NewDoc(999999, "x", {Attach(files[0])}), pub::StatusResReject},
        {"no class", NewDoc(0, "x", {Attach(files[0])}), pub::StatusResReject},
        {"a file that is not stored", NewDoc(cls, "x", {Attach(2000000000)}), pub::StatusFileNotExist},
        {"a name beyond its column", NewDoc(cls, std::string(257, 'n'), {Attach(files[0])}),
         pub::StatusInternalError},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = admin.Post("/api/v1/doc/add", json::value(c.doc));
        // Every refusal still answers code 1000; the reason travels in status.
        EXPECT_EQ(r.code(), 1000);
        EXPECT_EQ(r.status(), c.status) << r.body;
    }
    EXPECT_EQ(Q("select count(*) from document"), before);
    // Exactly one case, the 257-character name, fails at the insert and writes this log line; the
    // others are refused without it.
    EXPECT_EQ(Logged("Document.Add tx.QueryRow failed"), 1);
    // A deleted class still reads, so a document may be filed under it.
    EXPECT_GT(Add(admin, NewDoc(deleted, "under deleted", {Attach(files[0])})), 0);
}

TEST(Documents, EditReconcilesTheFilesUnderTheirStamps) {
    const int32_t cls = NewClass("edit-class"), cls2 = NewClass("edit-class-2");
    const int32_t id = Add(admin, NewDoc(cls, "Hot work", {Attach(files[0]), Attach(files[1])}));
    const int32_t otherDoc = Add(admin, NewDoc(cls, "Other", {Attach(files[2])}));
    auto doc = Shown(cls, id);
    auto foreign = Shown(cls, otherDoc).at("files").as_array()[0].as_object();
    // Snapshots of the document's name with its stamp, and of every attachment row's id, dr and
    // stamp. Each refused edit below must leave both exactly as they are.
    const std::string stored = Q("select concat(name, ts) from document where id = " + Str(id));
    const std::string storedFiles = Q("select string_agg(concat(id, dr, ts), ',' order by id) from document_file");

    // Each case edits its own copy of the shown document, so one case's change never leaks into
    // the next.
    auto edited = [&](auto change) {
        json::object d = doc;
        change(d);
        return d;
    };
    // Returns a reference into d, so changes made through it land in the body that is posted.
    auto files0 = [&](json::object& d) -> json::array& { return d["files"].as_array(); };
    struct Case {
        const char* what;
        json::object doc;
        const harness::Client* as;
        int64_t status;
    } cases[] = {
        {"every posted file removed, though an unposted one would stay",
         edited([&](json::object& d) {
             // After this the only posted attachment is files[0], and it is marked removed, so no
             // live attachment is posted.
             json::array& f = files0(d);
             f.erase(f.begin() + 1);
             f[0].as_object()["dr"] = 1;
         }),
         &admin, pub::StatusDocumentNoFile},
        {"another user, though the body names him creator",
         edited([&](json::object& d) { d["createuser"] = json::object{{"id", otherId}}; }), &other,
         pub::StatusOtherEdit},
        {"a stale document stamp", edited([&](json::object& d) { d["ts"] = "2001-01-01T00:00:00.000000+00:00"; }),
         &admin, pub::StatusOtherEdit},
        {"a stale attachment stamp",
         edited([&](json::object& d) { files0(d)[0].as_object()["ts"] = "2001-01-01T00:00:00.000000+00:00"; }),
         &admin, pub::StatusOtherEdit},
        {"another document's attachment", edited([&](json::object& d) {
             // The attachment belongs to otherDoc and is posted as removed under this document.
             // The refusal shows an attachment can't be removed through a document it does not
             // belong to.
             auto f = foreign;
             f["dr"] = 1;
             files0(d).push_back(f);
         }),
         &admin, pub::StatusOtherEdit},
        {"a class that is not stored", edited([&](json::object& d) { d["dc"] = json::object{{"id", 999999}}; }),
         &admin, pub::StatusResReject},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is changed in every case, so an edit that slipped through would show in the
        // stored name and stamp checked below.
        c.doc["name"] = "changed";
        auto r = c.as->Post("/api/v1/doc/edit", json::value(c.doc));
        EXPECT_EQ(r.status(), c.status) << r.body;
        EXPECT_EQ(Q("select concat(name, ts) from document where id = " + Str(id)), stored);
        EXPECT_EQ(Q("select string_agg(concat(id, dr, ts), ',' order by id) from document_file"), storedFiles);
    }

    // The creator removes one file, keeps one, adds one and moves the document.
    auto ok = edited([&](json::object& d) {
        // Each change below is allowed in one edit: a rename, a new class, removing files[1] by dr
        // 1, and adding files[3] as a new attachment with id 0.
        d["name"] = "Hot work, 2nd";
        d["dc"] = json::object{{"id", cls2}};
        files0(d)[1].as_object()["dr"] = 1;
        files0(d).push_back(Attach(files[3]));
    });
    auto r = admin.Post("/api/v1/doc/edit", json::value(ok));
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().at("ts"), ok.at("ts"));  // the post as sent
    auto now = Shown(cls2, id);
    EXPECT_EQ(now.at("name").as_string(), "Hot work, 2nd");
    // The modifying user is set to the caller on edit, whereas an add leaves modifyuserid 0.
    EXPECT_EQ(now.at("modifyuser").at("id").as_int64(), kAdmin);
    EXPECT_EQ(now.at("dc").at("name").as_string(), "edit-class-2");
    std::vector<int64_t> fileIds;
    for (const auto& f : now.at("files").as_array()) fileIds.push_back(f.at("file").at("fileid").as_int64());
    // The files come back in stored order: files[1] is gone, files[0] is kept, and files[3]
    // follows as the newest.
    EXPECT_EQ(fileIds, (std::vector<int64_t>{files[0], files[3]}));
    // The kept attachment got a new stamp too: the old one is stale now.
    EXPECT_NE(now.at("files").as_array()[0].at("ts"), doc.at("files").as_array()[0].at("ts"));
    // An edit resets the upload date to today, as an add does.
    EXPECT_EQ(Q("select uploaddate = to_char(current_date, 'YYYYMMDD') from document where id = " + Str(id)), "t");
}

TEST(Documents, DeleteByTheCreatorOnly) {
    const int32_t cls = NewClass("delete-class");
    const int32_t a = Add(admin, NewDoc(cls, "a", {Attach(files[0]), Attach(files[1])}));
    const int32_t b = Add(admin, NewDoc(cls, "b", {Attach(files[0])}));
    // Document c is created by other, so it is the one admin may not delete.
    const int32_t c = Add(other, NewDoc(cls, "c", {Attach(files[0])}));
    auto docA = Shown(cls, a), docB = Shown(cls, b), docC = Shown(cls, c);

    // Another user, though named as creator: refused.
    auto byOther = docA;
    // The refusal holds even though the body names other as creator, so the posted creator does
    // not decide who may delete.
    byOther["createuser"] = json::object{{"id", otherId}};
    EXPECT_EQ(other.Post("/api/v1/doc/delete", json::value(byOther)).status(), pub::StatusOtherEdit);
    // A batch whose second document is another creator's leaves the first live.
    auto r = admin.Post("/api/v1/doc/deletes", json::value(json::array{docB, docC}));
    EXPECT_EQ(r.status(), pub::StatusOtherEdit) << r.body;
    EXPECT_EQ(Q("select string_agg(dr::text, ',' order by id) from document where id in (" + Str(a) + "," + Str(b) +
                "," + Str(c) + ")"),
              "0,0,0");
    // An empty batch changes nothing.
    EXPECT_EQ(admin.Post("/api/v1/doc/deletes", "[]").status(), 0);

    // The creator deletes with one of two files posted: the other stays live.
    auto del = docA;
    // Dropping the last entry leaves only the files[0] attachment in the body. The expected "1,0"
    // shows that only posted attachments are marked removed.
    del["files"].as_array().pop_back();
    r = admin.Post("/api/v1/doc/delete", json::value(del));
    ASSERT_EQ(r.status(), 0) << r.body;
    // The reply echoes the posted modifyuser. The stored row is what changes: concat of dr 1 and
    // modifyuserid 10000 gives "110000".
    EXPECT_EQ(r.data().at("modifyuser").at("id").as_int64(), docA.at("modifyuser").at("id").as_int64());
    EXPECT_EQ(Q("select concat(dr, modifyuserid) from document where id = " + Str(a)), "110000");
    EXPECT_EQ(Q("select string_agg(dr::text, ',' order by id) from document_file where billhid = " + Str(a)), "1,0");
    // Deleted: no longer on the page.
    EXPECT_EQ(Ids(Page(cls, 0, 10).data().at("docs")), (std::vector<int64_t>{b, c}));
    // Stale now.
    EXPECT_EQ(admin.Post("/api/v1/doc/delete", json::value(docA)).status(), pub::StatusOtherEdit);

    // Each creator's batch of his own.
    EXPECT_EQ(admin.Post("/api/v1/doc/deletes", json::value(json::array{docB})).status(), 0);
    EXPECT_EQ(other.Post("/api/v1/doc/deletes", json::value(json::array{docC})).status(), 0);
    EXPECT_EQ(Q("select string_agg(dr::text, ',' order by id) from document_file where billhid in (" + Str(b) + "," +
                Str(c) + ")"),
              "1,1");
    // Once all three are deleted, the class page reports no data instead of an empty list.
    EXPECT_EQ(Page(cls, 0, 10).status(), pub::StatusResNoData);
}

TEST(Documents, PagesByClass) {
    const int32_t cls = NewClass("page-class");
    // Documents of a subclass are not counted on the parent's page, so cls counts 25, not 27.
    const int32_t sub = NewClass("page-sub", cls);
    const int32_t ten = NewClass("page-ten"), nine = NewClass("page-nine"), none = NewClass("page-none");
    auto ids = Plant(cls, 25);
    Plant(sub, 2);
    const auto deleted = Plant(cls, 1);
    // The deleted planted row is stored under cls but must not be counted.
    Q("update document set dr = 1 where id = " + Str(deleted[0]));
    auto tenIds = Plant(ten, 10);
    auto nineIds = Plant(nine, 9);

    auto slice = [](const std::vector<int64_t>& v, size_t from, size_t to) {
        return std::vector<int64_t>(v.begin() + from, v.begin() + to);
    };
    // Pages count from 0 and are clamped. For 25 rows at 10 per page there are 3 pages, so page 5
    // gives back page 2 with ids 20 to 24, and page -1 gives page 0. Ten rows make one page, so
    // page 1 gives 0; nine rows likewise for page 3. A perpage of 0 or less is refused.
    struct Case {
        int32_t cls;
        int page, perpage;
        int64_t status, count, pageBack;
        std::vector<int64_t> docs;
    } cases[] = {
        {cls, 5, 10, 0, 25, 2, slice(ids, 20, 25)},
        {cls, 1, 10, 0, 25, 1, slice(ids, 10, 20)},
        {cls, -1, 10, 0, 25, 0, slice(ids, 0, 10)},
        {ten, 1, 10, 0, 10, 0, tenIds},
        {nine, 3, 10, 0, 9, 0, nineIds},
        {cls, 0, 0, pub::StatusResReject, 0, 0, {}},
        {cls, 0, -3, pub::StatusResReject, 0, 0, {}},
        {none, 0, 10, pub::StatusResNoData, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "class " << c.cls << " page " << c.page << " perpage " << c.perpage);
        auto r = Page(c.cls, c.page, c.perpage);
        EXPECT_EQ(r.code(), 1000);
        ASSERT_EQ(r.status(), c.status) << r.body;
        // These fields are checked for refused calls too: count and page come back 0, and perpage
        // is echoed as posted, even when it is 0 or -3.
        EXPECT_EQ(r.data().at("count").as_int64(), c.count);
        EXPECT_EQ(r.data().at("page").as_int64(), c.pageBack);
        EXPECT_EQ(r.data().at("perpage").as_int64(), c.perpage);
        ASSERT_TRUE(r.data().at("docs").is_array());  // [] when none
        EXPECT_EQ(Ids(r.data().at("docs")), c.docs);
        // The class id is echoed in every answer, including refusals and no-data ones.
        EXPECT_EQ(r.data().at("dc").at("id").as_int64(), c.cls);
    }
    // A document without a live attachment reads with [] files.
    EXPECT_TRUE(Page(ten, 0, 1).data().at("docs").as_array()[0].at("files").as_array().empty());
}

TEST(Documents, ReaderCachesTheFilledDocument) {
    const int32_t cls = NewClass("cache-class");
    const int32_t id = Add(admin, NewDoc(cls, "cached", {Attach(files[0])}));
    // The page read is what fills and stores the cached copy of the document.
    ASSERT_EQ(Page(cls, 0, 10).status(), 0);
    int32_t exist = 0;
    std::string copy;
    // The copy is looked up under pub::DocDocument and the document id; exist 1 means a copy is
    // stored. The copy holds the filled class and files, not just the row.
    ASSERT_EQ(cache::Get(pub::DocDocument, id, exist, copy), "");
    ASSERT_EQ(exist, 1);
    auto cached = json::parse(copy).as_object();
    EXPECT_EQ(cached.at("dc").at("name").as_string(), "cache-class");
    EXPECT_EQ(cached.at("files").as_array().size(), 1u);
    // A change behind the service's back is not seen while the copy lives.
    Q("update document set name = 'behind' where id = " + Str(id));
    // The stale name is served from the cached copy.
    EXPECT_EQ(Shown(cls, id).at("name").as_string(), "cached");

    // A document whose class names no row can't be read (its class fill fails).
    const auto orphan = Plant(NewClass("soon-gone"), 1);
    const std::string gone = Q("select dc_id from document where id = " + Str(orphan[0]));
    Q("delete from documentclass where id = " + gone);
    EXPECT_EQ(Page(std::stoi(gone), 0, 10).status(), pub::StatusInternalError);
}

TEST(Documents, TheNextPageShowsAnEditWhileAReaderRuns) {
    const int32_t cls = NewClass("race-class");
    const int32_t id = Add(admin, NewDoc(cls, "v0", {Attach(files[0])}));
    // Readers keep reading the page; while an edit runs, the cached copy is
    // dropped again and again (as by expiry or other writes), so readers
    // read the row while the edit commits. A reader that read the old row
    // must not leave its copy behind once the edit has answered.
    constexpr int kReaders = 4;
    // stop ends every thread. dropping is true only while an edit post is in flight.
    std::atomic<bool> stop{false}, dropping{false};
    // Each reader counts its completed reads, so the main thread can tell when reads that began
    // before the edit answered have ended.
    std::atomic<int64_t> reads[kReaders] = {};
    // Told to stop and joined however the test ends.
    std::vector<std::jthread> threads;
    // stopAll is declared after threads, so it is destroyed first. That sets stop before the
    // joins; without it, a failed ASSERT would leave the readers looping and the joins waiting
    // forever.
    struct StopAll {
        std::atomic<bool>& stop;
        ~StopAll() { stop = true; }
    } stopAll{stop};
    for (int t = 0; t < kReaders; ++t)
        threads.emplace_back([&, t] {
            while (!stop) {
                Page(cls, 0, 10, other);
                ++reads[t];
            }
        });
    // Busy-drops the cached copy of this document only while dropping is set. The pg::Document
    // just carries the id that DelFromLocalCache needs.
    threads.emplace_back([&] {
        pg::Document d;
        d.id = id;
        while (!stop)
            if (dropping) d.DelFromLocalCache();
    });
    for (int i = 1; i <= 60; ++i) {
        // The document is read again each round so the edit carries the current stamp; an old
        // stamp would be refused.
        auto doc = Shown(cls, id);
        doc["name"] = "v" + Str(i);
        dropping = true;
        auto r = admin.Post("/api/v1/doc/edit", json::value(doc));
        dropping = false;
        EXPECT_EQ(r.status(), 0) << r.body;
        // Every read in flight during the edit has ended: each reader has
        // finished one more read after it.
        int64_t seen[kReaders];
        // Two more reads are waited for, because a read counted just after this snapshot may have
        // begun before the edit answered. For example, with seen 7, read 8 may be that one, but
        // read 9 began after the edit answered.
        for (int t = 0; t < kReaders; ++t) seen[t] = reads[t];
        // The deadline turns a stalled reader into a failure instead of a hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int t = 0; t < kReaders; ++t)
            while (reads[t] < seen[t] + 2) {
                ASSERT_LT(std::chrono::steady_clock::now(), until) << "reader " << t << " stopped reading";
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        const std::string name(Shown(cls, id).at("name").as_string());
        EXPECT_EQ(name, "v" + Str(i)) << "after edit " << i;
        // Stops at the first stale name so one failure is reported rather than one for every
        // remaining round.
        if (name != "v" + Str(i)) break;
    }
}

TEST(Documents, QueryReport) {
    const int32_t cls = NewClass("report-class");
    const int32_t gone = NewClass("report-gone");
    const int32_t mine = Add(admin, NewDoc(cls, "Report mine", {Attach(files[0]), Attach(files[1])}));
    const int32_t theirs = Add(other, NewDoc(cls, "Report theirs", {Attach(files[2])}));
    // The orphan is added while its class exists; the class row is then deleted, so the report
    // must show it with an empty class name.
    const int32_t orphan = Add(admin, NewDoc(gone, "Report orphan", {Attach(files[3])}));
    Q("delete from documentclass where id = " + Str(gone));
    // Planted, so it has no attachments, and its creator id matches no user row.
    const int32_t ghost = static_cast<int32_t>(Plant(cls, 1, 987654)[0]);  // a creator with no user row
    const int32_t dead = Add(admin, NewDoc(cls, "Report dead", {Attach(files[0])}));
    Q("update document set dr = 1 where id = " + Str(dead));
    // The cap is raised so the counts below are not cut off; it is lowered to 2 near the end.
    setting::Conf.PqConfig->MaxRecord = 100000;

    // The condition is posted as the report's queryString.
    auto rep = [](const std::string& cond) {
        return admin.Post("/api/v1/doc/rep", json::value{{"queryString", cond}});
    };
    auto sorted = [](std::vector<int64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Counted from the table, since other tests' documents share it. An empty condition returns
    // every live one.
    const std::string live = Q("select count(*) from document where dr = 0");
    // An empty condition: every live document.
    auto r = rep("");
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(Str(r.data().as_array().size()), live);

    r = rep("dc.classname = 'report-class' or d.id = " + Str(orphan) + " ");
    // Reject answers carry null data.
    EXPECT_EQ(r.status(), pub::StatusResReject);  // d.id is no field of the report
    EXPECT_EQ(r.code(), 1000);
    EXPECT_TRUE(r.data().is_null());

    r = rep("d.name ilike '%report%' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    // Of this test's rows, only three have names containing "report" regardless of case: the ghost
    // is named p0, and the dead document is deleted.
    EXPECT_EQ(sorted(Ids(r.data(), "docid")), sorted({mine, theirs, orphan}));
    r = rep("d.dc_id = " + Str(cls) + " ");
    ASSERT_EQ(r.status(), 0) << r.body;
    // The orphan is filed under the deleted class, so the class filter leaves it out and brings in
    // the ghost instead.
    EXPECT_EQ(sorted(Ids(r.data(), "docid")), sorted({mine, theirs, ghost}));
    for (const auto& line : r.data().as_array()) {
        const auto& o = line.as_object();
        if (o.at("docid").as_int64() == mine) {
            EXPECT_EQ(o.at("dcname").as_string(), "report-class");
            EXPECT_EQ(o.at("createusercode").as_string(), "admin");
            ASSERT_EQ(o.at("files").as_array().size(), 2u);
            EXPECT_EQ(o.at("files").as_array()[1].at("file").at("fileid").as_int64(), files[1]);
            EXPECT_EQ(o.at("files").as_array()[1].at("createuser").at("code").as_string(), "admin");
        }
        if (o.at("docid").as_int64() == ghost) {
            EXPECT_EQ(o.at("createuserid").as_int64(), 987654);
            // A creator with no user row reads as empty code and name rather than dropping the
            // line. The planted row has no files, so it reads as [].
            EXPECT_EQ(o.at("createusercode").as_string(), "");
            EXPECT_EQ(o.at("createusername").as_string(), "");
            EXPECT_TRUE(o.at("files").as_array().empty());
        }
    }
    // The date bound is compared as text against the YYYYMMDD upload date and matches every
    // document.
    r = rep("d.createuserid = " + Str(otherId) + " and d.uploaddate <= '99991231' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(Ids(r.data(), "docid"), (std::vector<int64_t>{theirs}));
    EXPECT_EQ(r.data().as_array()[0].at("createusername").as_string(), "docother-name");
    r = rep("d.author = 'Safety office' and d.name = 'Report orphan' ");
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().as_array()[0].at("dcname").as_string(), "");  // the class row is gone

    struct Case {
        const char* what;
        std::string cond;
        int64_t status;
    } cases[] = {
        {"no match", "d.name = 'nothing like it' ", pub::StatusResNoData},
        {"a field outside the set", "creator.username = 'admin' ", pub::StatusResReject},
        {"not a condition", "d.name = 'x' ; drop table document", pub::StatusResReject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r = rep(c.cond);
        EXPECT_EQ(r.code(), 1000);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_TRUE(r.data().is_null());
    }
    // Beyond the record cap: 90905 and no rows.
    setting::Conf.PqConfig->MaxRecord = 2;
    r = rep("d.name ilike '%report%' ");
    // The three report documents exceed the cap of 2, so nothing is returned.
    EXPECT_EQ(r.status(), pub::StatusOverRecord);
    EXPECT_TRUE(r.data().is_null());
    // The cap lives in the shared configuration, so it is put back for any test that runs after
    // this one.
    setting::Conf.PqConfig->MaxRecord = 100000;
}

}  // namespace
