#include "pub/cachekeys.h"

#include "pkg/codec/codec.h"
#include "pub/doctype.h"

namespace pub {

std::string SessionKey(std::string_view clientType, int32_t userID) {
    std::string key(clientType);
    key += ':';
    key += std::to_string(userID);
    return key;
}

std::string IpLockKey(const std::string& clientIP) { return DocIPBlack + ":" + clientIP; }

}  // namespace pub

// The codec of the records of cachekeys.h.
template struct codec::Record<pub::IpLock>;
