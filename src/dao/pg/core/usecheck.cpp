/*
 * Runs reference checks and batch soft deletes for archive records. A UseCheck is a list of
 * counting queries, each prepared under its own name and run with the record's id; the first query
 * that counts a row decides the status. RunUseCheck runs them on a bare connection or inside a
 * caller's transaction. DeleteBatch checks the items first, then updates them one by one in a
 * single transaction that commits only when every step succeeds. The overloads without a
 * connection take one from the pool for the call.
 */
#include "dao/pg/core/usecheck.h"

#include <pqxx/pqxx>

#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "logger/logger.h"

namespace pg {

namespace {

// Statement name of a check row: prepared once per connection, on first use.
std::string RowStmtName(const UseCheck& check, size_t i) { return "usecheck." + check.key + "." + std::to_string(i + 1); }

void Prepare(pqxx::connection_base& conn, const std::string& name, const std::string& sql) {
    // Registering the same definition again is a no-op; the server-side
    // PREPARE happens on the first execution only.
    conn.prepare(name, sql);
}

}  // namespace

namespace {

// Runs the rows in order, each count through count(name, sql).
template <class Count>
pub::ResStatus RunRows(const UseCheck& check, std::string& err, Count&& count) {
    // Row order sets precedence: the first row whose count is above 0 returns its UsedReturnCode
    // and later rows are not run; a failed query is logged and returns StatusInternalError with
    // err set.
    err.clear();
    for (size_t i = 0; i < check.rows.size(); ++i) {
        const QvDocCheckUsed& row = check.rows[i];
        int64_t n = 0;
        try {
            n = count(RowStmtName(check, i), row.SqlStr);
        } catch (const std::exception& e) {
            err = e.what();
            logger::Error(check.prefix + row.Description + "failed", {logger::Err(err)});
            return pub::StatusInternalError;
        }
        if (n > 0) return row.UsedReturnCode;
    }
    return pub::StatusOK;
}

}  // namespace

pub::ResStatus RunUseCheck(pqxx::connection_base& conn, const UseCheck& check, int32_t id, std::string& err) {
    return RunRows(check, err, [&](const std::string& name, const std::string& sql) {
        Prepare(conn, name, sql);
        // Each row runs in its own nontransaction, closed when the lambda returns, so a count sees
        // what is committed at its own statement.
        pqxx::nontransaction tx(conn);
        return tx.exec_prepared1(name, id)[0].as<int64_t>();
    });
}

pub::ResStatus RunUseCheck(pqxx::transaction_base& tx, const UseCheck& check, int32_t id, std::string& err) {
    return RunRows(check, err, [&](const std::string& name, const std::string& sql) {
        // Runs within the caller's transaction, so the counts also see that transaction's
        // uncommitted writes.
        Prepare(tx.conn(), name, sql);
        return tx.exec_prepared1(name, id)[0].as<int64_t>();
    });
}

pub::ResStatus DeleteBatch(pqxx::connection_base& conn, const BatchDelete& plan, const std::vector<BatchItem>& items,
                           int32_t userId, std::string& err) {
    err.clear();
    // Checks first, on committed data. The walk below stops at the first
    // refusal, so the checks may stop at the first record that is refused.
    std::vector<pub::ResStatus> checked(items.size(), pub::StatusOK);
    std::vector<std::string> checkErr(items.size());
    if (plan.check) {
        for (size_t i = 0; i < items.size(); ++i) {
            checked[i] = plan.check(conn, items[i].id, checkErr[i]);
            // A check that answers OK but sets err counts as failed. After the first refusal the
            // later items stay OK unchecked, which holds because the walk returns at the refused
            // item: with A, B and C where B is refused, A is updated, then B's status comes back
            // and A's update rolls back.
            if (checked[i] != pub::StatusOK || !checkErr[i].empty()) {
                if (checked[i] == pub::StatusOK) checked[i] = pub::StatusInternalError;
                break;
            }
        }
    }

    // Held by pointer so that a failure to begin is caught apart from the later steps.
    std::unique_ptr<pqxx::work> tx;
    try {
        tx = std::make_unique<pqxx::work>(conn);
    } catch (const std::exception& e) {
        err = e.what();
        logger::Error(plan.beginFailed, {logger::Err(err)});
        return plan.dbFailStatus;
    }
    try {
        Prepare(conn, plan.stmtName, plan.updateSql);
    } catch (const std::exception& e) {
        err = e.what();
        logger::Error(plan.prepareFailed, {logger::Err(err)});
        return plan.dbFailStatus;  // the work rolls back as it leaves scope
    }

    for (size_t i = 0; i < items.size(); ++i) {
        if (checked[i] != pub::StatusOK) {
            err = checkErr[i];
            return checked[i];
        }
        pqxx::result r;
        try {
            r = tx->exec_prepared(plan.stmtName, userId, items[i].id, items[i].ts);
        } catch (const std::exception& e) {
            err = e.what();
            logger::Error(plan.execFailedFor ? plan.execFailedFor(items[i]) : plan.execFailed, {logger::Err(err)});
            return plan.dbFailStatus;
        }
        // Zero affected rows answers StatusOtherEdit; like every early return here, leaving
        // without commit rolls back the items already updated.
        if (r.affected_rows() == 0) {
            if (plan.otherEditFor) logger::Info(plan.otherEditFor(items[i]));
            else if (!plan.otherEdit.empty()) logger::Info(plan.otherEdit);
            return pub::StatusOtherEdit;
        }
        if (plan.afterItem) {
            // A hook that returns OK but sets err is turned into plan.dbFailStatus.
            if (pub::ResStatus st = plan.afterItem(*tx, i, userId, err); st != pub::StatusOK || !err.empty())
                return st == pub::StatusOK ? plan.dbFailStatus : st;
        }
    }

    try {
        tx->commit();
    } catch (const std::exception& e) {
        err = e.what();
        logger::Error(plan.commitFailed.empty() ? plan.execFailed : plan.commitFailed, {logger::Err(err)});
        return plan.dbFailStatus;
    }
    // Runs only after a successful commit, once per item in list order.
    if (plan.afterCommit)
        for (const auto& item : items) plan.afterCommit(item.id);
    return pub::StatusOK;
}

pub::ResStatus RunUseCheck(const UseCheck& check, int32_t id, std::string& err) {
    Lease c = Acquire(err);
    // A failed lease maps to StatusInternalError here but to plan.dbFailStatus in the DeleteBatch
    // overload below.
    if (!c) return pub::StatusInternalError;
    return RunUseCheck(*c, check, id, err);
}

pub::ResStatus DeleteBatch(const BatchDelete& plan, const std::vector<BatchItem>& items, int32_t userId,
                           std::string& err) {
    Lease c = Acquire(err);
    if (!c) return plan.dbFailStatus;
    return DeleteBatch(*c, plan, items, userId, err);
}

}  // namespace pg
