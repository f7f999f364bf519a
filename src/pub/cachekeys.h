#pragma once
// Raw cache keys that more than one layer writes or reads: the session of a
// user per client type and the lock of a client address after failed logins.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"

namespace pub {

// The cache key of a user's session for a client type: "tavrelweb:10000".
std::string SessionKey(std::string_view clientType, int32_t userID);

// The lock of a client address, stored as JSON under IpLockKey(clientip).
struct IpLock {
    std::string clientip;
    codec::Timestamp starttime;
};
BOOST_DESCRIBE_STRUCT(IpLock, (), (clientip, starttime))

// "ipblack:<address>".
std::string IpLockKey(const std::string& clientIP);

}  // namespace pub

// The codec of these records, compiled once in cachekeys.cpp.
extern template struct codec::Record<pub::IpLock>;
