#pragma once
// The archive records that site documents (execute docs, disposal docs) name,
// written straight into the test database.
#include <cstdint>
#include <functional>
#include <pqxx/pqxx>
#include <string>

#include "harness.h"
#include "pub/code.h"

namespace fixture {

struct SiteLinks {
    int32_t dept = 0;  // department "site"
    int32_t si = 0;    // scene item SI1 "pump"
    int32_t eit = 0;   // template T1 "round" (rows may be added)
    int32_t eid = 0;   // executive item I1 "pressure"
    int32_t rl = 0;    // the first seeded risk level
};

SiteLinks InsertSiteLinks(const harness::Service& svc);

// What a suite of site documents signs in with and names.
struct SiteSuite {
    harness::Client admin;
    harness::Client other;  // a second user, signed in
    int32_t otherId = 0;
    SiteLinks links;
};

// Starts `svc` on a database named from `dbPrefix` with two pooled
// connections (every chained write holds one at a time), signs in the admin
// and a second user `otherCode` (password "Other#1234"), and stores the
// site links. "" or the start's error (also when a sign-in failed).
std::string StartSiteSuite(harness::Service& svc, const std::string& dbPrefix, const std::string& otherCode,
                           SiteSuite& out);

// Runs a bill's row step as a caller would: on a transaction of a connection
// of its own to the service's database, committed when the step answers 0.
// Returns the step's status; `err` gets its error text.
pub::ResStatus RunRowStep(const harness::Service& svc,
                          const std::function<pub::ResStatus(pqxx::work&, std::string&)>& step, std::string& err);

}  // namespace fixture
