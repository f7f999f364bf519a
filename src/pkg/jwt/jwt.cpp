/*
 * Issues and checks HS256 JSON Web Tokens with Boost.JSON and OpenSSL HMAC. GenTokenWith
 * base64url-encodes a fixed header and an ordered claims object, signs the two with HMAC-SHA256
 * and appends the signature as a third segment. ParseTokenWith reverses this in order: split,
 * decode, accept only an HS256 header, verify the signature over the received text, read typed
 * claims, then check expiry. Both report failure as error text, empty meaning success, and
 * ParseTokenWith also sets an optional TokenError kind; GenToken and ParseToken supply the
 * configured secret and the current Unix second.
 */
#include "pkg/jwt/jwt.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>
#include <ctime>
#include <limits>

#include "logger/logger.h"
#include "pkg/security/base64.h"
#include "setting/setting.h"

namespace jwt {

namespace json = boost::json;

namespace {

// Serialized once by hand; its base64url form is the first segment of every token issued here.
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

int64_t NowUnix() { return static_cast<int64_t>(std::time(nullptr)); }

// Whether signature is the HMAC-SHA256 of the signing input under key. The
// comparison takes the same time wherever the bytes differ.
bool VerifyHS256(std::string_view signingInput, std::string_view signature, std::string_view key) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac,
             &macLen) == nullptr)
        return false;
    // Lengths are compared first, so CRYPTO_memcmp reads only macLen bytes of each and a shorter
    // or longer signature fails.
    return signature.size() == macLen && CRYPTO_memcmp(mac, signature.data(), macLen) == 0;
}

// Sets the kind only when the caller passed one, letting each failure site be a single return.
std::string Fail(TokenError* kind, TokenError k, std::string text) {
    if (kind != nullptr) *kind = k;
    return text;
}

// Reads an integer member; absent leaves out unchanged. False on a value that
// is not an integer or does not fit [lo, hi].
bool ReadInt(const json::object& o, std::string_view key, int64_t lo, int64_t hi, int64_t& out) {
    auto it = o.find(key);
    if (it == o.end()) return true;
    const json::value& v = it->value();
    if (v.is_int64()) {
        int64_t i = v.get_int64();
        if (i < lo || i > hi) return false;
        out = i;
        return true;
    }
    // Values too large for int64 arrive unsigned and are checked only against hi, since lo is at
    // most zero in both calls here; doubles and other kinds fall through to false.
    if (v.is_uint64()) {
        uint64_t u = v.get_uint64();
        if (u > static_cast<uint64_t>(hi)) return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    return false;
}

bool ReadString(const json::object& o, std::string_view key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end()) return true;
    if (!it->value().is_string()) return false;
    out = std::string(it->value().get_string());
    return true;
}

// Uses the error-code overload, so bad JSON yields false rather than an exception; a top-level
// array or number also fails.
bool ParseObject(const std::string& text, json::object& out) {
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) return false;
    out = std::move(v.get_object());
    return true;
}

}  // namespace

std::string GenTokenWith(std::string_view key, int64_t now, int32_t userID, const std::string& userCode,
                         const std::string& tokenID, std::string& token, int64_t& expiry) {
    token.clear();
    // expiry is set before any check, so it holds now plus the token life even when signing fails,
    // while token stays empty on every failure.
    expiry = now + kTokenLifeSeconds;
    if (key.empty()) {
        std::string err = "token signing key is empty";
        logger::Error("GenToken token.SignedString failed:", {logger::Err(err)});
        return err;
    }

    // Written by hand rather than by the JWT library, which sorts the payload's
    // keys: the claims keep their own order.
    json::object claims;
    claims["userid"] = userID;
    claims["usercode"] = userCode;
    claims["exp"] = expiry;
    claims["jti"] = tokenID;
    claims["iss"] = kIssuer;

    // The MAC covers exactly header segment, dot, payload segment, the same bytes ParseTokenWith
    // verifies.
    std::string signingInput = security::Base64URLEncode(kHeader);
    signingInput += '.';
    signingInput += security::Base64URLEncode(json::serialize(claims));

    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac,
             &macLen) == nullptr) {
        std::string err = "HMAC-SHA256 signing failed";
        logger::Error("GenToken token.SignedString failed:", {logger::Err(err)});
        return err;
    }
    token = std::move(signingInput);
    token += '.';
    // The third segment is the base64url of the 32-byte SHA-256 MAC.
    token += security::Base64URLEncode(std::string_view(reinterpret_cast<const char*>(mac), macLen));
    return "";
}

std::string ParseTokenWith(std::string_view key, int64_t now, std::string_view token, MyClaims& claims,
                           TokenError* kind) {
    // Reset first so a caller reusing kind sees kNone after success.
    if (kind != nullptr) *kind = TokenError::kNone;
    if (key.empty()) return Fail(kind, TokenError::kNoKey, "token signing key is empty");

    size_t dot1 = token.find('.');
    size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    // Exactly two dots are required: a.b and a.b.c.d are both refused.
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
        return Fail(kind, TokenError::kMalformed, "token is not made of three segments");
    }
    std::string headerText, payloadText, signature;
    if (!security::Base64URLDecode(token.substr(0, dot1), headerText) ||
        !security::Base64URLDecode(token.substr(dot1 + 1, dot2 - dot1 - 1), payloadText) ||
        !security::Base64URLDecode(token.substr(dot2 + 1), signature)) {
        return Fail(kind, TokenError::kMalformed, "token segment is not base64url");
    }
    json::object header, payload;
    if (!ParseObject(headerText, header)) return Fail(kind, TokenError::kMalformed, "token header is not a JSON object");

    // Only HS256 is accepted: a header naming "none", an RSA or another HMAC
    // algorithm is refused before any key is used.
    auto alg = header.find("alg");
    if (alg == header.end() || !alg->value().is_string() || alg->value().get_string() != "HS256") {
        return Fail(kind, TokenError::kAlgorithm, "token signing method is not HS256");
    }
    if (!ParseObject(payloadText, payload)) return Fail(kind, TokenError::kMalformed, "token payload is not a JSON object");

    // Verified over the header and payload text as received, not over re-serialized JSON, so any
    // changed byte fails; both were parsed first, so malformed JSON is reported ahead of a bad
    // signature.
    if (!VerifyHS256(token.substr(0, dot2), signature, key)) {
        return Fail(kind, TokenError::kSignature, "token signature is invalid");
    }

    MyClaims c;
    int64_t userid = 0;
    // userid is read into an int64 bounded to the int32 range, so the cast below keeps its value;
    // an absent claim keeps MyClaims' default, while a wrongly typed one refuses the token.
    if (!ReadInt(payload, "userid", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), userid) ||
        !ReadInt(payload, "exp", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), c.exp) ||
        !ReadString(payload, "usercode", c.usercode) || !ReadString(payload, "jti", c.jti) ||
        !ReadString(payload, "iss", c.iss)) {
        return Fail(kind, TokenError::kMalformed, "token claims have the wrong types");
    }
    c.userid = static_cast<int32_t>(userid);
    // Good through its `exp` second; a token without `exp` has expired.
    if (now > c.exp) return Fail(kind, TokenError::kExpired, "token is expired");

    // claims is written only after every check passes.
    claims = std::move(c);
    return "";
}

std::string GenToken(int32_t userID, const std::string& userCode, const std::string& tokenID, std::string& token,
                     int64_t& expiry) {
    // Both wrappers take the key from settings and the time from the wall clock in whole seconds.
    return GenTokenWith(setting::Conf.TokenSecret, NowUnix(), userID, userCode, tokenID, token, expiry);
}

std::string ParseToken(std::string_view token, MyClaims& claims, TokenError* kind) {
    return ParseTokenWith(setting::Conf.TokenSecret, NowUnix(), token, claims, kind);
}

}  // namespace jwt
