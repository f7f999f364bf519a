#pragma once
// The table registry: every table of every subsystem, in creation order.
#include <string>
#include <vector>

namespace pg {

struct Table {
    std::string TableName;    // "department"
    std::string Description;  // caption, e.g. "部门表"
    std::string Version;      // schema version that added the table: "1.0.0", "1.1.0", "1.2.0"
    std::string CreateSQL;    // the 1.2.0 creation statement
};

// The 45 entries in registry order (positions 1..45).
const std::vector<Table>& Tables();

}  // namespace pg
