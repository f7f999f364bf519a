/*
 * Stores and lists problem disposal docs, bills of kind "DD" with no rows. DDBill gives the shared
 * bill writer its statements, bound values, attachment table, link checks and log texts. Each
 * write that moves the source execute-doc row passes a step built here: Add takes the row, while
 * Delete, Confirm and CancelConfirm read the source stored on the doc and give the row back,
 * complete it or reopen it. The list reads the filtered docs, then all attachments in two batched
 * reads, then fills each doc's links through memos shared by the whole list.
 */
#include "dao/pg/site/disposeDoc.h"

#include <unordered_map>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/bill_impl.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/site/executeDoc.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/indexes.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

struct DDBill {
    using Record = DisposeDoc;
    // The number kind drawn for a new doc.
    static constexpr const char* numberType = "DD";
    static constexpr BillSql sql = QV_BILL_HEAD_SQL("dd", "disposedoc");
    // The insert fixes status at 0, so a new doc is always free; the returned id becomes the doc's
    // id.
    static constexpr Stmt add{"dd.add",
                              "insert into disposedoc(billnumber, billdate, si_id, eid_id, exectivevalue, "
                              "exectivevaluedisp, ep_id, dept_id, dp_id, isfinish, starttime, endtime, eddescription, "
                              "description, sourcetype, sourcebillnumber, source_hid, sourcerownumber, source_bid, "
                              "risklevel_id, status, createuserid) "
                              "values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17,$18,$19,$20,0,$21) "
                              "returning id"};
    // Fills $2 to $20 in the order of the insert's columns, from billdate to risklevel_id; $1 (the
    // number) and $21 (the creator) are not in this tuple.
    static auto HeadValues(const Record& r) {
        return std::make_tuple(r.billdate, r.sceneitem.id, r.eid.id, r.exectivevalue, r.exectivevaluedisp,
                               r.execperson.id, r.department.id, r.disposeperson.id, r.isfinish, r.starttime,
                               r.endtime, r.eddescription, r.description, r.sourcetype, r.sourcebillnumber,
                               r.sourcehid, r.sourcerownumber, r.sourcebid, r.risklevel.id);
    }
    // The number, the problem copied from the source row, the source and the
    // risk level stay as added.
    static constexpr Stmt edit{"dd.edit",
                               "update disposedoc set billdate=$1, dept_id=$2, dp_id=$3, isfinish=$4, starttime=$5, "
                               "endtime=$6, description=$7, modifyuserid=$8, modify_time=current_timestamp, "
                               "ts=current_timestamp where id=$9 and ts=$10 and dr=0 and status=0"};
    // Fills $1 to $7 only; $8 (modifier), $9 (id) and $10 (ts) are not in this tuple. The where
    // clause matches nothing when the doc's ts has changed since the client read it, or when the
    // doc is deleted or confirmed.
    static auto EditValues(const Record& r) {
        return std::make_tuple(r.billdate, r.department.id, r.disposeperson.id, r.isfinish, r.starttime, r.endtime,
                               r.description);
    }
    static constexpr FileTable files = FileTable::DisposeDoc;
    static std::vector<VoucherFile>& HeadFiles(Record& r) { return r.disposefiles; }

    // The first failing check ends the write with its status. The department and the disposer are
    // checked on every write; the scene item, the check, the executor and the risk level only on
    // an add, because an edit cannot change them.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, Write op, std::string& err) {
        for (const auto& [link, id] : {std::pair{&kDeptLink, r.department.id},
                                       std::pair{&kUserLink, r.disposeperson.id}})
            if (pub::ResStatus st = CheckLink(tx, *link, id, err); st != pub::StatusOK) return st;
        // An edit keeps the copied problem.
        if (op == Write::Add)
            for (const auto& [link, id] : {std::pair{&kSceneItemLink, r.sceneitem.id},
                                           std::pair{&kItemLink, r.eid.id},
                                           std::pair{&kUserLink, r.execperson.id},
                                           std::pair{&kRiskLevelLink, r.risklevel.id}})
                if (pub::ResStatus st = CheckLink(tx, *link, id, err); st != pub::StatusOK) return st;
        return pub::StatusOK;
    }

    // One log text for each step of each write, so a failure shows which statement broke.
    static constexpr BillTexts texts{
        .addBegin = "DisposeDoc.Add db.Begin() failed",
        .addHeader = "DisposeDoc.Add tx.QueryRow(addsql) failed",
        .addHeadFile = "DisposeDoc.Add fileStmt.QueryRow(fileSql) failed",
        .addCommit = "DisposeDoc.Add tx.Commit() failed",
        .editState = "DisposeDoc.Edit db.QueryRow(createuserid) failed",
        .editBegin = "DisposeDoc.Edit db.Begin() failed",
        .editHeader = "DisposeDoc.Edit tx.Exec(editSql) failed",
        .editHeadFileUpdate = "DisposeDoc.Edit old row updateFileRes.Exec() failed",
        .editHeadFileInsert = "DisposeDoc.Edit old row addFileStmt.QueryRow failed",
        .editCommit = "DisposeDoc.Edit tx.Commit() failed",
        .billState = "DisposeDoc.GetBillState db.QueryRow failed",
        .deleteBegin = "DisposeDoc.Delete db.Begin failed",
        .deleteHeader = "DisposeDoc.Delete tx.Exec(delHeadSql) failed",
        .deleteHeadFile = "DisposeDoc.Delete delFileStmt.Exec() failed",
        .deleteCommit = "DisposeDoc.Delete tx.Commit() failed",
        .confirmBegin = "DisposeDoc.Confirm db.Begin failed",
        .confirmHeader = "DisposeDoc.Confirm tx.Exec(sqlStr) failed",
        .confirmCommit = "DisposeDoc.Confirm tx.Commit() failed",
        .cancelBegin = "DisposeDoc.CancelConfirm db.Begin failed",
        .cancelHeader = "DisposeDoc.CancelConfirm tx.Exec(sqlStr) failed",
        .cancelCommit = "DisposeDoc.CancelConfirm tx.Commit() failed",
        .links = "DisposeDoc linked record check failed",
    };
};

// The source execute-doc row taken by a new doc; none for a doc without one.
BillStep DisposeStep(const DisposeDoc& doc) {
    // A doc with no source row (sourcebid 0 or negative) gets an empty step, and its add touches
    // no execute-doc row.
    if (doc.sourcebid <= 0) return {};
    // Captures the doc by reference, so doc.id and doc.billnumber are read when the step runs
    // rather than when it is built. The doc must outlive the step.
    return [&doc](pqxx::transaction_base& tx, std::string& err) {
        ExecuteDocRow w;
        w.id = doc.sourcebid;
        w.hid = doc.sourcehid;
        // The row's ts as the client read it goes along with the row update.
        w.ts = doc.sourcerowts;
        w.isfinish = 1;
        w.ddid = doc.id;
        w.ddnumber = doc.billnumber;
        return w.Dispose(tx, err);
    };
}

// The source is read back from the stored doc, not taken from the client's post.
constexpr Stmt kStoredSource{"dd.source", "select source_hid, source_bid from disposedoc where id=$1"};

// Delete gives the row back with isfinish 0, no doc id and no number: a
// blank row record carries exactly those.
using EDRowStep = pub::ResStatus (ExecuteDocRow::*)(pqxx::transaction_base&, std::string&) const;
// Binds one ExecuteDocRow member (give back, complete or reopen) to the row named by the stored
// source of doc `id`.
BillStep StoredSourceStep(int32_t id, EDRowStep step) {
    return bill::StoredSourceStep<ExecuteDocRow>(kStoredSource, id, step, "DisposeDoc source row read failed");
}

}  // namespace

pub::ResStatus DisposeDoc::Add(std::string& err) { return bill::Add<DDBill>(*this, err, DisposeStep(*this)); }
// No step: an edit leaves the source row as it is.
pub::ResStatus DisposeDoc::Edit(std::string& err) { return bill::Edit<DDBill>(*this, err); }
pub::ResStatus DisposeDoc::Delete(int32_t userId, std::string& err) {
    return bill::Delete<DDBill>(*this, userId, err, StoredSourceStep(id, &ExecuteDocRow::CancelDispose));
}
pub::ResStatus DisposeDoc::Confirm(int32_t userId, std::string& err) {
    return bill::Confirm<DDBill>(*this, userId, err, StoredSourceStep(id, &ExecuteDocRow::Complete));
}
pub::ResStatus DisposeDoc::CancelConfirm(int32_t userId, std::string& err) {
    return bill::CancelConfirm<DDBill>(*this, userId, err, StoredSourceStep(id, &ExecuteDocRow::CancelComplete));
}

std::pair<std::vector<VoucherFile>, pub::ResStatus> GetDDFiles(int32_t ddId, std::string& err) {
    // The doc's own attachments are kept under the row kind, keyed by the doc id.
    return VoucherFilesOf(FileTable::DisposeDoc, FilesOf::Row, ddId, err, "GetDDFiles db.query(attachsql) failed");
}

// ---- the list ---------------------------------------------------------------------

namespace {

// The columns a client condition may name, each with how its value is parsed.
constexpr Field kDDListFields[] = {
    {"b.billdate", FieldKind::String},  {"b.eid_id", FieldKind::Object},  {"b.si_id", FieldKind::Object},
    {"b.dp_id", FieldKind::Object},     {"b.starttime", FieldKind::String}, {"b.endtime", FieldKind::String},
    {"b.billnumber", FieldKind::String}, {"b.dept_id", FieldKind::Object}, {"b.ep_id", FieldKind::Object},
    {"b.sourcebillnumber", FieldKind::String}, {"b.status", FieldKind::Int},
};

// Shared by the count and the data query, so both see the same live docs; left joins keep a doc
// whose linked record is missing.
#define DD_LIST_FROM                                                   \
    " from disposedoc as b"                                            \
    " left join sceneitem as si on si.id = b.si_id"                    \
    " left join exectiveitem as eid on eid.id = b.eid_id"              \
    " left join sysuser as ep on ep.id = b.ep_id"                      \
    " left join sysuser as dp on dp.id = b.dp_id"                      \
    " left join department as dept on dept.id = b.dept_id"            \
    " where (b.dr = 0)"

// The quoted dotted aliases such as "sceneitem.id" set the id of a nested record when the row is
// read; its other fields are filled later by FillDD.
constexpr FilteredList kDDList{
    .operation = "GetDDList",
    .fields = kDDListFields,
    .countSql = "select count(b.id)" DD_LIST_FROM,
    .dataSql = "select b.id, b.billnumber, b.billdate, b.si_id as \"sceneitem.id\", b.eid_id as \"eid.id\", "
               "b.exectivevalue, b.exectivevaluedisp, b.ep_id as \"execperson.id\", b.dept_id as \"department.id\", "
               "b.dp_id as \"disposeperson.id\", b.isfinish, b.starttime, b.endtime, b.eddescription, "
               "b.description, b.status, b.sourcetype, b.sourcebillnumber, b.source_hid as sourcehid, "
               "b.sourcerownumber, b.source_bid as sourcebid, b.risklevel_id as \"risklevel.id\", "
               "b.create_time as createdate, b.createuserid as \"createuser.id\", b.confirm_time as confirmdate, "
               "b.confirmuserid as \"confirmuser.id\", b.modify_time as modifydate, "
               "b.modifyuserid as \"modifyuser.id\", b.dr, b.ts" DD_LIST_FROM,
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query",
    .scanStep = "ddsRows.Scan()",
};

using FilesByOwner = std::unordered_map<int32_t, std::vector<VoucherFile>>;

// The attachments of one batch read by owner, with how many listed docs
// still name each owner: two docs may name one source row.
struct ListedFiles {
    // Attachments keyed by owner id: a source row id or a doc id.
    FilesByOwner read;
    // How many listed docs still name each owner. For example, two docs on source row 7 give
    // uses[7] = 2.
    std::unordered_map<int32_t, int> uses;
};

// The attachments of `owner`, filled; none when absent. The last doc that
// names the owner takes them out of the read, the others copy them.
pub::ResStatus FillFilesOf(ListedFiles& files, int32_t owner, std::vector<VoucherFile>& out, PersonMemo& persons,
                           std::string& err) {
    out.clear();
    auto it = files.read.find(owner);
    if (it == files.read.end()) return pub::StatusOK;
    // With uses[7] = 2, the first doc decrements it to 1 and copies the files, and the second
    // decrements it to 0 and moves them. No doc's files are lost, and only the last one avoids a
    // copy.
    if (--files.uses[owner] <= 0) return FillVoucherFiles(std::move(it->second), out, persons, err);
    return FillVoucherFiles(std::vector<VoucherFile>(it->second), out, persons, err);
}

// What one list reads once: the docs of a day mostly name the same scene
// item, check, department, risk level and people.
struct ListMemo {
    PersonMemo persons;
    LinkMemo<SceneItem, &SceneItem::GetInfoByID, &pub::DocSI> sceneItems;
    LinkMemo<ExectiveItem, &ExectiveItem::GetInfoByID, &pub::DocEID> items;
    LinkMemo<SimpDept, &SimpDept::GetSimpDeptInfoByID, &pub::DocSimpDept> depts;
    LinkMemo<RiskLevel, &RiskLevel::GetRLInfoByID, &pub::DocRL> riskLevels;
};

// The links of one doc in their fixed order, then its two attachment lists.
pub::ResStatus FillDD(DisposeDoc& d, ListedFiles& problem, ListedFiles& dispose, ListMemo& memo, std::string& err) {
    // One person memo serves every person link and every attachment of the list, so each user is
    // read once.
    PersonMemo& persons = memo.persons;
    if (pub::ResStatus st = memo.sceneItems.Fill(d.sceneitem, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = memo.items.Fill(d.eid, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = persons.Fill(d.execperson, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = memo.depts.Fill(d.department, err); st != pub::StatusOK) return st;
    for (Person* p : {&d.disposeperson, &d.createuser})
        if (pub::ResStatus st = persons.Fill(*p, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = memo.riskLevels.Fill(d.risklevel, err); st != pub::StatusOK) return st;
    for (Person* p : {&d.confirmuser, &d.modifyuser})
        if (pub::ResStatus st = persons.Fill(*p, err); st != pub::StatusOK) return st;
    // Execute docs keep their attachments on rows only: a doc without a
    // source row has no problem files.
    if (d.sourcebid > 0)
        if (pub::ResStatus st = FillFilesOf(problem, d.sourcebid, d.problemfiles, persons, err); st != pub::StatusOK)
            return st;
    // Every doc id was counted in dispose.uses, so each doc looks up its own files.
    return FillFilesOf(dispose, d.id, d.disposefiles, persons, err);
}

}  // namespace

std::pair<std::optional<std::vector<DisposeDoc>>, pub::ResStatus> GetDDList(std::string_view querystring,
                                                                           std::string& err) {
    err.clear();
    // On a failing list run the status is returned with whatever the run left in `list`.
    std::optional<std::vector<DisposeDoc>> list;
    if (pub::ResStatus st = RunFilteredList(kDDList, querystring, {}, list, err); st != pub::StatusOK)
        return {std::move(list), st};
    // The attachments of the whole list in two reads: those of the source
    // rows and the docs' own.
    std::vector<int32_t> rowIds, docIds;
    ListedFiles problem, dispose;
    for (const auto& d : *list) {
        // The post-increment test pushes each source row id only the first time it is seen, so
        // rowIds holds no duplicates while uses counts every doc.
        if (d.sourcebid > 0 && problem.uses[d.sourcebid]++ == 0) rowIds.push_back(d.sourcebid);
        // Doc ids are counted the same way, so docIds is also free of duplicates.
        if (dispose.uses[d.id]++ == 0) docIds.push_back(d.id);
    }
    // A failing batch read returns no list at all, unlike a failing fill.
    if (pub::ResStatus st = ReadVoucherFilesOf(FileTable::ExecuteDoc, FilesOf::Row, rowIds, problem.read, err,
                                               "GetEDRFiles db.query(attachsql) failed");
        st != pub::StatusOK)
        return {std::nullopt, st};
    if (pub::ResStatus st = ReadVoucherFilesOf(FileTable::DisposeDoc, FilesOf::Row, docIds, dispose.read, err,
                                               "GetDDFiles db.query(attachsql) failed");
        st != pub::StatusOK)
        return {std::nullopt, st};
    ListMemo memo;
    // Fills the docs in list order; the first failing fill ends the list with the docs before it
    // and that status.
    auto [filled, st] = FillEach(std::move(*list), err, [&](DisposeDoc& d, std::string& e) {
        return FillDD(d, problem, dispose, memo, e);
    });
    list = std::move(filled);
    return {std::move(list), st};
}

std::string EnsureDisposeDocIndexes() {
    // "if not exists" makes a repeated start a no-op.
    static constexpr TableIndex kIndexes[] = {
        // The list's usual first term (the client opens it on today's date).
        {"disposedoc", "create index if not exists disposedoc_billdate_idx on disposedoc (billdate)"},
    };
    return EnsureIndexes(kIndexes, "disposal doc index create failed");
}

}  // namespace pg

// The codec and row reader of the records of disposeDoc.h.
template struct codec::Record<pg::DisposeDoc>;
// The explicit instantiations that the header's extern declarations point to.
template struct pg::RowReader<pg::DisposeDoc>;
