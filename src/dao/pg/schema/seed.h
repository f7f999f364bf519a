#pragma once
// First-start seeding: the rows a new database needs before anybody can use
// the system. Each table of the registry has one seeder.
#include <pqxx/pqxx>
#include <string>
#include <string_view>

namespace pg {

// The rows of a table's seeder run inside the caller's transaction `w`:
// the presence test, then the rows when they are missing. A failure throws;
// `failMsg` then names the failing step, for the caller to log. The upgrade
// steps seed the tables they create this way, inside their own transaction.
using SeedRows = void (*)(pqxx::work& w, std::string& failMsg);

// The rows of a registry table's seeder (one that writes nothing for tables
// without seed rows); null for sysinfo, whose seeder replaces the system row
// and is never part of another transaction.
SeedRows SeedRowsFor(std::string_view tableName);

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
