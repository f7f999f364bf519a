/*
 * Stores and steps work orders: a header in workorder_h with detail rows in workorder_b. WOBill
 * feeds its statements, value tuples, link checks, fill steps and error texts into the shared bill
 * routines behind Add, Edit, Delete, Confirm, CancelConfirm, GetDetailByHID and DeleteWOs. The
 * four row steps are RowStep tables run by bill::RunRowStep. Each locks the header, moves one row
 * between statuses 1, 2 and 3, and may move the header with it. The lists are FilteredList tables
 * run by RunFilteredList; each record read is then filled with department, scene item and person
 * names through FillEach, with one PersonMemo shared across the records of a call.
 */
#include "dao/pg/site/workOrder.h"

#include <exception>
#include <set>
#include <utility>

#include "dao/pg/core/bill_impl.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// Department, creator, modifier, confirmer; each when its id is above 0.
pub::ResStatus FillHeadWith(WorkOrder& r, PersonMemo& persons, std::string& err) {
    // The department is looked up before the persons; the first failing lookup returns its status,
    // and the later members are left unfilled.
    if (r.department.id > 0)
        if (pub::ResStatus st = r.department.GetSimpDeptInfoByID(err); Failed(st, err)) return st;
    // The memo comes from the caller, so a list call can pass one memo for all of its records.
    for (Person* p : {&r.createuser, &r.modifyuser, &r.confirmuser})
        if (pub::ResStatus st = persons.Fill(*p, err); Failed(st, err)) return st;
    return pub::StatusOK;
}

// ---- the bill ----------------------------------------------------------------------

// The detail rows carry the execute doc's id without its number.
#define QV_WO_ROW_COLUMNS                                                                                   \
    "id, hid, rownumber, si_id as \"sceneitem.id\", ep_id as \"execperson.id\", description, "             \
    "eit_id as \"eit.id\", starttime, endtime, status, ev_id as evid, " QV_BILL_STAMPS

// The trait type handed to the bill templates. It names the header and row record types and
// supplies every statement, value tuple and step those templates need for work orders.
struct WOBill {
    using Record = WorkOrder;
    using Row = WorkOrderRow;
    static constexpr const char* numberType = "WO";
    static constexpr BillSql sql = QV_BILL_SQL("wo", "workorder_h", "workorder_b", QV_WO_ROW_COLUMNS);
    // A new header always starts at status 0. Its id comes back through the returning clause.
    static constexpr Stmt add{"wo.add",
                              "insert into workorder_h(billnumber, billdate, dept_id, description, status, workdate, "
                              "createuserid) values($1,$2,$3,$4,0,$5,$6) returning id"};
    // The header changes only while it is live, still at status 0 and its ts equals the one the
    // client read; otherwise no row matches. The statement sets a new ts, so the next edit must
    // present the fresh one.
    static constexpr Stmt edit{"wo.edit",
                               "update workorder_h set billdate=$1, dept_id=$2, description=$3, workdate=$4, "
                               "modifyuserid=$5, modify_time=current_timestamp, ts=current_timestamp "
                               "where id=$6 and ts=$7 and dr=0 and status=0"};
    // The four values fill $2 to $5 of add and $1 to $4 of edit, in that order; reordering the
    // tuple shifts every column.
    static auto HeadValues(const Record& r) {
        return std::make_tuple(r.billdate, r.department.id, r.description, r.workdate);
    }
    // New rows start at status 0; $9 is written to both createuserid and modifyuserid.
    static constexpr Stmt rowAdd{"wo.rowadd",
                                 "insert into workorder_b(hid, rownumber, si_id, ep_id, description, eit_id, starttime, "
                                 "endtime, status, createuserid, modifyuserid) "
                                 "values($1,$2,$3,$4,$5,$6,$7,$8,0,$9,$9) returning id"};
    // A row with an execute doc is never rewritten.
    static constexpr Stmt rowEdit{"wo.rowedit",
                                  "update workorder_b set rownumber=$1, si_id=$2, ep_id=$3, description=$4, eit_id=$5, "
                                  "starttime=$6, endtime=$7, dr=$8, modifyuserid=$9, modify_time=current_timestamp, "
                                  "ts=current_timestamp where id=$10 and hid=$11 and ts=$12 and status=0 and dr=0 "
                                  "and ev_id=0"};
    // The seven values fill $2 to $8 of rowAdd and $1 to $7 of rowEdit, in the same column order.
    static auto RowValues(const Row& w) {
        return std::make_tuple(w.rownumber, w.sceneitem.id, w.execperson.id, w.description, w.eit.id, w.starttime,
                               w.endtime);
    }

    // Each distinct id once: the rows of one order mostly share executor and template.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, std::string& err) {
        // The department is checked first, and a failing check ends the whole check at once.
        if (pub::ResStatus st = CheckLink(tx, kDeptLink, r.department.id, err); st != pub::StatusOK) return st;
        // Keys pair the link table with the id, so the same number used as a scene item and as a
        // user is still checked in both places. Example: three rows with scene items 10, 11, 12,
        // all with executor 7 and template 5, make 1 + 3 + 1 + 1 = 6 checks instead of 10.
        std::set<std::pair<const Link*, int32_t>> seen;
        // Expects body to hold the rows; each row contributes its scene item, executor and
        // template keys.
        for (const auto& w : *r.body)
            for (const auto& key : {std::pair{&kSceneItemLink, w.sceneitem.id}, std::pair{&kUserLink, w.execperson.id},
                                    std::pair{&kTemplateLink, w.eit.id}})
                if (seen.insert(key).second)
                    if (pub::ResStatus st = CheckLink(tx, *key.first, key.second, err); st != pub::StatusOK) return st;
        return pub::StatusOK;
    }
    // A fresh memo per call, since only one header is filled here.
    static pub::ResStatus FillHead(Record& r, std::string& err) {
        PersonMemo persons;
        return FillHeadWith(r, persons, err);
    }
    // Scene item and executor; the template keeps its id alone.
    static pub::ResStatus FillRowLinks(Row& w, PersonMemo& persons, std::string& err) {
        // A scene item id of 0 or below skips the lookup; the executor always goes through the
        // memo.
        if (w.sceneitem.id > 0)
            if (pub::ResStatus st = w.sceneitem.GetInfoByID(err); Failed(st, err)) return st;
        return persons.Fill(w.execperson, err);
    }

    // Messages the shared bill routines attach at each failing step. The file-related entries stay
    // empty.
    static constexpr BillTexts texts{
        .addBegin = "WorkOrder.Add db.Begin failed",
        .addHeader = "WorkOrder.Add tx.QueryRow Failed",
        .addHeadFile = "",
        .addRow = "WorkOrder.Add bodyStmt.QueryRow falied",
        .addRowFile = "",
        .addCommit = "WorkOrder.Add tx.Commit failed",
        .editState = "WorkOrder.Edit db.QueryRow(createuserid) failed",
        .editBegin = "WorkOrder.Edit db.Begin() failed",
        .editHeader = "WorkOrder.Edit tx.Exec(editHeadSql) failed",
        .editHeadFileUpdate = "",
        .editHeadFileInsert = "",
        .editRowInsert = "WorkOrder.Edit addRowStmt.QueryRow failed",
        .editNewRowFile = "",
        .editRowUpdate = "WorkOrder.Edit updateRowStmt.Exec failed",
        .editRowFileInsert = "",
        .editRowFileUpdate = "",
        .editCommit = "WorkOrder.Edit tx.Commit failed",
        .billState = "WorkOrder.GetBillState db.QueryRow failed",
        .deleteBegin = "WorkOrder.Delete db.Begin failed",
        .deleteHeader = "WorkOrder.Delete tx.Exec(delHeadSql) failed",
        .deleteHeadFile = "",
        .deleteRow = "WorkOrder.Delete delRowStmt.Exec() failed",
        .deleteRowFile = "",
        .deleteCommit = "WorkOrder.Delete tx.Commit failed",
        .confirmBegin = "WorkOrder.Confirm db.Begin failed",
        .confirmHeader = "WorKOrder.Confirm tx.Exec(confirmHeadSql) failed",
        .confirmRow = "WorkOrder.Confirm rowStmt.Exec failed",
        .confirmCommit = "WorkOrder.Confirm tx.Commit failed",
        .cancelBegin = "WorkOrder.CancelConfirm db.Begin failed",
        .cancelHeader = "WorKOrder.CancelConfirm tx.Exec(confirmHeadSql) failed",
        .cancelRow = "WorkOrder.CancelConfirm rowStmt.Exec failed",
        .cancelCommit = "WorkOrder.CancelConfirm tx.Commit failed",
        .detailCount = "GetDetailByHID db.QueryRow(checkSql) failed",
        .bodyQuery = "WorkOrder.GetDetailByHID db.Query(bodySql) failed",
        .bodyRow = "WorkOrder.GetDetailByHID bodyRows.Scan failed",
        .rowFiles = "",
        .links = "WorkOrder check links failed",
        .batchBegin = "DeleteWOs db.Begin failed",
        .batchHeader = "DeleteWOs delHeadStmt.Exec failed",
        .batchRow = "DeleteWOs delRowStmt.Exec() failed",
        .batchCommit = "DeleteWOs tx.Commit failed",
    };
};

#undef QV_WO_ROW_COLUMNS

// ---- row steps --------------------------------------------------------------------

// Serialises the steps on rows of one header; the same order (header, then
// rows) as the work order's own writes, so the two never wait on each other
// in a cycle.
constexpr Stmt kLockHead{"wo.lockhead", "select id from workorder_h where id=$1 for update"};

// Sets a new ts on every step, so a client holding the old ts can no longer pass a ts-guarded
// statement.
#define QV_WO_STAMP "ts=current_timestamp"
// Ends with "status=" so each step appends the status the row must have now. For example,
// kComplete yields "where id=$1 and hid=$2 and dr=0 and status=2".
#define QV_WO_ROW_GUARD " where id=$1 and hid=$2 and dr=0 and status="

// Moves a live row from 1 to 2 and records its execute doc's id and number, but only if the row's
// ts still matches $3. The header statement only changes a live header still at 1, so the first
// executed row moves the order to 2.
constexpr RowStep kExecute{
    .name = "WorkOrderRow.Execute",
    .row = {"wo.step.execute", "update workorder_b set status=2, ev_id=$4, evnumber=$5, " QV_WO_STAMP QV_WO_ROW_GUARD
                               "1 and ts=$3"},
    .rowText = "tx.Exec(rowSql)",
    .lock = kLockHead,
    .test = {"wo.step.headstatus", "select status from workorder_h where id=$1"},
    .countsRows = false,
    .testText = "tx.QueryRow(headStatusSql)",
    .moveWhen = 1,
    .head = {"wo.step.head12", "update workorder_h set status=2, " QV_WO_STAMP " where id=$1 and dr=0 and status=1"},
};
// Moves a row from 2 back to 1 and clears its execute doc link. The check counts the header's
// other live rows at 2 or 3, compared with moveWhen 0; the header statement only changes a live
// header at 2.
constexpr RowStep kCancelExecute{
    .name = "WorkOrderRow.CancelExecute",
    .row = {"wo.step.cancelexecute",
            "update workorder_b set status=1, ev_id=0, evnumber='', " QV_WO_STAMP QV_WO_ROW_GUARD "2"},
    .rowText = "tx.Exec(rowSql)",
    .lock = kLockHead,
    .test = {"wo.step.othersbusy", "select count(id) from workorder_b where hid=$1 and id<>$2 and dr=0 and status>=2"},
    .countsRows = true,
    .testText = "tx.QueryRow(checkSql)",
    .moveWhen = 0,
    .head = {"wo.step.head21", "update workorder_h set status=1, " QV_WO_STAMP " where id=$1 and dr=0 and status=2"},
};
// Moves a row from 2 to 3. The check counts the header's other live rows still below 3, compared
// with moveWhen 0. Example: rows A at 3 and B at 2; completing B leaves a count of 0, and the
// header statement takes a header at 2 to 3. Had A been at 2, the count would be 1.
constexpr RowStep kComplete{
    .name = "WorkOrderRow.Complete",
    .row = {"wo.step.complete", "update workorder_b set status=3, " QV_WO_STAMP QV_WO_ROW_GUARD "2"},
    .rowText = "tx.Exec(rowSql)",
    .lock = kLockHead,
    .test = {"wo.step.othersopen", "select count(id) from workorder_b where hid=$1 and id<>$2 and dr=0 and status<3"},
    .countsRows = true,
    .testText = "tx.QueryRow(checkSql)",
    .moveWhen = 0,
    .head = {"wo.step.head23", "update workorder_h set status=3, " QV_WO_STAMP " where id=$1 and dr=0 and status=2"},
};
// Moves a row from 3 back to 2. The check reads the live header's status, compared with moveWhen
// 3; the header statement only changes a header at 3, taking it back to 2.
constexpr RowStep kCancelComplete{
    .name = "WorkOrderRow.CancelComplete",
    .row = {"wo.step.cancelcomplete", "update workorder_b set status=2, " QV_WO_STAMP QV_WO_ROW_GUARD "3"},
    .rowText = "tx.Exec(rowSql)",
    .lock = kLockHead,
    .test = {"wo.step.liveheadstatus", "select status from workorder_h where id=$1 and dr=0"},
    .countsRows = false,
    .testText = "tx.QueryRow(headStatusSql)",
    .moveWhen = 3,
    .head = {"wo.step.head32", "update workorder_h set status=2, " QV_WO_STAMP " where id=$1 and dr=0 and status=3"},
};

#undef QV_WO_STAMP
#undef QV_WO_ROW_GUARD

}  // namespace

// The parameters after err bind $1 to $5 of kExecute's row statement, in order: id, hid, ts, evid,
// evnumber.
pub::ResStatus WorkOrderRow::Execute(pqxx::transaction_base& tx, std::string& err) {
    return bill::RunRowStep(tx, kExecute, hid, id, err, id, hid, ts, evid, evnumber);
}
// Only id and hid are bound, for $1 and $2; this row statement has no ts guard.
pub::ResStatus WorkOrderRow::CancelExecute(pqxx::transaction_base& tx, std::string& err) {
    return bill::RunRowStep(tx, kCancelExecute, hid, id, err, id, hid);
}
pub::ResStatus WorkOrderRow::Complete(pqxx::transaction_base& tx, std::string& err) {
    return bill::RunRowStep(tx, kComplete, hid, id, err, id, hid);
}
pub::ResStatus WorkOrderRow::CancelComplete(pqxx::transaction_base& tx, std::string& err) {
    return bill::RunRowStep(tx, kCancelComplete, hid, id, err, id, hid);
}

// ---- the bill's operations --------------------------------------------------------

pub::ResStatus WorkOrder::Add(std::string& err) { return bill::Add<WOBill>(*this, err); }
// Edit, Delete, Confirm and CancelConfirm all run the shared bill routines with WOBill's
// statements and texts.
pub::ResStatus WorkOrder::Edit(std::string& err) { return bill::Edit<WOBill>(*this, err); }
pub::ResStatus WorkOrder::Delete(int32_t userId, std::string& err) { return bill::Delete<WOBill>(*this, userId, err); }
pub::ResStatus WorkOrder::Confirm(int32_t userId, std::string& err) {
    return bill::Confirm<WOBill>(*this, userId, err);
}
pub::ResStatus WorkOrder::CancelConfirm(int32_t userId, std::string& err) {
    return bill::CancelConfirm<WOBill>(*this, userId, err);
}
// Reads the rows of this header through WOBill's bill statement and row fill steps.
pub::ResStatus WorkOrder::GetDetailByHID(std::string& err) { return bill::GetDetailByHID<WOBill>(*this, err); }
// err is cleared first, so after a successful fill it holds nothing from an earlier call.
pub::ResStatus WorkOrder::FillHead(std::string& err) {
    err.clear();
    return WOBill::FillHead(*this, err);
}

// Deletes the listed orders in one batch with WOBill's batch texts.
pub::ResStatus DeleteWOs(const std::vector<WorkOrder>& list, int32_t userId, std::string& err) {
    return bill::DeleteBatch<WOBill>(list, userId, err);
}

// ---- lists ------------------------------------------------------------------------

namespace {

// The only columns a client's list condition may name, each with its kind.
constexpr Field kWOListFields[] = {
    {"workorder_h.billdate", FieldKind::String},  {"workorder_h.billnumber", FieldKind::String},
    {"workorder_h.dept_id", FieldKind::Object},   {"workorder_h.status", FieldKind::Int},
    {"department.deptname", FieldKind::String},   {"department.deptcode", FieldKind::String},
    {"workorder_h.createuserid", FieldKind::Object},
};

// Count and data share this text, so the total and the lines cover the same live headers. Left
// joins keep headers whose department or users are gone.
#define QV_WO_LIST_FROM                                                                          \
    " from workorder_h left join department on workorder_h.dept_id = department.id"              \
    " left join sysuser as createuser on workorder_h.createuserid = createuser.id"                \
    " left join sysuser as modifyuser on workorder_h.modifyuserid = modifyuser.id"                \
    " where (workorder_h.dr = 0)"

// Newest change first. The quoted dotted aliases such as "department.id" name nested members of
// WorkOrder.
constexpr FilteredList kWOList{
    .operation = "GetWOList",
    .fields = kWOListFields,
    .countSql = "select count(workorder_h.id)" QV_WO_LIST_FROM,
    .dataSql = "select workorder_h.id, workorder_h.billnumber, workorder_h.billdate, "
               "workorder_h.dept_id as \"department.id\", workorder_h.description, workorder_h.status, "
               "workorder_h.workdate, workorder_h.create_time as createdate, "
               "workorder_h.createuserid as \"createuser.id\", workorder_h.confirm_time as confirmdate, "
               "workorder_h.confirmuserid as \"confirmuser.id\", workorder_h.modify_time as modifydate, "
               "workorder_h.modifyuserid as \"modifyuser.id\", workorder_h.dr, workorder_h.ts" QV_WO_LIST_FROM,
    .orderBy = " order by workorder_h.ts desc",
    .scanStep = "headRows.Next",
};

#undef QV_WO_LIST_FROM

// The columns a refer condition may name; b.* are row columns and h.* header columns.
constexpr Field kWOReferFields[] = {
    {"h.billdate", FieldKind::String}, {"h.billnumber", FieldKind::String}, {"h.dept_id", FieldKind::Object},
    {"b.ep_id", FieldKind::Object},    {"b.si_id", FieldKind::Object},      {"b.createuserid", FieldKind::Object},
    {"b.eit_id", FieldKind::Object},
};
// Bound to position 3, the b.ep_id entry; inserting or reordering entries before it changes which
// column GetUserWORefs filters on.
constexpr const Field& kReferExecutor = kWOReferFields[3];

// Only live rows at status 1 whose header is also live are offered.
#define QV_WO_REFER_FROM                                                                          \
    " from workorder_b as b left join workorder_h as h on b.hid = h.id"                           \
    " left join exectivetemplate_h as eith on b.eit_id = eith.id"                                 \
    " where (b.dr = 0 and h.dr = 0 and b.status = 1)"

// A row whose template row is gone is offered with an empty template.
constexpr FilteredList kWORefer{
    .operation = "GetWORefer",
    .fields = kWOReferFields,
    .countSql = "select count(b.id)" QV_WO_REFER_FROM,
    .dataSql = "select b.id, b.hid, b.rownumber, b.si_id as \"sceneitem.id\", b.ep_id as \"execperson.id\", "
               "b.description, b.eit_id as \"eit.id\", coalesce(eith.templatecode, '') as \"eit.code\", "
               "coalesce(eith.templatename, '') as \"eit.name\", "
               "coalesce(eith.description, '') as \"eit.description\", "
               "coalesce(eith.allowaddrow, 0) as \"eit.allowaddrow\", "
               "coalesce(eith.allowdelrow, 0) as \"eit.allowdelrow\", b.starttime, b.endtime, b.status, "
               "b.ev_id as evid, b.evnumber, b.create_time as createdate, b.createuserid as \"createuser.id\", "
               "b.confirm_time as confirmdate, b.confirmuserid as \"confirmuser.id\", "
               "b.modify_time as modifydate, b.modifyuserid as \"modifyuser.id\", b.ts, b.dr, h.billnumber, "
               "h.billdate, h.dept_id as \"department.id\", h.description as hdescription, h.workdate"
               QV_WO_REFER_FROM,
    .scanStep = "woRef.Next() woRef.Scan",
};

#undef QV_WO_REFER_FROM

// A failed fill of a refer row, apart from its scene item, is first logged
// as a warning without fields.
pub::ResStatus Anomaly(pub::ResStatus st, const char* text) {
    if (st != pub::StatusOK) logger::Warn(text);
    return st;
}

// Fills the scene item, then the four persons, then the department, stopping at the first failure.
// A failing scene item returns without a warning.
pub::ResStatus FillReferRow(WorkOrderRow& w, PersonMemo& persons, std::string& err) {
    if (w.sceneitem.id > 0)
        if (pub::ResStatus st = w.sceneitem.GetInfoByID(err); Failed(st, err)) return st;
    const std::pair<Person*, const char*> people[] = {
        {&w.execperson, "GetWORefer  wor.ExecPerson.GetPersonInfoByID anomaly"},
        {&w.createuser, "GetWORefer wor.CreateUser.GetPersonInfoByID anomaly"},
        {&w.confirmuser, "GetWORefer   wor.ConfirmUser.GetPersonInfoByID anomaly"},
        {&w.modifyuser, "GetWORefer  wor.ModifyUser.GetPersonInfoByID anomaly"},
    };
    for (const auto& [p, text] : people)
        if (pub::ResStatus st = Anomaly(persons.Fill(*p, err), text); Failed(st, err)) return st;
    if (w.department.id > 0)
        if (pub::ResStatus st =
                Anomaly(w.department.GetSimpDeptInfoByID(err), "GetWORefer  wor.Department.GetSimpDeptInfoByID anomaly");
            Failed(st, err))
            return st;
    return pub::StatusOK;
}

// When the query fails, the list is returned as RunFilteredList left it, together with that
// status. Otherwise every row is filled with one memo shared across the list.
std::pair<std::optional<std::vector<WorkOrderRow>>, pub::ResStatus> Refer(const Condition& cond, std::string& err) {
    err.clear();
    std::optional<std::vector<WorkOrderRow>> rows;
    if (pub::ResStatus st = RunFilteredList(kWORefer, cond, {}, rows, err); st != pub::StatusOK)
        return {std::move(rows), st};
    PersonMemo persons;
    auto [filled, st] = FillEach(std::move(*rows), err,
                                 [&](WorkOrderRow& w, std::string& e) { return FillReferRow(w, persons, e); });
    return {std::move(filled), st};
}

}  // namespace

// The client's query string goes straight to the list runner; the headers read are then filled
// like a single header, sharing one memo.
std::pair<std::optional<std::vector<WorkOrder>>, pub::ResStatus> GetWOList(std::string_view querystring,
                                                                           std::string& err) {
    err.clear();
    std::optional<std::vector<WorkOrder>> list;
    if (pub::ResStatus st = RunFilteredList(kWOList, querystring, {}, list, err); st != pub::StatusOK)
        return {std::move(list), st};
    PersonMemo persons;
    auto [filled, st] = FillEach(std::move(*list), err,
                                 [&](WorkOrder& r, std::string& e) { return FillHeadWith(r, persons, e); });
    return {std::move(filled), st};
}

std::pair<std::optional<std::vector<WorkOrderRow>>, pub::ResStatus> GetWORefer(std::string_view querystring,
                                                                               std::string& err) {
    // A query string that names a field outside kWOReferFields or cannot be read is refused before
    // any query runs.
    Condition cond;
    if (!ReadCondition(querystring, kWOReferFields, cond).empty()) return {std::nullopt, pub::StatusResReject};
    return Refer(cond, err);
}

// Builds its own condition on the executor column. Example: userId 42 gives b.ep_id = "42", so the
// user sees the rows handed to them that are ready to execute.
std::pair<std::optional<std::vector<WorkOrderRow>>, pub::ResStatus> GetUserWORefs(int32_t userId, std::string& err) {
    Condition cond;
    cond.Add(kReferExecutor, FilterOp::Eq, std::to_string(userId));
    return Refer(cond, err);
}

}  // namespace pg

// The codec and row reader of the records of workOrder.h.
template struct codec::Record<pg::WorkOrderRow>;
// Explicit instantiations matching the extern declarations that pair with them.
template struct codec::Record<pg::WorkOrder>;
template struct pg::RowReader<pg::WorkOrderRow>;
template struct pg::RowReader<pg::WorkOrder>;
