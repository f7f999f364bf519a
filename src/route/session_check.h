#pragma once
// The session check behind every guarded route, apart from the HTTP engine:
// the engine's middleware feeds it the two headers, answers a refusal with its
// code, and otherwise stores the three context values for the handler.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pub/cachekeys.h"

namespace http {
class Context;
}

namespace route {

// Result codes the check answers with.
inline constexpr int kSessionOK = 1000;
inline constexpr int kSessionCacheFailed = 1099;    // the session record could not be read
inline constexpr int kSessionBadToken = 1100;       // not "Bearer <token>", or the token is refused
inline constexpr int kSessionNoAuth = 1101;         // no Authorization header
inline constexpr int kSessionNoClientType = 1102;   // no XClientType header
inline constexpr int kSessionEnded = 1104;          // no session for this user and client type
inline constexpr int kSessionReplaced = 1105;       // the session belongs to a newer login

// What an accepted check puts into the request context.
struct SessionValues {
    std::string usercode;
    int32_t userid = 0;
    std::string tokenid;
};

// Reads a raw cache key: "" or the error text; exist 1 when found.
using SessionReader = std::function<std::string(const std::string& key, int32_t& exist, std::string& value)>;

// The cache key of a user's session for a client type: "tavrelweb:10000".
using pub::SessionKey;

// Checks the request's Authorization and XClientType values (empty when the
// header is absent) against the token and the session record that `read`
// returns. Returns kSessionOK and fills `values`, or the refusal code.
int CheckSessionWith(std::string_view authorization, std::string_view clientType, const SessionReader& read,
                     SessionValues& values);

// The same against the cache facade.
int CheckSession(std::string_view authorization, std::string_view clientType, SessionValues& values);

// Whether the Authorization value carries a token the check would take,
// before any session record is read: its signature and lifetime hold.
bool TokenHolds(std::string_view authorization);
// The user such a token names; 0 when it does not hold.
int32_t TokenUser(std::string_view authorization);

// The session check as the engine runs it ahead of a guarded route: reads the
// Authorization and XClientType headers, answers a refusal with its code
// (status 90901) and returns false, or sets "usercode", "userid" (int32_t)
// and "tokenid" on the context and returns true.
bool JWTAuthMiddleware(http::Context& c);

}  // namespace route
