// Execute docs as bills: add, edit, delete, confirm and cancel with their
// rows and attachments, the detail read, and the steps a disposal doc runs
// on a row. The lists are in executeDoc_lists.cpp, comments and reviews in
// executeDoc_comments.cpp.
#include "dao/pg/site/executeDoc.h"

#include "dao/pg/core/bill_impl.h"
#include "dao/pg/core/indexes.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/site/workOrder.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// The quoted dotted aliases put eid_id, hp_id and risklevel_id into the id of the nested eid,
// handleperson and risklevel members, and dd_id into ddid; the stamp columns of QV_BILL_STAMPS
// follow the row's own.
#define ED_ROW_COLUMNS                                                                                          \
    "id, hid, rownumber, eid_id as \"eid.id\", allowdelrow, exectivevalue, exectivevaluedisp, description, "  \
    "eiddescription, ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, iserr, "          \
    "isrectify, ishandle, hp_id as \"handleperson.id\", handlestarttime, handleendtime, status, isfromeit, "   \
    "isfinish, dd_id as ddid, ddnumber, risklevel_id as \"risklevel.id\", " QV_BILL_STAMPS

// A problem put right on site is finished from the start.
int16_t Finished(const ExecuteDocRow& w) { return w.iserr == 1 && w.isrectify == 1 ? 1 : 0; }

// The traits that the bill::Add, Edit, Delete, Confirm, CancelConfirm, GetDetailByHID and FillBody
// templates are run with: the statements, the value tuples in parameter order, the file table and
// the failure texts of an execute doc.
struct EDBill {
    using Record = ExecuteDoc;
    using Row = ExecuteDocRow;
    static constexpr const char* numberType = "ED";
    static constexpr BillSql sql = QV_BILL_SQL("ed", "executedoc_h", "executedoc_b", ED_ROW_COLUMNS);
    // The doc is always stored with status 0. HeadValues fills $2 to $16 in order, so a column
    // added here must go at the same place in that tuple.
    static constexpr Stmt add{"ed.add",
                              "insert into executedoc_h(billnumber, billdate, dept_id, description, sourcetype, "
                              "sourcebillnumber, source_hid, sourcerownumber, source_bid, starttime, endtime, si_id, "
                              "ep_id, eit_id, allowaddrow, allowdelrow, status, createuserid) "
                              "values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,0,$17) returning id"};
    // Fifteen values, from billdate to allowdelrow, matching the column order of add after
    // billnumber.
    static auto HeadValues(const Record& r) {
        return std::make_tuple(r.billdate, r.department.id, r.description, r.sourcetype, r.sourcebillnumber,
                               r.sourcehid, r.sourcerownumber, r.sourcebid, r.starttime, r.endtime, r.sceneitem.id,
                               r.execperson.id, r.eit.id, r.allowaddrow, r.allowdelrow);
    }
    // The number, the source, the template and its flags stay as added.
    static constexpr Stmt edit{"ed.edit",
                               "update executedoc_h set billdate=$1, dept_id=$2, description=$3, starttime=$4, "
                               "endtime=$5, si_id=$6, ep_id=$7, modifyuserid=$8, modify_time=current_timestamp, "
                               "ts=current_timestamp where id=$9 and ts=$10 and dr=0 and status=0"};
    // These seven values fill $1 to $7. Because of the ts=$10 and status=0 terms, an edit with a
    // stale ts, or of a confirmed or deleted doc, matches no row.
    static auto EditValues(const Record& r) {
        return std::make_tuple(r.billdate, r.department.id, r.description, r.starttime, r.endtime, r.sceneitem.id,
                               r.execperson.id);
    }
    // RowValues fills $2 to $22: rownumber, then the twenty values of RowEditValues in the order
    // of these columns. Every new row starts at status 0.
    static constexpr Stmt rowAdd{
        "ed.rowadd",
        "insert into executedoc_b(hid, rownumber, eid_id, allowdelrow, exectivevalue, exectivevaluedisp, description, "
        "eiddescription, ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, iserr, isrectify, "
        "ishandle, hp_id, handlestarttime, handleendtime, isfromeit, isfinish, risklevel_id, status, createuserid) "
        "values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17,$18,$19,$20,$21,$22,0,$23) returning id"};
    // A stored row keeps its number, its header, its stamps and its disposal link.
    static constexpr Stmt rowEdit{
        "ed.rowedit",
        "update executedoc_b set eid_id=$1, allowdelrow=$2, exectivevalue=$3, exectivevaluedisp=$4, description=$5, "
        "eiddescription=$6, ischeckerror=$7, errorvalue=$8, errorvaluedisp=$9, isrequirefile=$10, isonsitephoto=$11, "
        "iserr=$12, isrectify=$13, ishandle=$14, hp_id=$15, handlestarttime=$16, handleendtime=$17, isfromeit=$18, "
        "isfinish=$19, risklevel_id=$20, status=0, dr=$21, modifyuserid=$22, modify_time=current_timestamp, "
        "ts=current_timestamp where id=$23 and hid=$24 and ts=$25 and status=0 and dr=0"};
    // isfinish is never taken as posted; Finished recomputes it. For example, iserr=1 and
    // isrectify=1 give 1, while iserr=1 and isrectify=0 give 0. The order must match both
    // rowEdit's $1 to $20 and rowAdd's columns after rownumber.
    static auto RowEditValues(const Row& w) {
        return std::make_tuple(w.eid.id, w.allowdelrow, w.exectivevalue, w.exectivevaluedisp, w.description,
                               w.eiddescription, w.ischeckerror, w.errorvalue, w.errorvaluedisp, w.isrequirefile,
                               w.isonsitephoto, w.iserr, w.isrectify, w.ishandle, w.handleperson.id,
                               w.handlestarttime, w.handleendtime, w.isfromeit, Finished(w), w.risklevel.id);
    }
    // Prepending rownumber lets one tuple serve rowAdd, whose only extra column ahead of rowEdit's
    // set is rownumber.
    static auto RowValues(const Row& w) {
        return std::tuple_cat(std::make_tuple(w.rownumber), RowEditValues(w));
    }
    static constexpr FileTable files = FileTable::ExecuteDoc;
    static std::vector<VoucherFile>& RowFiles(Row& w) { return w.files; }
    // The status CancelConfirm answers when a row has moved past 1, into disposal (2) or completed
    // (3).
    static constexpr pub::ResStatus cancelRowsAbove1 = pub::StatusEDBodyNoConfirm;
    static constexpr bool detailReplacesBody = true;

    // Each linked id is checked in the write's own transaction, in the order department, scene
    // item, executor, template, then each row's item, risk level and handler; the first status
    // other than StatusOK is returned unchanged.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, Write op, std::string& err) {
        for (const auto& [link, id] : {std::pair{&kDeptLink, r.department.id},
                                       std::pair{&kSceneItemLink, r.sceneitem.id},
                                       std::pair{&kUserLink, r.execperson.id}})
            if (pub::ResStatus st = CheckLink(tx, *link, id, err); st != pub::StatusOK) return st;
        // An edit keeps the stored template.
        if (op == Write::Add)
            if (pub::ResStatus st = CheckLink(tx, kTemplateLink, r.eit.id, err); st != pub::StatusOK) return st;
        // A null body means no rows were posted, so no row link is checked.
        if (r.body)
            for (const auto& w : *r.body)
                for (const auto& [link, id] : {std::pair{&kItemLink, w.eid.id},
                                               std::pair{&kRiskLevelLink, w.risklevel.id},
                                               std::pair{&kUserLink, w.handleperson.id}})
                    if (pub::ResStatus st = CheckLink(tx, *link, id, err); st != pub::StatusOK) return st;
        return pub::StatusOK;
    }
    // Risk level and handler; the item goes back as its id alone: the client
    // fills it from its own copy.
    static pub::ResStatus FillRowLinks(Row& w, PersonMemo& persons, std::string& err) {
        // A risk level of id 0 or below is left as posted. The handler goes through the memo that
        // the caller shares across all rows of one read.
        if (w.risklevel.id > 0)
            if (pub::ResStatus st = w.risklevel.GetRLInfoByID(err); st != pub::StatusOK) return st;
        return persons.Fill(w.handleperson, err);
    }

    // The texts the bill templates put into err when a stage fails; rowFiles is also used by
    // GetEDRFiles.
    static constexpr BillTexts texts{
        .addBegin = "ExecuteDoc.Add db.Begin failed",
        .addHeader = "ExecuteDoc.Add tx.QeuryRow(headSql) failed",
        .addHeadFile = "ExecuteDoc.Add fileStmt.QueryRow failed",
        .addRow = "ExecuteDoc.Add bodyStmt.QueryRow failed",
        .addRowFile = "ExecuteDoc.Add fileStmt.QueryRow failed",
        .addCommit = "ExecuteDoc.Add tx.Commit failed",
        .editState = "ExecuteDoc.Edit db.QueryRow(createuserid) failed",
        .editBegin = "ExecuteDoc.Edit db.Begin() failed",
        .editHeader = "ExecuteDoc.Edit tx.Exec(editHeadSql) failed",
        .editHeadFileUpdate = "ExecuteDoc.Edit old row updateFileRes.Exec() failed",
        .editHeadFileInsert = "ExecuteDoc.Edit old row addFileStmt.QueryRow failed",
        .editRowInsert = "ExecuteDoc.Edit addRowStmt.QueryRow() failed",
        .editNewRowFile = "ExecuteDoc.Edit new row addFileStmt.QueryRow failed",
        .editRowUpdate = "ExecuteDoc.Edit updateRowStmt.Exec() failed",
        .editRowFileInsert = "ExecuteDoc.Edit old row addFileStmt.QueryRow failed",
        .editRowFileUpdate = "ExecuteDoc.Edit old row updateFileRes.Exec() failed",
        .editCommit = "ExecuteDoc.Edit tx.Commit failed",
        .billState = "ExecuteDoc.GetBillState db.QueryRow failed",
        .deleteBegin = "ExecuteDoc.Delete db.Begin failed",
        .deleteHeader = "ExecuteDoc.Delete tx.Exec(delHeadSql) failed",
        .deleteHeadFile = "ExecuteDoc.Delete delFileStmt.Exec() failed",
        .deleteRow = "ExecuteDoc.Delete delRowStmt.Exec() failed",
        .deleteRowFile = "ExecuteDoc.Delete delFileStmt.Exec() failed",
        .deleteCommit = "ExecuteDoc.Delete tx.Commit failed",
        .confirmBegin = "ExecuteDoc.Confirm db.Begin failed",
        .confirmHeader = "ExecuteDoc.Confirm tx.Exec(confirmHeadSql) failed",
        .confirmRow = "ExecuteDoc.Confirm rowStmt.Exec failed",
        .confirmCommit = "ExecuteDoc.Confirm tx.Commit failed",
        .cancelBegin = "ExecuteDoc.CancelConfirm db.Begin failed",
        .cancelHeader = "ExecuteDoc.ExecuteDoc.CancelConfirm tx.Exec(confirmHeadSql) failed",
        .cancelRow = "ExecuteDoc.CancelConfirm rowStmt.Exec failed",
        .cancelCommit = "ExecuteDoc.CancelConfirm tx.Commit failed",
        .detailCount = "ExecuteDoc.GetDetailByHID db.QueryRow(checkSql) failed",
        .bodyQuery = "ExecuteDoc.FillBody db.Query(bodySql) failed",
        .bodyRow = "ExecuteDoc.FillBody bodyRows.scan failed",
        .rowFiles = "GetEDRFiles db.query(attachsql) failed",
        .links = "ExecuteDoc linked record check failed",
    };
};

}  // namespace

namespace {

// The step of the doc's source work-order row, the last statements of the
// doc's own transaction; none for a doc made by hand.
using WORowStep = pub::ResStatus (WorkOrderRow::*)(pqxx::transaction_base&, std::string&);
// A doc with sourcebid 0 or below gets an empty step, so its transaction touches no work-order
// row.
BillStep SourceRowStep(const ExecuteDoc& doc, WORowStep step) {
    if (doc.sourcebid <= 0) return {};
    // doc is captured by reference, so its id and billnumber are read when the step runs inside
    // the doc's transaction, not when the step is built. The step must therefore not outlive doc.
    return [&doc, step](pqxx::transaction_base& tx, std::string& err) {
        WorkOrderRow w;
        w.id = doc.sourcebid;
        w.hid = doc.sourcehid;
        // The client's read of the source row's ts goes to the work-order step.
        w.ts = doc.sourcerowts;
        w.evid = doc.id;
        w.evnumber = doc.billnumber;
        return (w.*step)(tx, err);
    };
}

// Takes the source ids from the stored header, so the source fields of a posted header play no
// part.
constexpr Stmt kStoredSource{"ed.source", "select source_hid, source_bid from executedoc_h where id=$1"};

// Unlike SourceRowStep, the header is looked up by hid when the step runs.
BillStep StoredSourceStep(int32_t hid, WORowStep step) {
    return bill::StoredSourceStep<WorkOrderRow>(kStoredSource, hid, step, "ExecuteDoc source work-order row read failed");
}

}  // namespace

// Delete, confirm and cancel read the source row from the stored header: of
// the posted header only id and ts count.
pub::ResStatus ExecuteDoc::Add(std::string& err) {
    // Only Add uses the posted source fields and sourcerowts. Execute is run on the work-order row
    // the doc was made from.
    return bill::Add<EDBill>(*this, err, SourceRowStep(*this, &WorkOrderRow::Execute));
}
pub::ResStatus ExecuteDoc::Edit(std::string& err) { return bill::Edit<EDBill>(*this, err); }
// Each pairs the doc's transition with the reverse or next step on the source row: Delete gives
// the row back with CancelExecute, Confirm runs Complete, and CancelConfirm runs CancelComplete.
pub::ResStatus ExecuteDoc::Delete(int32_t userId, std::string& err) {
    return bill::Delete<EDBill>(*this, userId, err, StoredSourceStep(id, &WorkOrderRow::CancelExecute));
}
pub::ResStatus ExecuteDoc::Confirm(int32_t userId, std::string& err) {
    return bill::Confirm<EDBill>(*this, userId, err, StoredSourceStep(id, &WorkOrderRow::Complete));
}
pub::ResStatus ExecuteDoc::CancelConfirm(int32_t userId, std::string& err) {
    return bill::CancelConfirm<EDBill>(*this, userId, err, StoredSourceStep(id, &WorkOrderRow::CancelComplete));
}

pub::ResStatus ExecuteDoc::GetDetailByHID(std::string& err) { return bill::GetDetailByHID<EDBill>(*this, err); }

// err is cleared and body is set to an empty vector before the read, so a doc without live rows
// answers an empty list instead of null, and any posted rows are dropped.
pub::ResStatus ExecuteDoc::FillBody(std::string& err) {
    err.clear();
    body.emplace();
    return bill::FillBody<EDBill>(*this, err);
}

// The files gathered so far are returned with the status, whatever that status is.
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetEDRFiles(int32_t rowId, std::string& err) {
    std::vector<VoucherFile> files;
    pub::ResStatus st = GetVoucherFiles(FileTable::ExecuteDoc, FilesOf::Row, rowId, files, err,
                                        EDBill::texts.rowFiles);
    return {std::move(files), st};
}

// ---- rows under disposal ------------------------------------------------------------

namespace {

// The disposal doc's steps on one row, on its own transaction.
#define QV_EDR_STEP(NAME, KEY, SQL) \
    RowStep { .name = "ExecuteDocRow." NAME, .row = {KEY, SQL}, .rowText = " db.Exec(rowSql)" }

// The row moves from 1 to 2 only while no disposal has finished it (isfinish=0) and its ts still
// equals the one passed; isfinish, dd_id and ddnumber are written as passed.
constexpr RowStep kRowDispose = QV_EDR_STEP(
    "Dispose", "edr.dispose",
    "update executedoc_b set status=2, ts=current_timestamp, isfinish=$1, dd_id=$2, ddnumber=$3 "
    "where id=$4 and hid=$5 and ts=$6 and dr=0 and status=1 and isfinish=0");
// The step back from 2 to 1 has no ts term, so a stale read still matches. It needs isfinish=1 and
// writes the passed values over it.
constexpr RowStep kRowCancelDispose = QV_EDR_STEP(
    "CancelDispose", "edr.canceldispose",
    "update executedoc_b set status=1, ts=current_timestamp, isfinish=$1, dd_id=$2, ddnumber=$3 "
    "where id=$4 and hid=$5 and dr=0 and status=2 and isfinish=1");
// Complete and CancelComplete switch status between 2 and 3 and need isfinish=1; neither checks
// ts.
constexpr RowStep kRowComplete = QV_EDR_STEP("Complete", "edr.complete",
                                             "update executedoc_b set status=3, ts=current_timestamp "
                                             "where id=$1 and hid=$2 and dr=0 and status=2 and isfinish=1");
constexpr RowStep kRowCancelComplete = QV_EDR_STEP("CancelComplete", "edr.cancelcomplete",
                                                   "update executedoc_b set status=2, ts=current_timestamp "
                                                   "where id=$1 and hid=$2 and dr=0 and status=3 and isfinish=1");

#undef QV_EDR_STEP

}  // namespace

pub::ResStatus ExecuteDocRow::Dispose(pqxx::transaction_base& tx, std::string& err) const {
    // The arguments after err fill $1 onward in order; here that is isfinish, ddid, ddnumber, id,
    // hid and ts.
    return bill::RunRowStep(tx, kRowDispose, hid, id, err, isfinish, ddid, ddnumber, id, hid, ts);
}
pub::ResStatus ExecuteDocRow::CancelDispose(pqxx::transaction_base& tx, std::string& err) const {
    return bill::RunRowStep(tx, kRowCancelDispose, hid, id, err, isfinish, ddid, ddnumber, id, hid);
}
pub::ResStatus ExecuteDocRow::Complete(pqxx::transaction_base& tx, std::string& err) const {
    return bill::RunRowStep(tx, kRowComplete, hid, id, err, id, hid);
}
pub::ResStatus ExecuteDocRow::CancelComplete(pqxx::transaction_base& tx, std::string& err) const {
    return bill::RunRowStep(tx, kRowCancelComplete, hid, id, err, id, hid);
}

std::string EnsureExecuteDocIndexes() {
    // Each statement uses "if not exists", so running it at every start leaves existing indexes
    // alone.
    static constexpr TableIndex kIndexes[] = {
        // The lists' usual first term (the client opens each list on a date range).
        {"executedoc_h", "create index if not exists executedoc_h_billdate_idx on executedoc_h (billdate)"},
        // The rows of a doc (detail, bill read, the review page's problem count).
        {"executedoc_b", "create index if not exists executedoc_b_hid_idx on executedoc_b (hid)"},
        // Attachments of a row.
        {"executedoc_file", "create index if not exists executedoc_file_billbid_idx on executedoc_file (billbid)"},
        // Comments and reviews of a doc; the review page counts one user's reviews.
        {"executedoc_comment", "create index if not exists executedoc_comment_hid_idx on executedoc_comment (hid)"},
        {"executedoc_review",
         "create index if not exists executedoc_review_hid_user_idx on executedoc_review (hid, createuserid)"},
    };
    // The shared text is what EnsureIndexes reports on failure.
    return EnsureIndexes(kIndexes, "execute doc index create failed");
}

}  // namespace pg

// The codec and row reader of the doc's rows. The doc's own are compiled
// with the lists (executeDoc_lists.cpp), those of comments and reviews in
// executeDoc_comments.cpp.
template struct codec::Record<pg::ExecuteDocRow>;
// The header declares these instantiations extern, so other units use this single compiled copy.
template struct pg::RowReader<pg::ExecuteDocRow>;
