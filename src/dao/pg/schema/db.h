#pragma once
// Opening the database at start-up: the pool, the first-start creation step
// (tables in registry order, their seeders, the finished system row), the
// key pair, the system information and the schema upgrade.
#include <cstdint>
#include <string>

namespace setting { struct PqConfig; }

namespace pg {

// Opens the pool, pings the server, sets the pool limits, runs the creation
// step when the system row is missing or unfinished, then the key-pair step,
// the system information and the upgrade step. "" on success, else the error
// (already logged). The pool keeps as many connections as `reservedWorkers`
// (at most half of them) for requests of clients that run nothing else, for
// whom as many handler workers are kept.
std::string Init(const setting::PqConfig& cfg, int64_t reservedWorkers = 0);

// Closes the pool: no new statement starts, running ones are waited for,
// every connection is closed.
void Close();

// isFinish is true only when sysinfo exists, holds exactly one row and that
// row is marked finished.
std::string CheckDbInit(bool& isFinish);

// The creation step: missing tables in registry order, every seeder, then the
// system row marked finished.
std::string CreateTable(bool& isFinish);

// Loads the server's RSA key pair stored in the system row into the key
// holder. "" or the error (already logged).
std::string InitRsa();

}  // namespace pg
