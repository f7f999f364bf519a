#pragma once
// First-start seeding: the rows a new database needs before anybody can use
// the system. Each table of the registry has one seeder.
#include <string>
#include <string_view>

namespace pg {

// A seeder writes its table's rows, or nothing when they are present; both
// give isFinish true and "". A failure is logged by the seeder and returned.
using Seeder = std::string (*)(bool& isFinish);

// The seeder of a registry table; tables without seed rows get one that
// writes nothing.
Seeder SeederFor(std::string_view tableName);

// The stored form of the preset administrator's initial password
// (admin_password). Computed from the setting when the administrator's seeder
// first needs it, unless set before.
extern std::string DefaultPassword;

}  // namespace pg
