/*
 * Tests the token signer and checker. GenTokenWith and ParseTokenWith take the signing key and the
 * current second as arguments, so each test fixes both; GenToken and ParseToken read the key from
 * setting::Conf.TokenSecret and read the clock themselves. Tokens are also built by hand: a header
 * and a payload are base64url-encoded and joined, then signed with an HMAC from OpenSSL or left
 * unsigned. These probe which failure maps to which TokenError kind. The last test checks the
 * standard and URL base64 helpers the tokens rest on.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <string>

#include "pkg/jwt/jwt.h"
#include "pkg/mysf/mysf.h"
#include "pkg/security/base64.h"
#include "setting/setting.h"

namespace {

// A fixed key and a fixed second make every generated token and expiry reproducible from run to
// run.
constexpr std::string_view kKey = "unit-test-signing-key";
constexpr int64_t kNow = 1700000000;

// Returns the raw digest bytes. HMAC sets len to the digest size, 32 for SHA-256 and 64 for
// SHA-512, and the string is built from len so that zero bytes inside the digest are kept.
std::string Mac(const EVP_MD* md, std::string_view key, std::string_view input) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
}

// A token built by hand, as an attacker or another issuer would.
std::string Forge(std::string_view header, std::string_view payload, const EVP_MD* md, std::string_view key) {
    // The signing input is the two encoded segments joined by a dot. A null digest leaves the
    // third segment empty, so the token still has three segments and simply ends in a dot.
    std::string input = security::Base64URLEncode(header) + "." + security::Base64URLEncode(payload);
    std::string sig = md == nullptr ? "" : security::Base64URLEncode(Mac(md, key, input));
    return input + "." + sig;
}

// userid is pasted into the JSON unquoted, so a caller can pass a quoted string or an out-of-range
// number to test the type and range checks.
std::string Payload(int64_t exp, std::string_view userid = "10000") {
    return std::string(R"({"userid":)") + std::string(userid) + R"(,"usercode":"admin","exp":)" +
           std::to_string(exp) + R"(,"jti":"42","iss":"quorvane"})";
}

TEST(Token, RoundTripKeepsClaimsAndTheirOrder) {
    std::string token;
    int64_t expiry = 0;
    // Tokens live 7200 seconds from the given now, so the expiry is kNow + 7200.
    ASSERT_EQ(jwt::GenTokenWith(kKey, kNow, 10000, "Admin", "451219875432448", token, expiry), "");
    EXPECT_EQ(expiry, kNow + 7200);

    // The payload carries exactly these keys in this order; header HS256/JWT.
    size_t d1 = token.find('.'), d2 = token.rfind('.');
    std::string header, payload;
    // The middle segment runs from one past the first dot to just before the last dot.
    ASSERT_TRUE(security::Base64URLDecode(token.substr(0, d1), header));
    ASSERT_TRUE(security::Base64URLDecode(token.substr(d1 + 1, d2 - d1 - 1), payload));
    EXPECT_EQ(header, R"({"alg":"HS256","typ":"JWT"})");
    // The exp here is kNow + 7200 written out. userid is a JSON number while jti stays a string.
    EXPECT_EQ(payload, R"({"userid":10000,"usercode":"Admin","exp":1700007200,"jti":"451219875432448","iss":"quorvane"})");

    jwt::MyClaims c;
    jwt::TokenError kind{};
    ASSERT_EQ(jwt::ParseTokenWith(kKey, kNow, token, c, &kind), "");
    EXPECT_EQ(kind, jwt::TokenError::kNone);
    EXPECT_EQ(c.userid, 10000);
    EXPECT_EQ(c.usercode, "Admin");
    EXPECT_EQ(c.exp, kNow + 7200);
    EXPECT_EQ(c.jti, "451219875432448");
    EXPECT_EQ(c.iss, "quorvane");
}

TEST(Token, GoodThroughItsExpirySecondOnly) {
    std::string token;
    int64_t expiry = 0;
    ASSERT_EQ(jwt::GenTokenWith(kKey, kNow, 7, "u", "1", token, expiry), "");
    jwt::MyClaims c;
    jwt::TokenError kind{};
    // Parsing at exactly the expiry second passes and one second later fails, so a token is
    // refused only once now is past exp.
    EXPECT_EQ(jwt::ParseTokenWith(kKey, expiry, token, c, &kind), "");
    EXPECT_NE(jwt::ParseTokenWith(kKey, expiry + 1, token, c, &kind), "");
    EXPECT_EQ(kind, jwt::TokenError::kExpired);
}

TEST(Token, RefusedTokens) {
    std::string good;
    int64_t expiry = 0;
    ASSERT_EQ(jwt::GenTokenWith(kKey, kNow, 10000, "admin", "42", good, expiry), "");
    // The same claims with the user id changed, under the old signature.
    std::string tampered = security::Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                           security::Base64URLEncode(Payload(expiry, "1")) + good.substr(good.rfind('.'));
    // The tampered token above reuses good's last segment, which begins at its dot, under a
    // changed payload, so its signature no longer matches.
    const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
    using K = jwt::TokenError;
    // The alg cases are signed with the right key yet still fail as kAlgorithm, so only the exact
    // header value HS256 is accepted. A payload with no exp is reported as kExpired.
    struct Case {
        const char* name;
        std::string token;
        K kind;
    } cases[] = {
        {"other key", Forge(hs256, Payload(expiry), EVP_sha256(), "another-key"), K::kSignature},
        {"tampered payload", tampered, K::kSignature},
        {"signature dropped", good.substr(0, good.rfind('.') + 1), K::kSignature},
        {"alg none", Forge(R"({"alg":"none","typ":"JWT"})", Payload(expiry), nullptr, ""), K::kAlgorithm},
        {"alg None", Forge(R"({"alg":"None"})", Payload(expiry), nullptr, ""), K::kAlgorithm},
        {"alg HS512, right key", Forge(R"({"alg":"HS512","typ":"JWT"})", Payload(expiry), EVP_sha512(), kKey),
         K::kAlgorithm},
        // An RS256 header with an HMAC under the secret: the key-confusion trick.
        {"alg RS256", Forge(R"({"alg":"RS256","typ":"JWT"})", Payload(expiry), EVP_sha256(), kKey), K::kAlgorithm},
        {"alg lower case", Forge(R"({"alg":"hs256","typ":"JWT"})", Payload(expiry), EVP_sha256(), kKey),
         K::kAlgorithm},
        {"no alg", Forge(R"({"typ":"JWT"})", Payload(expiry), EVP_sha256(), kKey), K::kAlgorithm},
        {"empty", "", K::kMalformed},
        {"one segment", "abc", K::kMalformed},
        {"two segments", "abc.def", K::kMalformed},
        {"four segments", good + ".x", K::kMalformed},
        {"not base64url", "e30=.e30.", K::kMalformed},
        {"header not JSON", Forge("HS256", Payload(expiry), EVP_sha256(), kKey), K::kMalformed},
        {"payload not JSON", Forge(hs256, "userid=1", EVP_sha256(), kKey), K::kMalformed},
        {"userid as text", Forge(hs256, Payload(expiry, "\"10000\""), EVP_sha256(), kKey), K::kMalformed},
        {"userid past 32 bits", Forge(hs256, Payload(expiry, "2147483648"), EVP_sha256(), kKey), K::kMalformed},
        {"no exp", Forge(hs256, R"({"userid":1,"jti":"1"})", EVP_sha256(), kKey), K::kExpired},
    };
    for (const auto& c : cases) {
        jwt::MyClaims claims;
        // A sentinel value that a failed parse must leave as it was.
        claims.userid = -5;
        jwt::TokenError kind = K::kNone;
        EXPECT_NE(jwt::ParseTokenWith(kKey, kNow, c.token, claims, &kind), "") << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(claims.userid, -5) << c.name << ": claims must stay untouched";
    }
    // A correctly signed userid at the edge of the range is fine.
    jwt::MyClaims claims;
    // -2147483648 is the lowest int32 and is accepted, while 2147483648 in the cases above is
    // refused as malformed.
    EXPECT_EQ(jwt::ParseTokenWith(kKey, kNow, Forge(hs256, Payload(expiry, "-2147483648"), EVP_sha256(), kKey), claims),
              "");
    EXPECT_EQ(claims.userid, INT32_MIN);
}

TEST(Token, ConfiguredKeyAndClock) {
    // The configured secret is saved so that it can be put back at the end of the test.
    std::string saved = setting::Conf.TokenSecret;
    // Sets up the id generator that NextID draws the jti from below.
    ASSERT_EQ(mysf::Init("2023-01-01", 1), "");

    setting::Conf.TokenSecret = "";
    std::string token;
    int64_t expiry = 0;
    // With an empty secret GenToken returns an error and leaves the token empty.
    EXPECT_NE(jwt::GenToken(1, "a", "1", token, expiry), "") << "an empty key signs nothing";
    EXPECT_TRUE(token.empty());

    setting::Conf.TokenSecret = "configured-secret";
    std::string jti = std::to_string(mysf::NextID());
    // GenToken reads the clock itself, so its expiry is bounded by readings taken before and after
    // the call.
    int64_t before = std::time(nullptr);
    ASSERT_EQ(jwt::GenToken(10001, "op1", jti, token, expiry), "");
    EXPECT_GE(expiry, before + 7200);
    EXPECT_LE(expiry, std::time(nullptr) + 7200);
    jwt::MyClaims c;
    ASSERT_EQ(jwt::ParseToken(token, c), "");
    EXPECT_EQ(c.jti, jti);
    EXPECT_EQ(c.userid, 10001);

    // Changing the key between runs invalidates every earlier token.
    setting::Conf.TokenSecret = "rotated-secret";
    jwt::TokenError kind{};
    // A token signed under the old secret fails as kSignature under the new one.
    EXPECT_NE(jwt::ParseToken(token, c, &kind), "");
    EXPECT_EQ(kind, jwt::TokenError::kSignature);
    setting::Conf.TokenSecret = "";
    EXPECT_NE(jwt::ParseToken(token, c, &kind), "");
    // An empty secret is reported as kNoKey rather than as a bad signature.
    EXPECT_EQ(kind, jwt::TokenError::kNoKey);
    setting::Conf.TokenSecret = saved;
}

// Signatures are compared whole and in constant time: one that differs only
// in its last byte, or that is cut short or carries a byte more, is refused.
TEST(Token, SignatureMustMatchExactly) {
    std::string token;
    int64_t exp = 0;
    ASSERT_EQ(jwt::GenTokenWith("sig-key", 1000, 7, "u", "1", token, exp), "");
    const size_t dot = token.rfind('.');
    std::string sig;
    ASSERT_TRUE(security::Base64URLDecode(token.substr(dot + 1), sig));
    // An HS256 signature is 32 bytes.
    ASSERT_EQ(sig.size(), 32u);
    std::string flipped = sig, shorter = sig.substr(0, 31), longer = sig + '\0';
    // Flipping the lowest bit of the last byte changes only that one byte.
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    jwt::MyClaims claims;
    ASSERT_EQ(jwt::ParseTokenWith("sig-key", 1000, token, claims), "");
    for (const std::string& s : {flipped, shorter, longer}) {
        jwt::TokenError kind = jwt::TokenError::kNone;
        std::string forged = token.substr(0, dot + 1) + security::Base64URLEncode(s);
        EXPECT_NE(jwt::ParseTokenWith("sig-key", 1000, forged, claims, &kind), "");
        EXPECT_EQ(kind, jwt::TokenError::kSignature);
    }
}

// Standard decoding requires the padding ("QQ" and "QQ=" fail) and refuses extra padding or data
// after it. It skips CRLF line breaks but not spaces, and it refuses '-', which is outside the
// standard alphabet.
TEST(Base64, StandardAndURLForms) {
    std::string out;
    struct Case {
        const char* text;
        bool ok;
        const char* decoded;
    } std_cases[] = {
        {"", true, ""},          {"QQ==", true, "A"},       {"QUI=", true, "AB"},   {"QUJD", true, "ABC"},
        {"QUJD\r\nRA==", true, "ABCD"}, {"QQ=", false, ""}, {"QQ", false, ""},      {"Q===", false, ""},
        {"QQ=A", false, ""},     {"QUJD====", false, ""},   {"QU-D", false, ""},    {"QUJD RA==", false, ""},
    };
    for (const auto& c : std_cases) {
        EXPECT_EQ(security::Base64Decode(c.text, out), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(out, c.decoded) << c.text;
    }
    std::string bytes;
    // All 256 byte values must survive both round trips.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    ASSERT_TRUE(security::Base64Decode(security::Base64Encode(bytes), out));
    EXPECT_EQ(out, bytes);
    std::string url = security::Base64URLEncode(bytes);
    // The URL form uses no '+' or '/' and drops the '=' padding.
    EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
    ASSERT_TRUE(security::Base64URLDecode(url, out));
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(security::Base64URLDecode("QUJD+A", out));
    // Five characters leave one spare character, which cannot encode a whole byte, so the decoder
    // refuses it.
    EXPECT_FALSE(security::Base64URLDecode("QUJDR", out));
}

}  // namespace
