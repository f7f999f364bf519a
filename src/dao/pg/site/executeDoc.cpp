#include "dao/pg/site/executeDoc.h"

#include <unordered_set>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/bill_impl.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/indexes.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/site/workOrder.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

#define ED_ROW_COLUMNS                                                                                          \
    "id, hid, rownumber, eid_id as \"eid.id\", allowdelrow, exectivevalue, exectivevaluedisp, description, "  \
    "eiddescription, ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, iserr, "          \
    "isrectify, ishandle, hp_id as \"handleperson.id\", handlestarttime, handleendtime, status, isfromeit, "   \
    "isfinish, dd_id as ddid, ddnumber, risklevel_id as \"risklevel.id\", " QV_BILL_STAMPS

// A problem put right on site is finished from the start.
int16_t Finished(const ExecuteDocRow& w) { return w.iserr == 1 && w.isrectify == 1 ? 1 : 0; }

struct EDBill {
    using Record = ExecuteDoc;
    using Row = ExecuteDocRow;
    static constexpr const char* numberType = "ED";
    static constexpr BillSql sql = QV_BILL_SQL("ed", "executedoc_h", "executedoc_b", ED_ROW_COLUMNS);
    static constexpr Stmt add{"ed.add",
                              "insert into executedoc_h(billnumber, billdate, dept_id, description, sourcetype, "
                              "sourcebillnumber, source_hid, sourcerownumber, source_bid, starttime, endtime, si_id, "
                              "ep_id, eit_id, allowaddrow, allowdelrow, status, createuserid) "
                              "values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,0,$17) returning id"};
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
    static auto EditValues(const Record& r) {
        return std::make_tuple(r.billdate, r.department.id, r.description, r.starttime, r.endtime, r.sceneitem.id,
                               r.execperson.id);
    }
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
    static auto RowEditValues(const Row& w) {
        return std::make_tuple(w.eid.id, w.allowdelrow, w.exectivevalue, w.exectivevaluedisp, w.description,
                               w.eiddescription, w.ischeckerror, w.errorvalue, w.errorvaluedisp, w.isrequirefile,
                               w.isonsitephoto, w.iserr, w.isrectify, w.ishandle, w.handleperson.id,
                               w.handlestarttime, w.handleendtime, w.isfromeit, Finished(w), w.risklevel.id);
    }
    static auto RowValues(const Row& w) {
        return std::tuple_cat(std::make_tuple(w.rownumber), RowEditValues(w));
    }
    static constexpr FileTable files = FileTable::ExecuteDoc;
    static std::vector<VoucherFile>& RowFiles(Row& w) { return w.files; }
    static constexpr pub::ResStatus cancelRowsAbove1 = pub::StatusEDBodyNoConfirm;
    static constexpr bool detailReplacesBody = true;

    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, Write op, std::string& err) {
        for (const auto& [link, id] : {std::pair{&kDeptLink, r.department.id},
                                       std::pair{&kSceneItemLink, r.sceneitem.id},
                                       std::pair{&kUserLink, r.execperson.id}})
            if (pub::ResStatus st = CheckLink(tx, *link, id, err); st != pub::StatusOK) return st;
        // An edit keeps the stored template.
        if (op == Write::Add)
            if (pub::ResStatus st = CheckLink(tx, kTemplateLink, r.eit.id, err); st != pub::StatusOK) return st;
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
        if (w.risklevel.id > 0)
            if (pub::ResStatus st = w.risklevel.GetRLInfoByID(err); st != pub::StatusOK) return st;
        return persons.Fill(w.handleperson, err);
    }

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
BillStep SourceRowStep(const ExecuteDoc& doc, WORowStep step) {
    if (doc.sourcebid <= 0) return {};
    return [&doc, step](pqxx::transaction_base& tx, std::string& err) {
        WorkOrderRow w;
        w.id = doc.sourcebid;
        w.hid = doc.sourcehid;
        w.ts = doc.sourcerowts;
        w.evid = doc.id;
        w.evnumber = doc.billnumber;
        return (w.*step)(tx, err);
    };
}

constexpr Stmt kStoredSource{"ed.source", "select source_hid, source_bid from executedoc_h where id=$1"};

BillStep StoredSourceStep(int32_t hid, WORowStep step) {
    return bill::StoredSourceStep<WorkOrderRow>(kStoredSource, hid, step, "ExecuteDoc source work-order row read failed");
}

}  // namespace

// Delete, confirm and cancel read the source row from the stored header: of
// the posted header only id and ts count.
pub::ResStatus ExecuteDoc::Add(std::string& err) {
    return bill::Add<EDBill>(*this, err, SourceRowStep(*this, &WorkOrderRow::Execute));
}
pub::ResStatus ExecuteDoc::Edit(std::string& err) { return bill::Edit<EDBill>(*this, err); }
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

pub::ResStatus ExecuteDoc::FillBody(std::string& err) {
    err.clear();
    body.emplace();
    return bill::FillBody<EDBill>(*this, err);
}

namespace {

// The records that the heads of one list link to, each read once per list:
// a page of docs names the same few scene items, templates and people.
struct HeadMemo {
    LinkMemo<SimpDept, &SimpDept::GetSimpDeptInfoByID, &pub::DocSimpDept> depts;
    LinkMemo<SceneItem, &SceneItem::GetInfoByID, &pub::DocSI> sceneItems;
    LinkMemo<ExectiveTemplate, &ExectiveTemplate::GetEITHeaderByHid> templates;
    PersonMemo persons;
};

// The header's links in their order; the first failing one ends it.
pub::ResStatus FillHeadWith(ExecuteDoc& d, HeadMemo& memo, std::string& err) {
    err.clear();
    if (pub::ResStatus st = memo.depts.Fill(d.department, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = memo.sceneItems.Fill(d.sceneitem, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = memo.persons.Fill(d.execperson, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = memo.templates.Fill(d.eit, err); st != pub::StatusOK) return st;
    return bill::FillStamps(d, memo.persons, err);
}

}  // namespace

pub::ResStatus ExecuteDoc::FillHead(std::string& err) {
    HeadMemo memo;
    return FillHeadWith(*this, memo, err);
}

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

constexpr RowStep kRowDispose = QV_EDR_STEP(
    "Dispose", "edr.dispose",
    "update executedoc_b set status=2, ts=current_timestamp, isfinish=$1, dd_id=$2, ddnumber=$3 "
    "where id=$4 and hid=$5 and ts=$6 and dr=0 and status=1 and isfinish=0");
constexpr RowStep kRowCancelDispose = QV_EDR_STEP(
    "CancelDispose", "edr.canceldispose",
    "update executedoc_b set status=1, ts=current_timestamp, isfinish=$1, dd_id=$2, ddnumber=$3 "
    "where id=$4 and hid=$5 and dr=0 and status=2 and isfinish=1");
constexpr RowStep kRowComplete = QV_EDR_STEP("Complete", "edr.complete",
                                             "update executedoc_b set status=3, ts=current_timestamp "
                                             "where id=$1 and hid=$2 and dr=0 and status=2 and isfinish=1");
constexpr RowStep kRowCancelComplete = QV_EDR_STEP("CancelComplete", "edr.cancelcomplete",
                                                   "update executedoc_b set status=2, ts=current_timestamp "
                                                   "where id=$1 and hid=$2 and dr=0 and status=3 and isfinish=1");

#undef QV_EDR_STEP

}  // namespace

pub::ResStatus ExecuteDocRow::Dispose(pqxx::transaction_base& tx, std::string& err) const {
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

// ---- comments and reviews ---------------------------------------------------------

namespace {

constexpr Stmt kCommentAdd{"edc.add",
                           "insert into executedoc_comment(bid, hid, billnumber, rownumber, sendto_id, content, "
                           "createuserid, sendtime) values($1,$2,$3,$4,$5,$6,$7,"
                           "to_char(current_timestamp, 'YYYYMMDDHH24MI')) returning id"};
constexpr Stmt kComments{"edc.list",
                         "select id, bid, hid, billnumber, rownumber, sendto_id as \"sendto.id\", isread, readtime, "
                         "content, sendtime, create_time as createdate, createuserid as \"createuser.id\", dr, ts "
                         "from executedoc_comment where dr=0 and hid=$1 order by id"};
constexpr Stmt kReviewAdd{"edr.add",
                          "insert into executedoc_review(hid, billnumber, starttime, endtime, consumeseconds, "
                          "createuserid) values($1,$2,$3,$4,$5,$6) returning id"};
constexpr Stmt kReviews{"edr.list",
                        "select id, hid, billnumber, starttime, endtime, consumeseconds, create_time as createdate, "
                        "createuserid as \"createuser.id\", dr, ts from executedoc_review where dr=0 and hid=$1 "
                        "order by id"};

// A comment is about a live row of a live doc, the row and doc it names.
constexpr Stmt kCommentRowLive{"edc.rowlive",
                               "select count(b.id) from executedoc_b as b join executedoc_h as h on h.id = b.hid "
                               "where b.id=$1 and b.hid=$2 and b.dr=0 and h.dr=0"};

// One insert returning the new id, in one transaction after `check` (the
// links the entry names: a status other than 0 ends it with nothing written).
template <class Check, class... Args>
pub::ResStatus InsertReturningId(const Stmt& st, const char* failText, Check&& check, int32_t& id, std::string& err,
                                 const Args&... args) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        auto tx = c.Begin();
        if (pub::ResStatus s = check(tx, err); s != pub::StatusOK) return s;
        id = Exec(tx, st, args...)[0][0].template as<int32_t>();
        tx.commit();
    } catch (const std::exception& e) {
        err = Fail(failText, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// Reads the live entries of one doc into `out` (an empty list when none),
// each with its persons; the first failing fill ends it.
template <class T, class FillFn>
pub::ResStatus ReadOfDoc(const Stmt& st, int32_t hid, const char* queryText, const char* rowText,
                         std::vector<T>& out, std::string& err, FillFn&& fill) {
    err.clear();
    out.clear();
    std::vector<T> rows;
    if (pub::ResStatus s = LoadRows(rows, queryText, rowText, err, st, hid); s != pub::StatusOK) return s;
    PersonMemo persons;
    for (auto& r : rows) {
        if (pub::ResStatus s = fill(r, persons, err); s != pub::StatusOK) return s;
        out.push_back(std::move(r));
    }
    return pub::StatusOK;
}

}  // namespace

// The row as the doc's detail reader answers a doc that is not live (10002);
// the recipient as the person reader answers an unknown user (10100), none (0)
// being allowed.
pub::ResStatus ExecuteDocComment::Add(std::string& err) {
    auto links = [this](pqxx::transaction_base& tx, std::string& e) {
        if (!Exists(tx, kCommentRowLive, bid, hid)) {
            e = "execute-doc row " + std::to_string(bid) + " of doc " + std::to_string(hid) + " is not live";
            return pub::StatusDataDeleted;
        }
        return CheckLink(tx, kUserLink, sendto.id, e);
    };
    return InsertReturningId(kCommentAdd, "ExecuteDocComment.Add db.QueryRow(sqlStr) failed", links, id, err, bid,
                             hid, billnumber, rownumber, sendto.id, content, createuser.id);
}

pub::ResStatus ExecuteDocReview::Add(std::string& err) {
    auto links = [this](pqxx::transaction_base& tx, std::string& e) {
        if (Exists(tx, EDBill::sql.live, hid)) return pub::StatusOK;
        e = "execute doc " + std::to_string(hid) + " is not live";
        return pub::StatusDataDeleted;
    };
    return InsertReturningId(kReviewAdd, "ExecuteDocReview.Add db.QueryRow(sqlStr) failed", links, id, err, hid,
                             billnumber, starttime, endtime, consumeseconds, createuser.id);
}

pub::ResStatus CommentsParams::Get(std::string& err) {
    return ReadOfDoc(kComments, hid, "CommentsParams.Get db.Query failed", "CommentsParams.Get rows.Next failed",
                     comments, err, [](ExecuteDocComment& c, PersonMemo& persons, std::string& e) {
                         if (pub::ResStatus st = persons.Fill(c.sendto, e); st != pub::StatusOK) return st;
                         return persons.Fill(c.createuser, e);
                     });
}

pub::ResStatus ReviewsParams::Get(std::string& err) {
    return ReadOfDoc(kReviews, hid, "ReviewsParams.Get db.Query failed", "ReviewsParams.Get db.Query failed",
                     reviews, err,
                     [](ExecuteDocReview& r, PersonMemo& persons, std::string& e) {
                         return persons.Fill(r.createuser, e);
                     });
}

// ---- lists ------------------------------------------------------------------------

namespace {

#define ED_HEAD_JOINS                                                          \
    " left join department as department on department.id = h.dept_id"       \
    " left join sysuser as createuser on createuser.id = h.createuserid"       \
    " left join sysuser as modifyuser on modifyuser.id = h.modifyuserid"

#define ED_HEAD_COLUMNS                                                                                           \
    "h.id, h.billnumber, h.billdate, h.dept_id as \"department.id\", h.description, h.status, h.sourcetype, "   \
    "h.sourcebillnumber, h.source_hid as sourcehid, h.sourcerownumber, h.source_bid as sourcebid, h.starttime, " \
    "h.endtime, h.si_id as \"sceneitem.id\", h.ep_id as \"execperson.id\", h.eit_id as \"eit.id\", "           \
    "h.allowaddrow, h.allowdelrow, h.create_time as createdate, h.createuserid as \"createuser.id\", "          \
    "h.confirm_time as confirmdate, h.confirmuserid as \"confirmuser.id\", h.modify_time as modifydate, "       \
    "h.modifyuserid as \"modifyuser.id\", h.dr, h.ts"

constexpr Field kEDListFields[] = {
    {"h.billdate", FieldKind::String},     {"h.billnumber", FieldKind::String}, {"h.dept_id", FieldKind::Object},
    {"h.status", FieldKind::Int},          {"h.sourcebillnumber", FieldKind::String},
    {"h.ep_id", FieldKind::Object},        {"h.si_id", FieldKind::Object},
    {"h.createuserid", FieldKind::Object}, {"h.eit_id", FieldKind::Object},
};

constexpr FilteredList kEDList{
    .operation = "GetEDList",
    .fields = kEDListFields,
    .countSql = "select count(h.id) from executedoc_h as h" ED_HEAD_JOINS " where (h.dr = 0)",
    .dataSql = "select " ED_HEAD_COLUMNS " from executedoc_h as h" ED_HEAD_JOINS " where (h.dr = 0)",
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query",
    .scanStep = "headRows.Next",
};

// $1 the user whose reviews are counted; the count does not name it. The
// figures and the live template header are read for the page's own rows
// only, once the limit has cut them, not for every row the offset skips.
constexpr FilteredList kEDReviewPage{
    .operation = "GetEDRReviewListPaging",
    .fields = kEDListFields,
    .countSql = "select count(h.id) from executedoc_h as h" ED_HEAD_JOINS " where (h.dr = 0)",
    .dataSql = "select " ED_HEAD_COLUMNS " from executedoc_h as h" ED_HEAD_JOINS " where (h.dr = 0)",
    .orderBy = " order by h.id",
    .pageHead = "select page.*, "
                "(select count(*)::int from executedoc_b as b where b.hid = page.id and b.dr = 0 and b.iserr = 1) "
                "as errnumber, "
                "(select count(*)::int from executedoc_review as r where r.hid = page.id and r.dr = 0 "
                "and r.createuserid = $1::int) as reviewednumber, "
                "(select coalesce(sum(r.consumeseconds), 0)::int from executedoc_review as r "
                "where r.hid = page.id and r.dr = 0 and r.createuserid = $1::int) as reviewedseconds, "
                "eit.templatecode as \"eit.code\", eit.templatename as \"eit.name\", "
                "eit.description as \"eit.description\", eit.status as \"eit.status\", "
                "eit.allowaddrow as \"eit.allowaddrow\", eit.allowdelrow as \"eit.allowdelrow\", "
                "eit.create_time as \"eit.createdate\", eit.createuserid as \"eit.createuser.id\", "
                "eit.modify_time as \"eit.modifydate\", eit.modifyuserid as \"eit.modifyuser.id\", "
                "eit.ts as \"eit.ts\", eit.dr as \"eit.dr\" from (",
    .pageTail = ") as page left join exectivetemplate_h as eit on eit.id = page.\"eit.id\" and eit.dr = 0 "
                "order by page.id",
    .countTakesBase = false,
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query",
    .scanStep = "headRows.Next",
};

constexpr Field kReferFields[] = {
    {"b.handlestarttime", FieldKind::String}, {"b.eid_id", FieldKind::Object}, {"b.hp_id", FieldKind::Object},
    {"h.billdate", FieldKind::String},        {"h.billnumber", FieldKind::String}, {"h.dept_id", FieldKind::Object},
};

#define ED_REFER_FROM                                                                   \
    " from executedoc_b as b left join executedoc_h as h on b.hid = h.id"              \
    " left join exectiveitem as eid on eid.id = b.eid_id"                              \
    " left join sysuser as handleperson on handleperson.id = b.hp_id"                  \
    " left join sysuser as epuser on epuser.id = h.ep_id"                              \
    " left join sysuser as createuser on createuser.id = h.createuserid"               \
    " left join department as dept on dept.id = h.dept_id"                             \
    " where (b.ishandle = 1 and b.dr = 0 and b.isfinish = 0 and b.status = 1)"

// Confirmed rows that need handling and have no disposal doc yet: the read
// takes the count's own test, so the cap bounds what it reads.
constexpr FilteredList kEDRefer{
    .operation = "GetEDRefer",
    .fields = kReferFields,
    .countSql = "select count(b.id)" ED_REFER_FROM,
    .dataSql = "select b.id, b.hid, b.rownumber, b.eid_id as \"eid.id\", b.exectivevalue, b.exectivevaluedisp, "
               "b.description, b.ishandle, b.hp_id as \"handleperson.id\", b.handlestarttime, b.handleendtime, "
               "b.status, b.risklevel_id as \"risklevel.id\", b.isfinish, b.dr, b.ts, h.billnumber, h.billdate, "
               "h.dept_id as \"department.id\", h.si_id as \"sceneitem.id\", h.ep_id as \"execperson.id\"" ED_REFER_FROM,
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query",
    .scanStep = "edRef.Next() edRef.Scan()",
};

pub::ResStatus FillRefer(ReferExecuteDoc& r, PersonMemo& persons, std::string& err) {
    if (r.eid.id > 0)
        if (pub::ResStatus st = r.eid.GetInfoByID(err); st != pub::StatusOK) return st;
    if (r.department.id > 0)
        if (pub::ResStatus st = r.department.GetSimpDeptInfoByID(err); st != pub::StatusOK) return st;
    if (r.risklevel.id > 0)
        if (pub::ResStatus st = r.risklevel.GetRLInfoByID(err); st != pub::StatusOK) return st;
    if (r.sceneitem.id > 0)
        if (pub::ResStatus st = r.sceneitem.GetInfoByID(err); st != pub::StatusOK) return st;
    for (Person* p : {&r.execperson, &r.handleperson})
        if (pub::ResStatus st = persons.Fill(*p, err); st != pub::StatusOK) return st;
    auto [files, st] = GetEDRFiles(r.id, err);
    r.edfiles = std::move(files);
    return st;
}

// What the review page reads beside each doc: the live header of its
// template, all empty when the template is gone.
struct PageTemplate {
    ExectiveTemplate eit;
};
BOOST_DESCRIBE_STRUCT(PageTemplate, (), (eit))

pub::ResStatus FillHeads(std::vector<ExecuteDoc>& docs, HeadMemo& memo, std::string& err) {
    auto [filled, st] =
        FillEach(std::move(docs), err, [&memo](ExecuteDoc& d, std::string& e) { return FillHeadWith(d, memo, e); });
    docs = std::move(filled);
    return st;
}

pub::ResStatus FillHeads(std::vector<ExecuteDoc>& docs, std::string& err) {
    HeadMemo memo;
    return FillHeads(docs, memo, err);
}

}  // namespace

std::pair<std::optional<std::vector<ExecuteDoc>>, pub::ResStatus> GetEDList(std::string_view querystring,
                                                                           std::string& err) {
    err.clear();
    std::optional<std::vector<ExecuteDoc>> list;
    if (pub::ResStatus st = RunFilteredList(kEDList, querystring, {}, list, err); st != pub::StatusOK)
        return {std::move(list), st};
    pub::ResStatus st = FillHeads(*list, err);
    return {std::move(list), st};
}

std::pair<std::optional<std::vector<ReferExecuteDoc>>, pub::ResStatus> GetReferEDs(const Condition& cond,
                                                                                  std::string& err) {
    err.clear();
    std::optional<std::vector<ReferExecuteDoc>> list;
    if (pub::ResStatus st = RunFilteredList(kEDRefer, cond, {}, list, err); st != pub::StatusOK)
        return {std::move(list), st};
    PersonMemo persons;
    auto [filled, st] = FillEach(std::move(*list), err, [&persons](ReferExecuteDoc& r, std::string& e) {
        return FillRefer(r, persons, e);
    });
    list = std::move(filled);
    return {std::move(list), st};
}

std::pair<std::optional<std::vector<ReferExecuteDoc>>, pub::ResStatus> GetReferEDs(std::string_view querystring,
                                                                                  std::string& err) {
    Condition cond;
    if (!ReadCondition(querystring, kEDRefer.fields, cond).empty()) return {std::nullopt, pub::StatusResReject};
    return GetReferEDs(cond, err);
}

std::pair<ExecuteDocListPaging, pub::ResStatus> GetEDRReviewListPaging(const PagingQueryParams& req, int32_t userId,
                                                                       std::string& err) {
    err.clear();
    ExecuteDocListPaging out;
    PageResult res;
    std::vector<PageTemplate> templates;
    pub::ResStatus st =
        RunFilteredPage(kEDReviewPage, req, {std::to_string(userId)}, out.eds, res, err, &templates);
    out.count = static_cast<int32_t>(res.count);  // capped by max_record before any row is read
    if (st != pub::StatusOK) return {std::move(out), st};
    // The page read the live header of each template it names, as the
    // header's own reader would; a template gone is left to that reader.
    HeadMemo memo;
    std::unordered_set<int32_t> seeded;
    for (PageTemplate& t : templates) {
        if (t.eit.id <= 0 || t.eit.ts.IsZero() || !seeded.insert(t.eit.id).second) continue;
        if (st = archive::FillStamps(t.eit, memo.persons, err); st != pub::StatusOK) return {std::move(out), st};
        memo.templates.Seed(std::move(t.eit));
    }
    if (st = FillHeads(out.eds, memo, err); st != pub::StatusOK) return {std::move(out), st};
    out.page = res.page;
    out.perpage = req.perpage;
    return {std::move(out), pub::StatusOK};
}

std::string EnsureExecuteDocIndexes() {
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
    return EnsureIndexes(kIndexes, "execute doc index create failed");
}

}  // namespace pg

// The codec and row reader of the records of executeDoc.h.
template struct codec::Record<pg::ExecuteDocRow>;
template struct codec::Record<pg::ExecuteDoc>;
template struct codec::Record<pg::ExecuteDocComment>;
template struct codec::Record<pg::ExecuteDocReview>;
template struct codec::Record<pg::CommentsParams>;
template struct codec::Record<pg::ReviewsParams>;
template struct codec::Record<pg::ReferExecuteDoc>;
template struct codec::Record<pg::ExecuteDocListPaging>;
template struct pg::RowReader<pg::ExecuteDocRow>;
template struct pg::RowReader<pg::ExecuteDoc>;
template struct pg::RowReader<pg::ExecuteDocComment>;
template struct pg::RowReader<pg::ExecuteDocReview>;
template struct pg::RowReader<pg::ReferExecuteDoc>;
