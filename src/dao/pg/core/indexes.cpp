/*
 * Creates a subsystem's missing indexes at start, in the given order, skipping any index whose
 * table is absent.
 */
#include "dao/pg/core/indexes.h"

#include "dao/pg/core/pool.h"

namespace pg {

std::string EnsureIndexes(std::span<const TableIndex> indexes, const char* failMsg) {
    return Run<pqxx::nontransaction>(
        [indexes](pqxx::transaction_base& tx, std::string&) {
            // to_regclass yields null for a missing table instead of raising an error, so an
            // absent table is skipped without failing the run.
            for (const auto& ix : indexes)
                if (Exec(tx, "index.tableexists", "select to_regclass($1) is not null", ix.table)[0][0].as<bool>())
                    tx.exec(ix.sql);
        },
        failMsg);
}

}  // namespace pg
