/*
 * Reads and writes library documents. A detail read goes through archive::Read with DocArchive,
 * which gives the columns, the soft delete and the cache kind, then fills the class, the stamps
 * and the live files. Add, Edit and Delete each pass a body lambda to InWrite, which runs it in
 * one transaction on a pooled connection and commits only when it answers OK. The body moves a
 * step pointer forward so that a caught exception logs the statement that was running. Edit and
 * Delete check the stored creator first and drop the cached copy only after the commit. Class
 * paging reads the count and the ids in one snapshot, then reads each document. The query report
 * fills every line's files from one batched read.
 */
#include "dao/pg/library/document.h"

#include <unordered_map>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// The column list handed to QV_ARCHIVE_SQL along with the archive stamp columns; the quoted alias
// puts dc_id under the nested name dc.id.
#define QV_DOC_COLUMNS \
    "id, dc_id as \"dc.id\", name, edition, author, uploaddate, releasedate, tags, description, " QV_ARCHIVE_STAMPS

// The reader, the soft delete and the cache kind come from the archive
// machinery; documents have no unique key, use check, list or sync.
struct DocArchive {
    using Record = Document;
    // Built from the "doc" prefix and the document table; its remove statement is the soft delete
    // used by Delete and by DeleteDocuments.
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL("doc", "document", QV_DOC_COLUMNS);
    // Counts 1 when the stored stamp of document $1 still equals $2, and 0 when it differs or no
    // row has the id.
    static constexpr Stmt current{"doc.current", "select count(id) from document where id=$1 and ts=$2"};
    // The cache kind that DelFromLocalCache and DeleteDocuments' afterCommit pass to DropCached.
    static const pub::DocType& Kind() { return pub::DocDocument; }
    // Class, creator, modifier, then the live files.
    static pub::ResStatus Fill(Document& d, ArchiveMemo& memo, std::string& err) {
        // The class is read only for an id above 0, so a document with dc.id 0 keeps an empty
        // class and the fill goes on.
        if (d.dc.id > 0)
            if (pub::ResStatus st = d.dc.GetSDCInfoByID(err); Failed(st, err)) return st;
        // Creator and modifier are filled through the memo's persons, which the archive read hands
        // in and shares between its records.
        if (pub::ResStatus st = archive::FillStamps(d, memo.persons, err); Failed(st, err)) return st;
        // Files come last, and their status is the fill's result.
        return GetDocumentFiles(d.id, d.files, err);
    }
    // The log text of a failed detail read.
    static constexpr struct {
        const char* reader;
    } texts{.reader = "Document.GetDetailByID db.QueryRow  failed"};
};

// $1 the id: the stored creator of the live document.
constexpr Stmt kCreator{"doc.creator", "select createuserid from document where id=$1 and dr=0"};
// $1 a class id: stored classes, deleted ones too (a deleted class still reads).
constexpr Stmt kClassExists{"doc.classexists", "select count(id) from documentclass where id=$1"};
// $8 is the creator; uploaddate, the stamps and dr are not among the columns set, and the new id
// comes back as the single result cell.
constexpr Stmt kAdd{"doc.add",
                    "insert into document(dc_id, name, edition, author, releasedate, tags, description, createuserid) "
                    "values($1,$2,$3,$4,$5,$6,$7,$8) returning id"};
// The where clause keeps the edit to a live row whose stamp is still $10; ts is reset to
// current_timestamp, so any later write carrying the old stamp matches no row.
constexpr Stmt kEdit{"doc.edit",
                     "update document set dc_id=$1, name=$2, edition=$3, author=$4, releasedate=$5, tags=$6, "
                     "description=$7, modifyuserid=$8, modify_time=current_timestamp, ts=current_timestamp "
                     "where id=$9 and dr=0 and ts=$10"};
// $1 is the class id; it counts only live documents filed directly under it.
constexpr Stmt kPageCount{"doc.pagecount", "select count(id) from document where dr=0 and dc_id=$1"};
// Ordered by id, so each page's rows stay the same between calls while no document is added or
// deleted; $2 is the page size and $3 the offset.
constexpr Stmt kPageIds{"doc.pageids",
                        "select id from document where dr=0 and dc_id=$1 order by id limit $2 offset $3"};

// The columns a client's filter condition may name, each with the kind its value is read as.
constexpr Field kQDReportFields[] = {
    {"d.uploaddate", FieldKind::String}, {"d.releasedate", FieldKind::String}, {"d.dc_id", FieldKind::Object},
    {"dc.classname", FieldKind::String}, {"d.createuserid", FieldKind::Object}, {"d.name", FieldKind::String},
    {"d.description", FieldKind::String}, {"d.author", FieldKind::String},     {"d.edition", FieldKind::String},
};

// Left joins keep a document whose class or creator row is missing; the data query turns those
// missing names into "" with coalesce.
#define QV_QD_FROM                                                                                          \
    " from document as d left join documentclass as dc on d.dc_id = dc.id "                              \
    "left join sysuser as creator on d.createuserid = creator.id where (d.dr=0)"

// No orderBy is set, so the report's lines come in no stated order, and no base parameters are
// passed.
constexpr FilteredList kQDReport{
    .operation = "GetQueryDocumentReport",
    .fields = kQDReportFields,
    .countSql = "select count(d.id) as rowcount" QV_QD_FROM,
    .dataSql = "select d.id as docid, d.name as docname, d.dc_id as dcid, coalesce(dc.classname,'') as dcname, "
               "d.edition, d.author, d.uploaddate, d.releasedate, d.description, d.createuserid, "
               "coalesce(creator.usercode,'') as createusercode, coalesce(creator.username,'') as createusername"
               QV_QD_FROM,
    .scanStep = "qdRep.Next() qdRep.Scan",
};

// The log texts of one write.
struct WriteTexts {
    // The step logged when taking the pooled connection or beginning the transaction fails, since
    // InWrite starts its step here.
    const char* begin;
    const char* creator;  // the creator test's read
    const char* cls;      // the class test's read
    const char* exec;     // the document's own statement
    // The texts passed to the file save or delete; an action the write never performs is left as
    // nullptr.
    FileTexts files;
    const char* commit;
};

// Add tests no creator, so its creator text stays empty.
constexpr WriteTexts kAddTexts{
    .begin = "Document.Add db.Begin failed",
    .creator = "",
    .cls = "Document.Add check class failed",
    .exec = "Document.Add tx.QueryRow failed",
    .files = {.insert = "Document.Add  fileStmt.QueryRow failed", .update = nullptr},
    .commit = "Document.Add tx.Commit failed",
};
constexpr WriteTexts kEditTexts{
    .begin = "Document.Edit db.Begin() failed",
    .creator = "Document.Edit check creator failed",
    .cls = "Document.Edit check class failed",
    .exec = "Document.Edit tx.Exec(editDocSql) failed",
    .files = {.insert = "Document.Edit addFileStmt.QueryRow failed",
              .update = "Document.Edit  updateFileRes.Exec() failed"},
    .commit = "Document.Edit tx.Commit failed",
};
// Delete tests no class, and it only marks files deleted, so its insert text is nullptr.
constexpr WriteTexts kDeleteTexts{
    .begin = "Document.Del db.Begin() failed",
    .creator = "Document.Delete check creator failed",
    .cls = "",
    .exec = "Document.Delete tx.Exec(delDocSql) failed",
    .files = {.insert = nullptr, .update = "Document.Delete delFileStmt.Exec failed"},
    .commit = "Document.Delete tx.Commit failed",
};

// Only the stored creator of a live document may change it; the creator
// named in the body plays no part. Throws on a database failure.
pub::ResStatus CheckCreator(pqxx::transaction_base& tx, int32_t id, int32_t user, std::string& err) {
    // Yields no row when the document is missing or already deleted.
    pqxx::result r = Exec(tx, kCreator, id);
    // A missing document and a document of another creator both answer StatusOtherEdit; a null
    // creator reads as 0.
    if (r.empty() || r[0][0].as<int32_t>(0) != user) {
        err = "document " + std::to_string(id) + " is not a live document of user " + std::to_string(user);
        return pub::StatusOtherEdit;
    }
    return pub::StatusOK;
}

// A document names a stored class: one that names none could never be read.
// Throws on a database failure.
pub::ResStatus CheckClass(pqxx::transaction_base& tx, const Document& d, std::string& err) {
    // A class id of 0 or below is refused without a query; Exists also accepts a deleted class.
    if (d.dc.id > 0 && Exists(tx, kClassExists, d.dc.id)) return pub::StatusOK;
    err = "document class " + std::to_string(d.dc.id) + " does not exist";
    return pub::StatusResReject;
}

// Runs body(tx, step) in one transaction on a pooled connection and commits
// when it answers 0. `step` names the statement running, for the log line of
// a database failure (90902).
template <class Body>
pub::ResStatus InWrite(const WriteTexts& texts, std::string& err, Body&& body) {
    // Cleared first, so on success the caller sees an empty err.
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    // A failure in Acquire's Begin or in the first statement the body runs before moving step is
    // logged under the begin text.
    const char* step = texts.begin;
    try {
        auto tx = c.Begin();
        // A refusing body returns before the commit, and the transaction is rolled back when tx
        // goes out of scope.
        if (pub::ResStatus st = body(tx, step); st != pub::StatusOK) return st;
        step = texts.commit;
        tx.commit();
    } catch (const std::exception& e) {
        // Any exception from a statement or from the commit becomes StatusInternalError, logged
        // under the step that was running.
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// Also true for an empty list, so an edit that posts no files at all is refused.
bool NoLiveFile(const std::vector<VoucherFile>& files) {
    for (const auto& f : files)
        if (f.dr == 0) return false;
    return true;
}

}  // namespace

pub::ResStatus GetDocumentFiles(int32_t id, std::vector<VoucherFile>& files, std::string& err) {
    // Reads the files of the document header id with a fixed log text.
    return GetVoucherFiles(FileTable::Document, FilesOf::Header, id, files, err, "GetDocumentFiles db.Query(files)  failed");
}

// Goes through the record cache, so it can return a copy cached before a write by another process.
pub::ResStatus Document::GetDetailByID(std::string& err) { return archive::Read<DocArchive>(*this, err); }

// Drops this document's entry of the DocArchive cache kind.
void Document::DelFromLocalCache() const { DropCached(DocArchive::Kind(), id); }

pub::ResStatus Document::Add(std::string& err) {
    err.clear();
    // Refused before any connection is taken.
    if (files.empty()) return pub::StatusDocumentNoFile;
    int32_t newID = 0;
    pub::ResStatus st = InWrite(kAddTexts, err, [&](pqxx::transaction_base& tx, const char*& step) {
        step = kAddTexts.cls;
        if (pub::ResStatus s = CheckClass(tx, *this, err); s != pub::StatusOK) return s;
        step = kAddTexts.exec;
        // The insert returns the new id; the class test above has already run in the same
        // transaction.
        newID = Exec(tx, kAdd, dc.id, name, edition, author, releasedate, tags, description, createuser.id)[0][0]
                    .as<int32_t>();
        // Every posted file is attached anew, whatever id or dr it carries;
        // the reply carries only the document's id.
        std::vector<VoucherFile> attach = files;
        // Zeroing each id makes every posted file an attachment, whatever id it came with.
        for (auto& f : attach) f.id = 0;
        // The creator is the acting user for the file rows.
        return SaveVoucherFiles(tx, FileTable::Document, newID, 0, attach, createuser.id, err, kAddTexts.files);
    });
    // id is set only after the commit, so a failed add leaves it unchanged.
    if (st == pub::StatusOK) id = newID;
    return st;
}

pub::ResStatus Document::Edit(std::string& err) {
    err.clear();
    // The modifier is both the user tested against the stored creator and the user written as
    // modifier.
    const int32_t user = modifyuser.id;
    pub::ResStatus st = InWrite(kEditTexts, err, [&](pqxx::transaction_base& tx, const char*& step) {
        step = kEditTexts.creator;
        if (pub::ResStatus s = CheckCreator(tx, id, user, err); s != pub::StatusOK) return s;
        // Stored attachments that the post leaves out do not count.
        if (NoLiveFile(files)) return pub::StatusDocumentNoFile;
        step = kEditTexts.cls;
        if (pub::ResStatus s = CheckClass(tx, *this, err); s != pub::StatusOK) return s;
        step = kEditTexts.exec;
        // No row affected means the document was deleted or its stamp moved since the post was
        // read.
        if (Exec(tx, kEdit, dc.id, name, edition, author, releasedate, tags, description, user, id, ts)
                .affected_rows() == 0)
            return pub::StatusOtherEdit;
        std::vector<VoucherFile> posted = files;  // the reply is the post as sent
        return SaveVoucherFiles(tx, FileTable::Document, id, 0, posted, user, err, kEditTexts.files);
    });
    // After the commit: a reader in between would otherwise cache the old copy.
    if (st == pub::StatusOK) DelFromLocalCache();
    return st;
}

pub::ResStatus Document::Delete(int32_t userID, std::string& err) {
    err.clear();
    // The creator check, the soft delete under the posted stamp, and the deletion of the posted
    // files run in one transaction.
    pub::ResStatus st = InWrite(kDeleteTexts, err, [&](pqxx::transaction_base& tx, const char*& step) {
        step = kDeleteTexts.creator;
        if (pub::ResStatus s = CheckCreator(tx, id, userID, err); s != pub::StatusOK) return s;
        step = kDeleteTexts.exec;
        // The remove statement takes the user, the id and the stamp, in that order.
        if (Exec(tx, DocArchive::sql.remove, userID, id, ts).affected_rows() == 0) return pub::StatusOtherEdit;
        // Only the posted attachments are deleted; stored files left out of the post are not
        // touched.
        return DeleteVoucherFiles(tx, FileTable::Document, id, files, userID, err, kDeleteTexts.files.update);
    });
    // The cache entry is dropped only after a committed delete.
    if (st == pub::StatusOK) DelFromLocalCache();
    return st;
}

// The plan hands DeleteBatch the per-item creator test, the remove statement, the log texts and
// the file deletion of each item.
pub::ResStatus DeleteDocuments(const std::vector<Document>& docs, int32_t userID, std::string& err) {
    const BatchDelete plan{
        .check =
            [userID](pqxx::connection_base& conn, int32_t id, std::string& e) {
                // The creator test runs in a nontransaction on the connection the batch passes,
                // and it turns its own exceptions into StatusInternalError.
                try {
                    pqxx::nontransaction tx(conn);
                    return CheckCreator(tx, id, userID, e);
                } catch (const std::exception& ex) {
                    // The text is fixed, so the log does not say which id failed.
                    e = Fail("DeleteDocuments check creator failed", ex);
                    return pub::StatusInternalError;
                }
            },
        .stmtName = DocArchive::sql.remove.name,
        .updateSql = DocArchive::sql.remove.sql,
        .beginFailed = "DeleteDocuments db.Begin failed",
        .prepareFailed = "DeleteDocuments tx.Prepare(delDocSql) failed",
        .execFailed = "DeleteDocuments docStmt.Exec failed",
        .otherEdit = "",
        .commitFailed = "DeleteDocuments tx.Commit failed",
        .afterCommit = [](int32_t id) { DropCached(DocArchive::Kind(), id); },
        .afterItem =
            [&docs](pqxx::transaction_base& tx, size_t i, int32_t user, std::string& e) {
                // Index i addresses docs, the list that BatchItemsOf was built from.
                return DeleteVoucherFiles(tx, FileTable::Document, docs[i].id, docs[i].files, user, e,
                                          "DeleteDocuments fileStmt.Exec failed");
            },
        .execFailedFor = {},
        .otherEditFor = {},
    };
    // userID is the user checked as creator and written as the deleter.
    return DeleteBatch(plan, BatchItemsOf(docs), userID, err);
}

pub::ResStatus DCPagingParams::Get(std::string& err) {
    err.clear();
    docs.clear();
    // A page size below 1 is refused before any database work.
    if (pub::ResStatus st = CheckPageSize(perpage); st != pub::StatusOK) return st;
    // A negative page becomes the first page.
    if (page < 0) page = 0;
    std::vector<int32_t> ids;
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        const char* step = "DCPagingParams.Get db.QueryRow(checksql) failed:";
        try {
            // The count and the page in one snapshot.
            auto tx = c.Begin<pqxx::read_transaction>();
            // count(id) always yields one row, so [0][0] is present even for a class with no
            // documents.
            const int64_t n = Exec(tx, kPageCount, dc.id)[0][0].as<int64_t>();
            // Narrowed to int32 for the reply; ServePage below is given the full 64-bit count.
            count = static_cast<int32_t>(n);
            if (n == 0) return pub::StatusResNoData;
            // ServePage chooses the page actually served and its offset from the requested page,
            // the page size and the count.
            const PageServed served = ServePage(page, perpage, n);
            page = served.page;
            step = "DCPagingParams.Get db.Query(querySql) failed:";
            pqxx::result r = Exec(tx, kPageIds, dc.id, perpage, served.offset);
            // The conversion of ids happens in the loop below, so the step names the scan.
            step = "DCPagingParams.Getrows.Scan failed:";
            ids.reserve(r.size());
            for (const auto& row : r) ids.push_back(row[0].as<int32_t>());
        } catch (const std::exception& e) {
            err = Fail(step, e);
            return pub::StatusInternalError;
        }
    }
    docs.reserve(ids.size());
    for (int32_t docID : ids) {
        Document d;
        d.id = docID;
        // A read that answers OK while setting err still counts as a failure; it becomes
        // StatusInternalError, and the documents read so far stay in docs.
        if (pub::ResStatus st = d.GetDetailByID(err); Failed(st, err))
            return st == pub::StatusOK ? pub::StatusInternalError : st;
        docs.push_back(std::move(d));
    }
    return pub::StatusOK;
}

std::pair<std::optional<std::vector<QueryDocument>>, pub::ResStatus> GetQueryDocumentReport(
    std::string_view querystring, std::string& err) {
    err.clear();
    std::optional<std::vector<QueryDocument>> rows;
    // On any refusal or failure, rows is returned as it stands, null unless rows were read.
    if (pub::ResStatus st = RunFilteredList(kQDReport, querystring, {}, rows, err); st != pub::StatusOK)
        return {std::move(rows), st};
    // The files of every line in one read, filled line by line.
    std::vector<int32_t> ids;
    ids.reserve(rows->size());
    for (const auto& q : *rows) ids.push_back(q.docid);
    std::unordered_map<int32_t, std::vector<VoucherFile>> files;
    // One query reads the files of every listed document.
    if (pub::ResStatus st = ReadVoucherFilesOf(FileTable::Document, ids, files, err, "GetDocumentFiles db.Query(files)  failed");
        st != pub::StatusOK) {
        // A failed file read empties the list before returning its status.
        rows->clear();
        return {std::move(rows), st};
    }
    PersonMemo persons;
    auto [lines, st] = FillEach(std::move(*rows), err, [&](QueryDocument& q, std::string& e) {
        auto it = files.find(q.docid);
        // A line with no files in the map keeps its empty files.
        if (it == files.end()) return pub::StatusOK;
        // The files are moved out of the map, and persons is shared by all lines, so each person
        // is read once per report.
        return FillVoucherFiles(std::move(it->second), q.files, persons, e);
    });
    rows = std::move(lines);
    return {std::move(rows), st};
}

}  // namespace pg

// The codec and row reader of the records of document.h.
template struct codec::Record<pg::Document>;
template struct codec::Record<pg::DCPagingParams>;
template struct codec::Record<pg::QueryDocument>;
// Explicit instantiation of the row readers for the two records read from result rows.
template struct pg::RowReader<pg::Document>;
template struct pg::RowReader<pg::QueryDocument>;
