#pragma once
// The archive records that site documents (execute docs, disposal docs) name,
// written straight into the test database.
#include <cstdint>

#include "harness.h"

namespace fixture {

struct SiteLinks {
    int32_t dept = 0;  // department "site"
    int32_t si = 0;    // scene item SI1 "pump"
    int32_t eit = 0;   // template T1 "round" (rows may be added)
    int32_t eid = 0;   // executive item I1 "pressure"
    int32_t rl = 0;    // the first seeded risk level
};

SiteLinks InsertSiteLinks(const harness::Service& svc);

}  // namespace fixture
