#pragma once
// The tables of a database as an earlier release (1.0.0 or 1.1.0) left it,
// for the upgrade tests: the current creation statements without the tables
// and columns that later releases added, and with the narrower description
// columns of 1.0.0. Menus and the system row are not part of this.
#include <string>
#include <vector>

#include "dao/pg/schema/tables.h"

namespace legacy {

// Width of the executive item, template and execute-doc row descriptions
// before 1.1.0 widened them to varchar(2048).
inline constexpr const char* kOldDescriptionType = "varchar(256)";

// The registry entries that existed in that release, in registry order, each
// with the creation statement as that release ran it. version is "1.0.0" or
// "1.1.0"; any other text throws std::invalid_argument.
std::vector<pg::Table> Tables(const std::string& version);

// The same statements as one script, each ended by ";\n".
std::string SchemaSQL(const std::string& version);

}  // namespace legacy
