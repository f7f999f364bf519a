/*
 * Binds the training record to the generic bill routines through the TRBill trait struct; the
 * record is a header in trainrecord_h with student rows in trainrecord_b. It also defines the
 * record's filtered list, two reports, the index setup and the attachment reads. Each TrainRecord
 * member forwards to a bill template, except FillHead, which reads the department, lecturer,
 * course, stamps and header files in turn. GetTRList runs the filtered header query and then calls
 * FillHead on every record, while the two reports return their rows as the query writes them.
 * EnsureTrainingIndexes creates the indexes that the row, file and course-use queries use.
 */
#include "dao/pg/training/trainRecord.h"

#include "dao/pg/core/bill_impl.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/indexes.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// The count has no dr filter, so a course marked deleted still satisfies the link; the link
// carries StatusInternalError as its status.
constexpr Link kCourseLink{{"link.tc", "select count(id) from traincourse where id=$1"}, pub::StatusInternalError,
                           "training course"};

// Body columns for the bill routines; student_id is aliased "student.id" so it lands in the row's
// nested student, whose other fields FillRowLinks supplies.
#define TR_ROW_COLUMNS                                                                                       \
    "id, hid, rownumber, student_id as \"student.id\", opname, deptname, starttime, endtime, classhour, "  \
    "description, examineres, examinescore, status, " QV_BILL_STAMPS

// Trait struct read by the bill templates: statements, value tuples, file accessors, link checks
// and step labels for the training record and its student rows.
struct TRBill {
    using Record = TrainRecord;
    using Row = TrainRecordRow;
    static constexpr const char* numberType = "TR";
    static constexpr BillSql sql = QV_BILL_SQL("tr", "trainrecord_h", "trainrecord_b", TR_ROW_COLUMNS);
    // status is fixed at 0 on insert; HeadValues supplies $2..$11 (billdate to isexamine), while
    // $1, the bill number, and $12, the creator, are bound outside that tuple.
    static constexpr Stmt add{"tr.add",
                              "insert into trainrecord_h(billnumber, billdate, dept_id, description, lecturer_id, "
                              "traindate, tc_id, starttime, endtime, classhour, isexamine, status, createuserid) "
                              "values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,0,$12) returning id"};
    // Only a live, unconfirmed header (status=0) whose ts still equals $13 is updated; HeadValues
    // fills $1..$10, $11 is the modifier and $12 the id, so a confirmed or concurrently changed
    // record updates nothing.
    static constexpr Stmt edit{"tr.edit",
                               "update trainrecord_h set billdate=$1, dept_id=$2, description=$3, lecturer_id=$4, "
                               "traindate=$5, tc_id=$6, starttime=$7, endtime=$8, classhour=$9, isexamine=$10, "
                               "modifyuserid=$11, modify_time=current_timestamp, ts=current_timestamp "
                               "where id=$12 and ts=$13 and dr=0 and status=0"};
    // One tuple serves both statements: it lands on $2..$11 of add and $1..$10 of edit, so its
    // order must match both column lists.
    static auto HeadValues(const Record& r) {
        return std::make_tuple(r.billdate, r.department.id, r.description, r.lecturer.id, r.traindate, r.tc.id,
                               r.starttime, r.endtime, r.classhour, r.isexamine);
    }
    // $1 is the header id, RowValues fills $2..$11 and $12 is the creator; a new row starts with
    // status 0.
    static constexpr Stmt rowAdd{"tr.rowadd",
                                 "insert into trainrecord_b(hid, rownumber, student_id, opname, deptname, starttime, "
                                 "endtime, classhour, description, examineres, examinescore, status, createuserid) "
                                 "values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,0,$12) returning id"};
    // dr is a bound value ($11), so an edit can also mark a row deleted; the row must be live,
    // unconfirmed, belong to header $14 and still have ts $15, or nothing changes.
    static constexpr Stmt rowEdit{"tr.rowedit",
                                  "update trainrecord_b set rownumber=$1, student_id=$2, opname=$3, deptname=$4, "
                                  "starttime=$5, endtime=$6, classhour=$7, description=$8, examineres=$9, "
                                  "examinescore=$10, dr=$11, modifyuserid=$12, modify_time=current_timestamp, "
                                  "ts=current_timestamp where id=$13 and hid=$14 and ts=$15 and status=0 and dr=0"};
    // Same order as rowAdd's $2..$11 and rowEdit's $1..$10; the student is bound by id only.
    static auto RowValues(const Row& w) {
        return std::make_tuple(w.rownumber, w.student.id, w.opname, w.deptname, w.starttime, w.endtime, w.classhour,
                               w.description, w.examineres, w.examinescore);
    }
    static constexpr FileTable files = FileTable::TrainRecord;
    // Accessors through which the bill routines reach the header attachments and each row's
    // attachments.
    static std::vector<VoucherFile>& HeadFiles(Record& r) { return r.hfiles; }
    static std::vector<VoucherFile>& RowFiles(Row& w) { return w.files; }
    static constexpr pub::ResStatus cancelRowsAbove1 = pub::StatusEDBodyNoConfirm;

    // Checks the department, lecturer and course in that order, then every body row's student; the
    // first status other than StatusOK is returned as it is. With no body, only the three header
    // links are checked.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, std::string& err) {
        for (const auto& [link, id] : {std::pair{&kDeptLink, r.department.id}, std::pair{&kUserLink, r.lecturer.id},
                                       std::pair{&kCourseLink, r.tc.id}})
            if (pub::ResStatus st = CheckLink(tx, *link, id, err); st != pub::StatusOK) return st;
        if (r.body)
            for (const auto& w : *r.body)
                if (pub::ResStatus st = CheckLink(tx, kUserLink, w.student.id, err); st != pub::StatusOK) return st;
        return pub::StatusOK;
    }
    // A row's only link is its student, filled through the PersonMemo the caller passes in.
    static pub::ResStatus FillRowLinks(Row& w, PersonMemo& persons, std::string& err) {
        return persons.Fill(w.student, err);
    }

    // Labels put before the error text of the failing bill step.
    static constexpr BillTexts texts{
        .addBegin = "TrainRecord.Add db.Begin failed:",
        .addHeader = "TrainRecord.Add tx.QeuryRow(headSql) failed:",
        .addHeadFile = "TrainRecord.Add headFileStmt.QueryRow failed:",
        .addRow = "TrainRecord.Add bodyStmt.QueryRow failed:",
        .addRowFile = "TrainRecordAdd fileStmt.QueryRow failed:",
        .addCommit = "TrainRecord.Add tx.Commit failed:",
        .editState = "TrainRecord.Edit db.QueryRow(createuserid) failed:",
        .editBegin = "TrainRecord.Edit db.Begin() failed:",
        .editHeader = "TrainRecord.Edit tx.Exec(tritHeadSql) failed:",
        .editHeadFileUpdate = "TrainRecord.Edit old row updateHFileStmt.Exec() failed:",
        .editHeadFileInsert = "TrainRecord.Edit old row addHFileStmt.QueryRow failed:",
        .editRowInsert = "TrainRecord.Edit addRowStmt.QueryRow() failed:",
        .editNewRowFile = "TrainRecord.Edit new row addFileStmt.QueryRow failed:",
        .editRowUpdate = "TrainRecord.Edit updateRowStmt.Exec() failed:",
        .editRowFileInsert = "TrainRecord.Edit old row addFileStmt.QueryRow failed:",
        .editRowFileUpdate = "TrainRecord.Edit old row updateFileRes.Exec() failed:",
        .editCommit = "TrainRecord.Edit tx.Commit failed:",
        .billState = "TrainRecord.GetBillState db.QueryRow failed:",
        .deleteBegin = "TrainRecord.Delete db.Begin failed:",
        .deleteHeader = "TrainRecord.Delete tx.Exec(delHeadSql) failed:",
        .deleteHeadFile = "TrainRecord.Delete delHFileStmt.Exec() failed:",
        .deleteRow = "TrainRecord.Delete delRowStmt.Exec() failed:",
        .deleteRowFile = "TrainRecord.Delete delFileStmt.Exec() failed:",
        .deleteCommit = "TrainRecord.Delete tx.Commit failed:",
        .confirmBegin = "TrainRecord.Confirm db.Begin failed:",
        .confirmHeader = "TrainRecord.Confirm tx.Exec(confirmHeadSql) failed:",
        .confirmRow = "TrainRecord.Confirm rowStmt.Exec failed:",
        .confirmCommit = "TrainRecord.Confirm tx.Commit failed:",
        .cancelBegin = "TrainRecord.CancelConfirm db.Begin failed",
        .cancelHeader = "TrainRecord.TrainRecord.CancelConfirm tx.Exec(confirmHeadSql) failed",
        .cancelRow = "TrainRecord.CancelConfirm rowStmt.Exec failed",
        .cancelCommit = "TrainRecord.CancelConfirm tx.Commit failed",
        .detailCount = "TrainRecord.GetDetailByHID db.QueryRow(checkSql) failed:",
        .bodyQuery = "TrainRecord.FillBody db.Query(bodySql) failed:",
        .bodyRow = "TrainRecord.FillBody bodyRows.scan failed:",
        .rowFiles = "GetTRRFiles db.query(attachsql) failed:",
        .links = "TrainRecord linked record check failed:",
    };
};

}  // namespace

// Members forward to the bill template bound to TRBill; Delete, Confirm and CancelConfirm also
// pass the acting user's id.
pub::ResStatus TrainRecord::Add(std::string& err) { return bill::Add<TRBill>(*this, err); }
pub::ResStatus TrainRecord::Edit(std::string& err) { return bill::Edit<TRBill>(*this, err); }
pub::ResStatus TrainRecord::Delete(int32_t userId, std::string& err) { return bill::Delete<TRBill>(*this, userId, err); }
pub::ResStatus TrainRecord::Confirm(int32_t userId, std::string& err) {
    return bill::Confirm<TRBill>(*this, userId, err);
}
pub::ResStatus TrainRecord::CancelConfirm(int32_t userId, std::string& err) {
    return bill::CancelConfirm<TRBill>(*this, userId, err);
}
pub::ResStatus TrainRecord::GetDetailByHID(std::string& err) { return bill::GetDetailByHID<TRBill>(*this, err); }
pub::ResStatus TrainRecord::FillBody(std::string& err) { return bill::FillBody<TRBill>(*this, err); }

// Linked objects are read only for ids above 0, so an unset department, lecturer or course stays
// as it is. The steps run department, lecturer, course, stamps and then files, and the first
// failure returns at once.
pub::ResStatus TrainRecord::FillHead(std::string& err) {
    err.clear();
    if (department.id > 0)
        if (pub::ResStatus st = department.GetSimpDeptInfoByID(err); st != pub::StatusOK) return st;
    if (lecturer.id > 0)
        if (pub::ResStatus st = lecturer.GetPersonInfoByID(err); st != pub::StatusOK) return st;
    // The course is read through GetDetailByID, the course's own read.
    if (tc.id > 0)
        if (pub::ResStatus st = tc.GetDetailByID(err); st != pub::StatusOK) return st;
    // A fresh memo per call, handed to FillStamps to fill the stamp persons.
    PersonMemo persons;
    if (pub::ResStatus st = bill::FillStamps(*this, persons, err); st != pub::StatusOK) return st;
    // hfiles takes the file list even when st reports a failure; the status of the file read is
    // the method's result.
    auto [files, st] = GetTRHFiles(id, err);
    hfiles = std::move(files);
    return st;
}

// ---- list and reports --------------------------------------------------------

namespace {

// Left joins keep a record whose department, course or users are missing; the report columns read
// the aliases dept, tc, lecturer and createuser.
#define TR_JOINS                                                                              \
    " left join department as dept on dept.id = h.dept_id"                                   \
    " left join traincourse as tc on tc.id = h.tc_id"                                         \
    " left join sysuser as lecturer on lecturer.id = h.lecturer_id"                           \
    " left join sysuser as createuser on createuser.id = h.createuserid"

// Columns a query string may filter on, each with the kind its value is read as.
constexpr Field kTRListFields[] = {
    {"h.billdate", FieldKind::String}, {"h.billnumber", FieldKind::String},  {"h.dept_id", FieldKind::Object},
    {"h.status", FieldKind::Int},      {"h.lecturer_id", FieldKind::Object}, {"h.tc_id", FieldKind::Object},
    {"h.createuserid", FieldKind::Object},
};

// Count and data share TR_JOINS, the modifyuser join and the dr=0 filter, so a filtered count
// matches the filtered rows. The data query selects only ids for department, lecturer, course and
// users, and FillHead reads the rest.
constexpr FilteredList kTRList{
    .operation = "GetTRList",
    .fields = kTRListFields,
    .countSql = "select count(h.id) from trainrecord_h as h" TR_JOINS
                " left join sysuser as modifyuser on modifyuser.id = h.modifyuserid where (h.dr = 0)",
    .dataSql = "select h.id, h.billnumber, h.billdate, h.dept_id as \"department.id\", h.description, "
               "h.lecturer_id as \"lecturer.id\", h.traindate, h.tc_id as \"tc.id\", h.starttime, h.endtime, "
               "h.classhour, h.isexamine, h.status, h.create_time as createdate, h.createuserid as \"createuser.id\", "
               "h.confirm_time as confirmdate, h.confirmuserid as \"confirmuser.id\", h.modify_time as modifydate, "
               "h.modifyuserid as \"modifyuser.id\", h.dr, h.ts from trainrecord_h as h" TR_JOINS
               " left join sysuser as modifyuser on modifyuser.id = h.modifyuserid where (h.dr = 0)",
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query",
    .scanStep = "headRows.Next",
};

// The report fields: the give-lessons report has no student.
constexpr Field kRTRepFields[] = {
    {"h.billdate", FieldKind::String},      {"h.dept_id", FieldKind::Object},     {"h.lecturer_id", FieldKind::Object},
    {"h.tc_id", FieldKind::Object},         {"h.createuserid", FieldKind::Object}, {"h.description", FieldKind::String},
    {"b.student_id", FieldKind::Object},
};
// first(6) takes the first six fields, h.billdate through h.description, and drops b.student_id,
// the last entry.
constexpr FieldSet kGLRepFields = FieldSet(kRTRepFields).first(6);

// The texts of joined rows are empty when the row is missing; a deleted
// department, user or course still lends its code and name.
#define TR_REP_HEAD                                                                                           \
    "h.billnumber, h.billdate, h.dept_id as deptid, coalesce(dept.deptcode, '') as deptcode, "               \
    "coalesce(dept.deptname, '') as deptname, h.lecturer_id as lecturerid, "                                 \
    "coalesce(lecturer.usercode, '') as lecturercode, coalesce(lecturer.username, '') as lecturername, "      \
    "h.tc_id as tcid, coalesce(tc.code, '') as tccode, coalesce(tc.name, '') as tcname, h.starttime, h.endtime, "
// Creator id with its code and name, which are empty when the user row is missing.
#define TR_REP_CREATOR                                                                                        \
    "h.createuserid, coalesce(createuser.usercode, '') as createusercode, "                                  \
    "coalesce(createuser.username, '') as createusername"

// The three counts of the report's records, in one pass over their live
// rows (trainrecord_b_hid_idx), kept as one lookup by record id that each
// line reads. Counted per line instead, the planner would read every row of
// the table for each line whenever most rows belong to a few records; joined
// to the lines instead, it could hash the lines and hand them back in
// another order, and this report has no order of its own but the lines' own.
constexpr FilteredList kGLRep{
    .operation = "GetGiveLessonsReport",
    .fields = kGLRepFields,
    .countSql = "select count(h.id) from trainrecord_h as h" TR_JOINS " where (h.dr = 0)",
    .dataSql = "select h.id as hid, " TR_REP_HEAD "h.description, h.traindate, h.classhour, h.isexamine, "
               "h.status, " TR_REP_CREATOR " from trainrecord_h as h" TR_JOINS " where (h.dr = 0)",
    .pageHead = "with page as (",
    .pageTail = "), n as (select jsonb_object_agg(hid, array[total, qualified, disqualified]) as counts "
                "from (select hid, count(*) as total, count(*) filter (where examineres = 1) as qualified, "
                "count(*) filter (where examineres = 0) as disqualified from trainrecord_b "
                "where hid = any(array(select hid from page)) and dr = 0 group by hid) as g) "
                "select page.*, coalesce((n.counts -> page.hid::text ->> 0)::bigint, 0) as studentnumber, "
                "coalesce((n.counts -> page.hid::text ->> 1)::bigint, 0) as qualifiednumber, "
                "coalesce((n.counts -> page.hid::text ->> 2)::bigint, 0) as disqualificationnumber "
                "from page cross join n",
    .scanStep = "glRep.Next() glRep.Scan",
};

// One line per live student row of a live record: the inner join drops rows whose header is gone.
// Count and data share the joins and the filter, so paging counts match.
constexpr FilteredList kRTRep{
    .operation = "GetReciveTrainingReport",
    .fields = kRTRepFields,
    .countSql = "select count(b.id) from trainrecord_b as b join trainrecord_h as h on h.id = b.hid"
                " left join sysuser as student on student.id = b.student_id" TR_JOINS
                " where (h.dr = 0 and b.dr = 0)",
    .dataSql = "select h.id as hid, b.id as bid, " TR_REP_HEAD "h.classhour as tcclasshour, h.isexamine, "
               "h.status as hstatus, h.description as hdescription, b.student_id as studentid, "
               "coalesce(student.usercode, '') as studentcode, coalesce(student.username, '') as studentname, "
               "b.opname as studentopname, b.deptname as studentdeptname, b.starttime as signstarttime, "
               "b.endtime as signendtime, b.classhour as bclasshour, b.description as bdescription, b.examineres, "
               "b.examinescore, b.status as bstatus, " TR_REP_CREATOR
               " from trainrecord_b as b join trainrecord_h as h on h.id = b.hid"
               " left join sysuser as student on student.id = b.student_id" TR_JOINS
               " where (h.dr = 0 and b.dr = 0)",
    // The give-lessons report's texts, under this report's name.
    .scanStep = "glRep.Next() glRep.Scan",
};

}  // namespace

std::pair<std::optional<std::vector<TrainRecord>>, pub::ResStatus> GetTRList(std::string_view querystring,
                                                                             std::string& err) {
    auto [list, st] = FilteredRows<TrainRecord>(kTRList, querystring, err);
    // On a failed query the list is returned as it came, without filling.
    if (st != pub::StatusOK) return {std::move(list), st};
    // Each record costs FillHead's reads (department, lecturer, course, stamps, files), so a page
    // makes several reads per record.
    auto [filled, fst] = FillEach(std::move(*list), err, [](TrainRecord& r, std::string& e) { return r.FillHead(e); });
    return {std::move(filled), fst};
}

std::pair<std::optional<std::vector<GiveLessonsReport>>, pub::ResStatus> GetGiveLessonsReport(
    std::string_view querystring, std::string& err) {
    // Rows are returned as the query writes them; the joined texts and the counts need no fill.
    return FilteredRows<GiveLessonsReport>(kGLRep, querystring, err);
}

std::pair<std::optional<std::vector<ReciveTrainingReport>>, pub::ResStatus> GetReciveTrainingReport(
    std::string_view querystring, std::string& err) {
    return FilteredRows<ReciveTrainingReport>(kRTRep, querystring, err);
}

// Each statement uses if not exists, so running this again leaves existing indexes alone; each
// statement is paired with its table name.
std::string EnsureTrainingIndexes() {
    static constexpr TableIndex kIndexes[] = {
        // The rows of a record (detail, bill read, report counts).
        {"trainrecord_b", "create index if not exists trainrecord_b_hid_idx on trainrecord_b (hid)"},
        // Attachments by owner: a record's header, a row, a course.
        {"trainrecord_file", "create index if not exists trainrecord_file_billhid_idx on trainrecord_file (billhid)"},
        {"trainrecord_file", "create index if not exists trainrecord_file_billbid_idx on trainrecord_file (billbid)"},
        {"traincourse_file", "create index if not exists traincourse_file_billhid_idx on traincourse_file (billhid)"},
        // The course use check.
        {"trainrecord_h", "create index if not exists trainrecord_h_tc_id_idx on trainrecord_h (tc_id)"},
    };
    return EnsureIndexes(kIndexes, "training index create failed");
}

// Attachments of one body row, selected by the row's id.
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetTRRFiles(int32_t rowId, std::string& err) {
    return VoucherFilesOf(FileTable::TrainRecord, FilesOf::Row, rowId, err, TRBill::texts.rowFiles);
}

// Header attachments of record hid, read with FilesOf::HeaderOnly; FillHead stores them in hfiles.
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetTRHFiles(int32_t hid, std::string& err) {
    return VoucherFilesOf(FileTable::TrainRecord, FilesOf::HeaderOnly, hid, err,
                          "GetTRHFiles db.query(attachsql) failed:");
}

}  // namespace pg

// The codec and row reader of the records of trainRecord.h.
template struct codec::Record<pg::TrainRecordRow>;
// Explicit instantiations: the codecs of the record and the two report lines here, then the row
// readers of the row, the record and both reports.
template struct codec::Record<pg::TrainRecord>;
template struct codec::Record<pg::GiveLessonsReport>;
template struct codec::Record<pg::ReciveTrainingReport>;
template struct pg::RowReader<pg::TrainRecordRow>;
template struct pg::RowReader<pg::TrainRecord>;
template struct pg::RowReader<pg::GiveLessonsReport>;
template struct pg::RowReader<pg::ReciveTrainingReport>;
