// Which connections of the database pool a lease may take: shared leases
// leave the kept ones to jobs of clients that run nothing else, a job's
// further lease waits only when every connection is out, and a pool without
// a limit keeps nothing.
#include <gtest/gtest.h>

#include "dao/pg/core/leaseAdmission.h"

namespace {

using pg::LeaseAdmission;
using pg::LeaseKind;
using pg::LeaseStep;

TEST(LeaseAdmission, KeepsAsManyAsTheReservedWorkersAndAtMostHalfThePool) {
    const struct {
        int64_t maxOpen, reservedWorkers, kept;
    } cases[] = {
        {50, 8, 8}, {20, 8, 8}, {16, 8, 8},  // room for every reserved worker
        {10, 8, 5}, {3, 8, 1},  {1, 8, 0},   // fewer than twice the reserve: half the pool
        {20, 0, 0},                          // no reserved worker, nothing kept
        {0, 8, 0},  {-1, 8, 0},              // no limit: nothing to keep
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeaseAdmission(c.maxOpen, c.reservedWorkers).Kept(), c.kept)
            << "max_open " << c.maxOpen << ", reserved workers " << c.reservedWorkers;
}

TEST(LeaseAdmission, SharedLeasesLeaveTheKeptConnections) {
    constexpr auto Shared = LeaseKind::Shared;
    constexpr auto Kept = LeaseKind::Kept;
    const struct {
        const char* what;
        int64_t maxOpen, reservedWorkers;
        LeaseKind kind;
        bool holdsAnother;
        int64_t sharedOut, open;
        bool idle;
        LeaseStep step;
    } cases[] = {
        // 20 connections, 8 kept: shared leases take 12.
        {"a shared lease below the shared part opens one", 20, 8, Shared, false, 11, 11, false, LeaseStep::Open},
        {"a shared lease below the shared part takes an idle one", 20, 8, Shared, false, 5, 20, true,
         LeaseStep::TakeIdle},
        {"a shared lease at the shared part waits, connections left", 20, 8, Shared, false, 12, 12, false,
         LeaseStep::Wait},
        {"a shared lease at the shared part waits, one idle", 20, 8, Shared, false, 12, 15, true, LeaseStep::Wait},
        {"a kept lease opens one beside the full shared part", 20, 8, Kept, false, 12, 12, false, LeaseStep::Open},
        {"a kept lease takes an idle one", 20, 8, Kept, false, 12, 20, true, LeaseStep::TakeIdle},
        {"a kept lease waits when every connection is out", 20, 8, Kept, false, 12, 20, false, LeaseStep::Wait},
        {"a job's further shared lease opens one past the shared part", 20, 8, Shared, true, 12, 12, false,
         LeaseStep::Open},
        {"a job's further shared lease takes an idle one past it", 20, 8, Shared, true, 14, 19, true,
         LeaseStep::TakeIdle},
        {"a job's further shared lease waits when every connection is out", 20, 8, Shared, true, 12, 20, false,
         LeaseStep::Wait},
        // Fewer connections than twice the reserve: half of them are kept.
        {"3 connections, one kept: the second shared lease waits", 3, 8, Shared, false, 2, 2, false,
         LeaseStep::Wait},
        {"3 connections, one kept: the first shared lease opens one", 3, 8, Shared, false, 1, 1, false,
         LeaseStep::Open},
        {"3 connections, one kept: a kept lease opens the last", 3, 8, Kept, false, 2, 2, false, LeaseStep::Open},
        {"1 connection, none kept: a shared lease opens it", 1, 8, Shared, false, 0, 0, false, LeaseStep::Open},
        {"1 connection, none kept: a kept lease waits for it", 1, 8, Kept, false, 1, 1, false, LeaseStep::Wait},
        // No reserved worker: the pool as a whole is shared.
        {"nothing kept: a shared lease opens the last connection", 20, 0, Shared, false, 19, 19, false,
         LeaseStep::Open},
        {"nothing kept: a shared lease waits when every connection is out", 20, 0, Shared, false, 20, 20, false,
         LeaseStep::Wait},
        // No limit: nothing waits.
        {"no limit: a shared lease opens one however many are out", 0, 8, Shared, false, 1000, 1000, false,
         LeaseStep::Open},
        {"no limit: an idle one is taken first", 0, 8, Shared, false, 1000, 1001, true, LeaseStep::TakeIdle},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeaseAdmission(c.maxOpen, c.reservedWorkers).Next(c.kind, c.holdsAnother, c.sharedOut, c.open, c.idle),
                  c.step)
            << c.what;
}

}  // namespace
