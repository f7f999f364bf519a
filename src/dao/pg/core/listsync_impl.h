#pragma once
// The list sync algorithm (the record is in listsync.h): a kind names its
// table's two statements, its log texts and how a row's links are filled.
// Only data-layer .cpp files include this.
#include <string>
#include <vector>

#include "dao/pg/core/listsync.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "pub/code.h"

namespace pg {

// What a kind of record gives the algorithm.
struct SyncPlan {
    // $1 = queryts: "select ts from T where ts > $1 order by ts desc limit(1)",
    // over every row of the table.
    Stmt latest;
    // $1 = queryts: the kind's columns of the rows with ts above it, the
    // latest change first, deleted rows included. Each row must give the
    // record's createdate and dr.
    Stmt rows;
    const char* latestFailed;  // log texts of the three database steps
    const char* rowsFailed;
    const char* rowFailed;
};

// Fills rec from rec.queryts. `fill(T&, err)` fills a row's links and returns
// 0 or the status that ends the sync (the lists then hold what was filled).
// Returns 0, 90902 on a database failure, or the fill's status.
template <class T, class Fill>
pub::ResStatus RunListSync(ListSync<T>& rec, const SyncPlan& plan, Fill&& fill, std::string& err) {
    err.clear();
    rec.delitems.clear();
    rec.updateitems.clear();
    rec.newitems.clear();
    rec.resultnum = 0;

    std::vector<T> rows;
    {
        // The rows are read in full and the connection goes back to the pool
        // before any link is filled: a fill may need a connection of its own.
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        const char* step = plan.latestFailed;
        try {
            pqxx::nontransaction tx(*c);
            pqxx::result latest = Exec(tx, plan.latest, rec.queryts);
            if (latest.empty()) {
                rec.resultts = rec.queryts;
                return pub::StatusOK;
            }
            latest[0][0].to(rec.resultts);
            step = plan.rowsFailed;
            pqxx::result r = Exec(tx, plan.rows, rec.queryts);
            step = plan.rowFailed;
            rows = ReadRows<T>(r);
        } catch (const std::exception& e) {
            err = Fail(step, e);
            return pub::StatusInternalError;
        }
    }

    for (T& row : rows) {
        pub::ResStatus st = fill(row, err);
        if (st != pub::StatusOK || !err.empty()) return st == pub::StatusOK ? pub::StatusInternalError : st;
        // A creation time equal to queryts counts as before it.
        const bool existed = row.createdate.unixMicro <= rec.queryts.unixMicro;
        if (row.dr != 0) {
            if (!existed) continue;  // created and deleted since the last sync
            rec.delitems.push_back(std::move(row));
        } else if (existed) {
            rec.updateitems.push_back(std::move(row));
        } else {
            rec.newitems.push_back(std::move(row));
        }
        ++rec.resultnum;
    }
    return pub::StatusOK;
}

}  // namespace pg
