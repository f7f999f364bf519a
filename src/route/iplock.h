#pragma once
// The lock of a client address after repeated failed logins, stored as JSON
// under "ipblack:<address>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "pkg/codec/timestamp.h"

namespace route {

struct IpLock {
    std::string clientip;
    codec::Timestamp starttime;
};
BOOST_DESCRIBE_STRUCT(IpLock, (), (clientip, starttime))

// The raw cache key of a client address's lock.
std::string IpLockKey(const std::string& clientIP);

// Whole minutes, as the lock reply counts them, from the end of a lock that
// started at startUnixMicro and lasts lockedMinutes to now: the ceiling of
// the real number of minutes, negative while at least one whole minute of
// the lock is left.
int32_t LockMinutesPast(int64_t startUnixMicro, int32_t lockedMinutes, int64_t nowUnixMicro);

}  // namespace route
