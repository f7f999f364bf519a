#pragma once
// Use checks guard the delete of a record that other records may name: an
// ordered list of count queries, each paired with the status that refuses
// the delete. The first query that counts anything answers; a failing query
// answers 90902.
//
// The batch delete of master records is built here once: every record's use
// check first, on the batch's own connection (committed data), then one
// transaction that walks the records in the posted order, answering a
// record's stored check result where it is not zero, else running its guarded
// update. A batch never holds two pooled connections at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pqxx {
class connection_base;
class transaction_base;
}

namespace pg {

// One row of a use check.
struct QvDocCheckUsed {
    std::string Description;  // names the reference; the failure log carries it
    std::string SqlStr;       // one count, $1 = the id of the record to be deleted
    pub::ResStatus UsedReturnCode = pub::StatusOK;
};

// A named use check: the log prefix of its owner ("User.CheckIsUsed ") and
// its rows in running order. `key` names its prepared statements.
struct UseCheck {
    std::string key;
    std::string prefix;
    std::vector<QvDocCheckUsed> rows;
};

// Runs the rows in order on `conn`, outside any transaction (committed rows
// only): 0 when nothing names the record, the first counting row's status,
// or 90902 with the error (logged as prefix + description + "failed").
pub::ResStatus RunUseCheck(pqxx::connection_base& conn, const UseCheck& check, int32_t id, std::string& err);
// The same inside a transaction, which sees its own writes as well.
pub::ResStatus RunUseCheck(pqxx::transaction_base& tx, const UseCheck& check, int32_t id, std::string& err);
// The same on a connection of the pool.
pub::ResStatus RunUseCheck(const UseCheck& check, int32_t id, std::string& err);

// The use check of users (69 rows).
const UseCheck& UserUseCheck();
pub::ResStatus CheckUserUsed(pqxx::connection_base& conn, int32_t id, std::string& err);
pub::ResStatus CheckUserUsed(int32_t id, std::string& err);

// ---- batch delete -----------------------------------------------------------

// One record of a batch: its id and the change stamp the client last read.
struct BatchItem {
    int32_t id = 0;
    codec::Timestamp ts;
    // Names the record in the texts of a plan that logs it (a user's code).
    std::string label;
};

// How one kind of record is deleted in a batch.
struct BatchDelete {
    // Runs the record's checks on the given connection (outside any
    // transaction); returns 0 or the refusing status, with an error on failure.
    std::function<pub::ResStatus(pqxx::connection_base& conn, int32_t id, std::string& err)> check;
    // Statement name and the soft delete: $1 the acting user, $2 the id,
    // $3 the posted stamp; guarded by id, dr = 0 and ts.
    std::string stmtName;
    std::string updateSql;
    // Status of a database failure (90902 for most owners).
    pub::ResStatus dbFailStatus = pub::StatusInternalError;
    // Log texts (error level with the field `error`, except otherEdit: info).
    std::string beginFailed;    // "DeleteDepts db.begin failed"
    std::string prepareFailed;  // "Department.DelDept Delete prepare failed"
    std::string execFailed;     // "DeleteDepts stmt.exec failed"
    std::string otherEdit;      // "DeleteDepts other edit" (empty: not logged)
    std::string commitFailed;   // "DeleteDepts commit failed"
    // Run for each deleted record after the commit (cache drops and the like).
    std::function<void(int32_t id)> afterCommit;
    // When set, run in the batch's transaction right after each record's
    // update (its posted attachments and the like): 0, or the status that
    // ends the batch and rolls it back.
    std::function<pub::ResStatus(pqxx::transaction_base& tx, size_t index, int32_t userId, std::string& err)>
        afterItem;
    // When set, the texts of a failed update and of a stale record are built
    // from the record in place of execFailed and otherEdit.
    std::function<std::string(const BatchItem&)> execFailedFor;
    std::function<std::string(const BatchItem&)> otherEditFor;
};

// Deletes every item or none, on one connection: 0, the first refusal in
// posted order (a check status or 10001), or dbFailStatus with the error.
pub::ResStatus DeleteBatch(pqxx::connection_base& conn, const BatchDelete& plan, const std::vector<BatchItem>& items,
                           int32_t userId, std::string& err);
// The same on a connection of the pool.
pub::ResStatus DeleteBatch(const BatchDelete& plan, const std::vector<BatchItem>& items, int32_t userId,
                           std::string& err);

}  // namespace pg
