#pragma once
// Indexes a subsystem creates at start when they are missing.
#include <span>
#include <string>

namespace pg {

struct TableIndex {
    const char* table;  // the index is made only when this table exists
    const char* sql;    // "create index if not exists ..."
};

// Creates the indexes in order, each only when its table exists (a table
// dropped by hand from a finished database stays missing). "" or the error,
// logged once with `failMsg`.
std::string EnsureIndexes(std::span<const TableIndex> indexes, const char* failMsg);

}  // namespace pg
