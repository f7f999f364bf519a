#include "route/session_check.h"

#include <boost/json.hpp>

#include "logger/logger.h"
#include "pkg/jwt/jwt.h"

namespace route {

namespace {

// "Bearer", one blank, then everything else as the token, whose signature
// and lifetime hold.
bool BearerToken(std::string_view authorization, jwt::MyClaims& claims) {
    const size_t blank = authorization.find(' ');
    if (blank == std::string_view::npos || authorization.substr(0, blank) != "Bearer") return false;
    return jwt::ParseToken(authorization.substr(blank + 1), claims).empty();
}

}  // namespace

bool TokenHolds(std::string_view authorization) { return TokenUser(authorization) != 0; }

int32_t TokenUser(std::string_view authorization) {
    jwt::MyClaims claims;
    return BearerToken(authorization, claims) ? claims.userid : 0;
}

int CheckSessionWith(std::string_view authorization, std::string_view clientType, const SessionReader& read,
                     SessionValues& values) {
    if (authorization.empty()) return kSessionNoAuth;
    if (clientType.empty()) return kSessionNoClientType;

    jwt::MyClaims claims;
    if (!BearerToken(authorization, claims)) return kSessionBadToken;

    int32_t exist = 0;
    std::string stored;
    if (std::string err = read(SessionKey(clientType, claims.userid), exist, stored); !err.empty()) {
        logger::Error("JWTAuthMiddleware read session failed", {logger::Err(err)});
        return kSessionCacheFailed;
    }
    if (exist != 1) return kSessionEnded;

    // Only the token id of the stored record matters here; a record that does
    // not decode is a failed read.
    boost::system::error_code ec;
    boost::json::value record = boost::json::parse(stored, ec);
    const boost::json::value* id = nullptr;
    bool decoded = !ec && record.is_object();
    if (decoded) {
        id = record.get_object().if_contains("id");
        decoded = id == nullptr || id->is_string();
    }
    if (!decoded) {
        logger::Error("JWTAuthMiddleware read session failed", {logger::Err("session record does not decode")});
        return kSessionCacheFailed;
    }
    // A record without an id holds no token's id.
    if (id == nullptr || id->get_string() != claims.jti) return kSessionReplaced;

    values.usercode = std::move(claims.usercode);
    values.userid = claims.userid;
    values.tokenid = std::move(claims.jti);
    return kSessionOK;
}

}  // namespace route
