// Kept in its own file so that the check itself can be linked without the
// cache back ends and the engine.
#include "control/response.h"
#include "dao/cache/cache.h"
#include "http/context.h"
#include "route/session_check.h"

namespace route {

int CheckSession(std::string_view authorization, std::string_view clientType, SessionValues& values) {
    static const SessionReader read = [](const std::string& key, int32_t& exist, std::string& value) {
        return cache::GetOther(key, exist, value);
    };
    return CheckSessionWith(authorization, clientType, read, values);
}

bool JWTAuthMiddleware(http::Context& c) {
    SessionValues v;
    int code = CheckSession(c.Header("Authorization"), c.Header("XClientType"), v);
    if (code != kSessionOK) {
        control::ResponseError(c, code);
        return false;
    }
    c.Set("usercode", std::move(v.usercode));
    c.Set("userid", v.userid);
    c.Set("tokenid", std::move(v.tokenid));
    return true;
}

}  // namespace route
