#pragma once
// Work orders: site checks assigned to executors. A numbered bill ("WO") whose
// rows each name a scene item, an executor, an executive template and a time
// window. Header and rows share the states 0 free, 1 confirmed, 2 executing,
// 3 completed: 0 and 1 are the bill's own (add, confirm, cancel); 2 and 3
// are reached only through the row steps below, which the execute docs made
// from the rows drive.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/org/department.h"
#include "dao/pg/archives/exectiveTemplate.h"
#include "dao/pg/core/person.h"
#include "dao/pg/archives/sceneItem.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pqxx {
class transaction_base;
}

namespace pg {

struct WorkOrderRow {
    int32_t id = 0;
    int32_t hid = 0;
    int32_t rownumber = 0;  // rows are ordered by it
    SceneItem sceneitem;    // only its id is stored
    Person execperson;      // only its id is stored
    std::string description;
    ExectiveTemplate eit;   // only its id is stored
    std::string starttime;  // YYYYMMDDHHMM
    std::string endtime;
    int16_t status = 0;
    int32_t evid = 0;       // the execute doc made from the row; 0 while none
    std::string evnumber;   // its bill number
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;
    // The header's values, filled by the refer list only.
    std::string billnumber;
    std::string billdate;
    SimpDept department;
    std::string hdescription;
    std::string workdate;

    // ---- row steps ----------------------------------------------------------
    // Run by the execute-doc writes on their own transaction, as the last
    // statements before their commit, so that one rollback undoes both sides.
    // Each first locks the work-order header, so the steps on rows of one
    // header run one at a time and each sees the others' rows as committed.
    // The caller fills id and hid (and, for Execute, ts, evid, evnumber)
    // and passes its transaction:
    //
    //   pg::BillStep step = [&](pqxx::transaction_base& tx, std::string& e) {
    //       pg::WorkOrderRow w;
    //       w.id = doc.sourcebid;
    //       w.hid = doc.sourcehid;
    //       w.ts = doc.sourcerowts;
    //       w.evid = doc.id;
    //       w.evnumber = doc.billnumber;
    //       return w.Execute(tx, e);
    //   };
    //
    // Each answers 0; 11300 when the row or the header did not match its guard
    // (a stale ts, another state, a foreign row); 90902 on a database error
    // (logged, with `err`). On a non-zero answer the caller rolls back.

    // Row 1 -> 2 under the posted ts, with evid and evnumber; header 1 -> 2.
    pub::ResStatus Execute(pqxx::transaction_base& tx, std::string& err);
    // Row 2 -> 1, evid 0 and evnumber ""; header 2 -> 1 when no other live
    // row is at 2 or 3.
    pub::ResStatus CancelExecute(pqxx::transaction_base& tx, std::string& err);
    // Row 2 -> 3; header 2 -> 3 when no other live row is below 3.
    pub::ResStatus Complete(pqxx::transaction_base& tx, std::string& err);
    // Row 3 -> 2; header 3 -> 2.
    pub::ResStatus CancelComplete(pqxx::transaction_base& tx, std::string& err);
};
BOOST_DESCRIBE_STRUCT(WorkOrderRow, (),
                      (id, hid, rownumber, sceneitem, execperson, description, eit, starttime, endtime, status, evid,
                       evnumber, createdate, createuser, confirmdate, confirmuser, modifydate, modifyuser, ts, dr,
                       billnumber, billdate, department, hdescription, workdate))

struct WorkOrder {
    int32_t id = 0;
    std::string billnumber;  // "WO", the bill date, a counter; set once at add
    std::string billdate;    // YYYYMMDD
    SimpDept department;     // only its id is stored
    std::string description;
    int16_t status = 0;
    std::string workdate;    // YYYYMMDD
    std::optional<std::vector<WorkOrderRow>> body;  // null in list entries
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Draws a "WO" number and stores the bill free (creator = createuser.id);
    // sets id and billnumber: 0, 90906, a linked record's status, 90902.
    pub::ResStatus Add(std::string& err);
    // By its creator while free: the header and the posted rows (id 0 added,
    // others updated under their ts, dr 1 removes): 0, 90906, 90908, 90907,
    // a linked record's status, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // The stored state decides: 0, 10002, 90907, 90908, 10001, 90902.
    pub::ResStatus Delete(int32_t userId, std::string& err);
    // Header and live rows to confirmed, by anyone: 0, 10002, 90907, 10001, 90902.
    pub::ResStatus Confirm(int32_t userId, std::string& err);
    // Back to free by the stored confirmer, while no row has an execute doc:
    // 0, 10002, 90909, 90910, 10001, 90902.
    pub::ResStatus CancelConfirm(int32_t userId, std::string& err);
    // 10002 when the header is not live; else the header's links filled and
    // the stored live rows appended to body in row-number order.
    pub::ResStatus GetDetailByHID(std::string& err);
    // Department, creator, modifier and confirmer, each when its id is above 0.
    pub::ResStatus FillHead(std::string& err);
};
BOOST_DESCRIBE_STRUCT(WorkOrder, (),
                      (id, billnumber, billdate, department, description, status, workdate, body, createdate,
                       createuser, confirmdate, confirmuser, modifydate, modifyuser, ts, dr))

// Deletes every bill of the list in one transaction, or none; each is read,
// tested and written on the batch's own connection: 0 (also for an empty
// list), 10002, 90907, 90908, 10001, 90902.
pub::ResStatus DeleteWOs(const std::vector<WorkOrder>& list, int32_t userId, std::string& err);

// The live headers under the client's condition, the latest change first,
// without rows, each with its links: 0, 90903 (condition refused), 90904,
// 90905, 90902, or a fill's status with the headers before it.
std::pair<std::optional<std::vector<WorkOrder>>, pub::ResStatus> GetWOList(std::string_view querystring,
                                                                           std::string& err);
// The live confirmed rows of live headers under the client's condition, each
// with its links, its template's header and its header's values.
std::pair<std::optional<std::vector<WorkOrderRow>>, pub::ResStatus> GetWORefer(std::string_view querystring,
                                                                               std::string& err);
// GetWORefer restricted to the rows whose executor is `userId`, with no
// other condition.
std::pair<std::optional<std::vector<WorkOrderRow>>, pub::ResStatus> GetUserWORefs(int32_t userId, std::string& err);

}  // namespace pg

// The codec and row reader of these records, compiled once in workOrder.cpp.
extern template struct codec::Record<pg::WorkOrderRow>;
extern template struct codec::Record<pg::WorkOrder>;
extern template struct pg::RowReader<pg::WorkOrderRow>;
extern template struct pg::RowReader<pg::WorkOrder>;
