#pragma once
// Bills: documents with a header, rows, attachments and (most of them) a
// number drawn per kind and bill date. They share one life cycle: stored
// free (status 0) whatever the client sends; edited and deleted only while
// free and only by their creator; confirmed by anyone; the confirmation
// cancelled only by the confirmer. Every test reads the values stored in the
// header, never the posted ones; every update of a header, row or attachment
// is guarded by the change stamp `ts` the client read (a row's as the bill
// read loaded it on delete and confirm) and renews it.
//
// A bill states only what is its own, in a declaration struct in its .cpp
// file; bill_impl.h (included by those .cpp files alone) holds the
// operations. The vocabulary of a declaration:
//
//   struct TRBill {
//       using Record = TrainRecord;        // id, billnumber, billdate, status, ts, body (optional list)
//       using Row = TrainRecordRow;        // id, hid, status, ts, dr
//       static constexpr const char* numberType = "TR";  // omit for a bill without number
//       // state, live, delete, confirm, cancel of the header and of the rows,
//       // and the live rows in row order (ROW_COLUMNS name the row's members).
//       static constexpr BillSql sql = QV_BILL_SQL("tr", "trainrecord_h", "trainrecord_b", ROW_COLUMNS);
//       // $1 the number (numbered bills), HeadValues(r) as $2.., then createuserid.
//       static constexpr Stmt add{"tr.add", "insert into trainrecord_h(billnumber, ..., status, createuserid) "
//                                           "values($1, ..., 0, $13) returning id"};
//       // HeadValues(r) as $1.., then modifyuserid, id, ts; guarded by dr = 0 and status = 0.
//       static constexpr Stmt edit{"tr.edit", "update trainrecord_h set ... where id=$12 and ts=$13 and dr=0 and status=0"};
//       static auto HeadValues(const Record& r) { return std::make_tuple(r.billdate, r.department.id, ...); }
//       // $1 the header id, RowValues(w) as $2.., then createuserid.
//       static constexpr Stmt rowAdd{...};
//       // RowValues(w) as $1.., then dr, modifyuserid, id, hid, ts; guarded by dr = 0 and status = 0.
//       static constexpr Stmt rowEdit{...};
//       static auto RowValues(const Row& w) { return std::make_tuple(w.rownumber, w.student.id, ...); }
//       static constexpr BillTexts texts{...};
//   };
//
// A bill without rows (a disposal doc) names no Row, no row statements and
// no row texts; its sql is QV_BILL_HEAD_SQL(KEY, HEAD). Its add and edit need
// no rows, its bill read is the stored state alone (a bill that is not live
// answers 10001, as its guarded update would), and its own attachments are
// its HeadFiles.
//
// Optional members, used when present:
//   static constexpr FileTable files = FileTable::TrainRecord;   the attachment table, with
//   static std::vector<VoucherFile>& HeadFiles(Record&)          the header's attachments
//   static std::vector<VoucherFile>& RowFiles(Row&)              a row's attachments
//   static pub::ResStatus CheckLinks(pqxx::transaction_base&, const Record&, std::string& err)
//                                   linked ids of an add or edit, first in its transaction
//                                   (CheckLink with the links of bill_impl.h); a declaration
//                                   whose check differs between the two takes a Write after
//                                   the record
//   static pub::ResStatus FillHead(Record&, std::string& err)
//                                   the header's links, filled by the detail read (and so by
//                                   the bill read) after the live test, before the rows
//   static pub::ResStatus FillRowLinks(Row&, PersonMemo&, std::string& err)
//                                   the row's own links, filled by the detail read before
//                                   its creator, confirmer and modifier (which every row
//                                   fills alike)
//   static constexpr pub::ResStatus cancelRowsAbove1 = ...;       a cancel of a bill with a row
//                                   past confirmed (status above 1) answers this, before writing
//   static auto EditValues(const Record&)                         the header values of an edit
//                                   that writes fewer columns than the add (else HeadValues)
//   static auto RowEditValues(const Row&)                         the same for a stored row's
//                                   update (else RowValues)
//   static constexpr bool detailReplacesBody = true;              the detail read answers the
//                                   stored rows alone, an empty list when there are none
//
// Then the record's methods are one-line forwarders:
//   pub::ResStatus TrainRecord::Add(std::string& err) { return bill::Add<TRBill>(*this, err); }
//
// A bill that moves a row of the bill before it in a chain (an execute doc
// and its work-order row) passes a BillStep to Add, Delete, Confirm or
// CancelConfirm: the step runs on the bill's own transaction, as its last
// statements before the commit, so one rollback undoes both. In Add the step
// already sees the new id and billnumber on the record.
//
// Delete, confirm and cancel take the source row from the stored header
// (StoredSourceStep of bill_impl.h). The moves of the rows a chain drives
// are RowSteps, run by RunRowStep (bill_impl.h).
//
// A bill with a batch delete (DeleteBatch) names its texts batchBegin,
// batchHeader, batchRow and batchCommit.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dao/pg/core/stmt.h"
#include "pub/code.h"

namespace pqxx {
class transaction_base;
}

namespace pg {

// The values a bill's rules test: those stored in its live header.
struct BillState {
    int16_t status = 0;  // 0 free, 1 confirmed
    int32_t creator = 0;
    int32_t confirmer = 0;
};

enum class BillAction { Edit, Delete, Confirm, CancelConfirm };

// The rule table of every bill, for `user` acting on a bill in `state`:
//   Edit           creator other than user: 90908
//   Delete         not free: 90907; creator other than user: 90908
//   Confirm        not free: 90907
//   CancelConfirm  not confirmed: 90909; confirmer other than user: 90910
// else 0. An add or edit without rows answers 90906 before anything else.
pub::ResStatus BillRule(BillAction action, const BillState& state, int32_t user);

// A step of a chain: further writes on the caller's transaction, 0 or the
// status that rolls the whole operation back (with `err` when it failed).
using BillStep = std::function<pub::ResStatus(pqxx::transaction_base& tx, std::string& err)>;

// The writes of one bill operation on its transaction. `step` names the
// statement about to run: a database error is logged under it once and
// answers 90902. A non-zero status rolls the transaction back.
using BillWrites = std::function<pub::ResStatus(pqxx::transaction_base& tx, const char*& step, std::string& err)>;

// A step of a chain on one row of a bill: the row's guarded move (11300,
// logged at info level as "<name> row OtherEdit", when it matches nothing)
// and, for a bill whose header follows its rows (a work order), the header's.
// Failures answer 90902, logged as "<name> <step> failed".
struct RowStep {
    const char* name;     // "WorkOrderRow.Execute"
    Stmt row;             // the row's guarded move, with the values the caller gives
    const char* rowText;  // its step in the failure text
    // A header that follows its rows: `lock` ($1 hid) first; after the row's
    // move `test` ($1 hid, and $2 the row id when countsRows) reads one
    // number, and when that is moveWhen `head` ($1 hid) moves the header
    // under its own guard. No head: the row's move alone.
    Stmt lock{};
    Stmt test{};
    bool countsRows = false;
    const char* testText = nullptr;
    int64_t moveWhen = 0;
    Stmt head{};
};

// Runs `writes` in one transaction on a pooled connection and commits; a
// failed begin or commit is logged under its text and answers 90902.
pub::ResStatus WriteBill(const char* beginText, const char* commitText, const BillWrites& writes, std::string& err);

// WriteBill for a new numbered bill: draws the number of (type, date) into
// `number` first (its failure answers its status, nothing written) and gives
// it back on every failure after the draw, a failed commit included.
pub::ResStatus WriteNumberedBill(std::string_view type, std::string_view date, std::string& number,
                                 const char* beginText, const char* commitText, const BillWrites& writes,
                                 std::string& err);

// The statements every bill with rows runs the same way.
struct BillSql {
    Stmt state;         // $1 id: status, createuserid, confirmuserid of the live header
    Stmt live;          // $1 id: count of the live header
    Stmt remove;        // $1 user, $2 id, $3 ts: dr = 1
    Stmt confirm;       // $1 user, $2 id, $3 ts: free to confirmed
    Stmt unconfirm;     // $1 id, $2 ts: confirmed to free, confirmer 0 (the confirm time stays)
    // Bills with rows only.
    Stmt rows{};          // $1 hid: the live rows, in row-number order
    Stmt rowRemove{};     // $1 user, $2 row id, $3 ts
    Stmt rowConfirm{};    // $1 user, $2 row id, $3 ts
    Stmt rowUnconfirm{};  // $1 row id, $2 ts
    Stmt rowsOwned{};     // $1 hid, $2 int[] row ids: how many of them are rows of this bill, live or not
};

#define QV_BILL_STAMP_SET "modifyuserid=$1, modify_time=current_timestamp, ts=current_timestamp"
#define QV_BILL_HEAD_STMTS(KEY, HEAD)                                                                             \
    {KEY ".state", "select status, createuserid as creator, confirmuserid as confirmer from " HEAD               \
                   " where id=$1 and dr=0"},                                                                      \
        {KEY ".live", "select count(id) from " HEAD " where id=$1 and dr=0"},                                   \
        {KEY ".remove", "update " HEAD " set dr=1, " QV_BILL_STAMP_SET " where id=$2 and dr=0 and ts=$3"},      \
        {KEY ".confirm", "update " HEAD " set status=1, confirm_time=current_timestamp, confirmuserid=$1, "       \
                         "ts=current_timestamp where id=$2 and dr=0 and status=0 and ts=$3"},                    \
        {KEY ".unconfirm", "update " HEAD " set status=0, confirmuserid=0, ts=current_timestamp "                \
                           "where id=$1 and dr=0 and status=1 and ts=$2"}
// A bill without rows (a disposal doc) has the header's statements alone.
#define QV_BILL_HEAD_SQL(KEY, HEAD) \
    ::pg::BillSql { QV_BILL_HEAD_STMTS(KEY, HEAD) }
#define QV_BILL_SQL(KEY, HEAD, BODY, ROW_COLUMNS)                                                                   \
    ::pg::BillSql {                                                                                               \
        QV_BILL_HEAD_STMTS(KEY, HEAD),                                                                            \
            {KEY ".rows", "select " ROW_COLUMNS " from " BODY " where hid=$1 and dr=0 order by rownumber, id"},  \
            {KEY ".rowremove", "update " BODY " set dr=1, " QV_BILL_STAMP_SET " where id=$2 and dr=0 and ts=$3"}, \
            {KEY ".rowconfirm", "update " BODY " set status=1, confirm_time=current_timestamp, confirmuserid=$1, " \
                                "ts=current_timestamp where id=$2 and dr=0 and status=0 and ts=$3"},             \
            {KEY ".rowunconfirm", "update " BODY " set status=0, confirmuserid=0, ts=current_timestamp "         \
                                  "where id=$1 and dr=0 and status=1 and ts=$2"},                                \
            {KEY ".rowsowned", "select count(id) from " BODY " where hid=$1 and id = any($2::int[])"},           \
    }

// The columns every bill row ends with, as the record names them.
#define QV_BILL_STAMPS                                                                                      \
    "create_time as createdate, createuserid as \"createuser.id\", confirm_time as confirmdate, "           \
    "confirmuserid as \"confirmuser.id\", modify_time as modifydate, modifyuserid as \"modifyuser.id\", ts, dr"

// The log texts of a bill, one per step that can fail (error level, with the
// field `error`).
// A bill without rows leaves the row texts out.
struct BillTexts {
    const char* addBegin = nullptr;
    const char* addHeader = nullptr;
    const char* addHeadFile = nullptr;
    const char* addRow = nullptr;
    const char* addRowFile = nullptr;
    const char* addCommit = nullptr;
    const char* editState = nullptr;  // the creator test's read
    const char* editBegin = nullptr;
    const char* editHeader = nullptr;
    const char* editHeadFileUpdate = nullptr;
    const char* editHeadFileInsert = nullptr;
    const char* editRowInsert = nullptr;
    const char* editNewRowFile = nullptr;  // an attachment of a row the edit inserts
    const char* editRowUpdate = nullptr;
    const char* editRowFileInsert = nullptr;
    const char* editRowFileUpdate = nullptr;
    const char* editCommit = nullptr;
    const char* billState = nullptr;  // the bill read's stored values
    const char* deleteBegin = nullptr;
    const char* deleteHeader = nullptr;
    const char* deleteHeadFile = nullptr;
    const char* deleteRow = nullptr;
    const char* deleteRowFile = nullptr;
    const char* deleteCommit = nullptr;
    const char* confirmBegin = nullptr;
    const char* confirmHeader = nullptr;
    const char* confirmRow = nullptr;
    const char* confirmCommit = nullptr;
    const char* cancelBegin = nullptr;
    const char* cancelHeader = nullptr;
    const char* cancelRow = nullptr;
    const char* cancelCommit = nullptr;
    const char* detailCount = nullptr;
    const char* bodyQuery = nullptr;
    const char* bodyRow = nullptr;
    const char* rowFiles = nullptr;
    const char* links = nullptr;  // the linked-id counts
    // A batch delete (bills that have one): its begin, each header, each row
    // and its commit; its reads log as billState and bodyQuery.
    const char* batchBegin = nullptr;
    const char* batchHeader = nullptr;
    const char* batchRow = nullptr;
    const char* batchCommit = nullptr;
};

}  // namespace pg
