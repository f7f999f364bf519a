#pragma once
// The lock of a client address after repeated failed logins, stored as JSON
// under "ipblack:<address>".
#include <cstdint>

#include "pub/cachekeys.h"

namespace route {

// The record and its key live with the cache keys: the login's data layer
// writes the lock that the route layer checks.
using pub::IpLock;
using pub::IpLockKey;

// Whole minutes, as the lock reply counts them, from the end of a lock that
// started at startUnixMicro and lasts lockedMinutes to now: the ceiling of
// the real number of minutes, negative while at least one whole minute of
// the lock is left.
int32_t LockMinutesPast(int64_t startUnixMicro, int32_t lockedMinutes, int64_t nowUnixMicro);

}  // namespace route
