#pragma once
// Session tokens: compact JWS, HMAC-SHA256 under the configured signing key,
// valid for two hours from issue.
#include <cstdint>
#include <string>
#include <string_view>

namespace jwt {

inline constexpr int64_t kTokenLifeSeconds = 7200;
inline constexpr const char* kIssuer = "quorvane";

// The token's claims, in the order in which the payload carries them.
struct MyClaims {
    int32_t userid = 0;
    std::string usercode;
    int64_t exp = 0;    // Unix seconds
    std::string jti;    // token id: decimal text of a time-ordered ID
    std::string iss;
};

// Why a token was refused. Every kind is answered alike by the session check;
// the distinction serves logs and tests.
enum class TokenError {
    kNone = 0,
    kMalformed,   // not three base64url segments of JSON, or claims of the wrong type
    kAlgorithm,   // the header names anything but HS256 ("none" included)
    kSignature,   // the signature does not verify under the signing key
    kExpired,     // the current second is past `exp`
    kNoKey,       // no signing key configured
};

// Signs a token for the user under setting::Conf.TokenSecret. Returns "" and
// fills token and expiry, or the error text (token left empty).
std::string GenToken(int32_t userID, const std::string& userCode, const std::string& tokenID, std::string& token,
                     int64_t& expiry);

// Verifies a token under setting::Conf.TokenSecret at the current time.
// Returns "" and fills claims, or the error text; `kind` (optional) tells why.
std::string ParseToken(std::string_view token, MyClaims& claims, TokenError* kind = nullptr);

// The same two operations with an explicit key and clock (Unix seconds).
std::string GenTokenWith(std::string_view key, int64_t now, int32_t userID, const std::string& userCode,
                         const std::string& tokenID, std::string& token, int64_t& expiry);
std::string ParseTokenWith(std::string_view key, int64_t now, std::string_view token, MyClaims& claims,
                           TokenError* kind = nullptr);

}  // namespace jwt
