// Kept in its own file so that the check itself can be linked without the
// cache back ends.
#include "dao/cache/cache.h"
#include "route/session_check.h"

namespace route {

int CheckSession(std::string_view authorization, std::string_view clientType, SessionValues& values) {
    static const SessionReader read = [](const std::string& key, int32_t& exist, std::string& value) {
        return cache::GetOther(key, exist, value);
    };
    return CheckSessionWith(authorization, clientType, read, values);
}

}  // namespace route
