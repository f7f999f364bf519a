/*
 * Hashes and verifies stored passwords. New values are bcrypt strings made with libcrypt's
 * crypt_gensalt_rn and crypt_rn. Verification branches on IsCurrentForm: a bcrypt value is
 * re-hashed with the stored value as its setting and compared with CRYPTO_memcmp. Any other value
 * is treated as the earlier hex-plus-suffix form and compared through SHA-256 digests. Password
 * copies and crypt_data buffers are wiped with OPENSSL_cleanse once used.
 */
#include "pkg/security/password.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

#include "setting/setting.h"

namespace security {

namespace {

constexpr std::string_view kBcryptPrefix = "$2b$";
constexpr size_t kBcryptLength = 60;

// Applies the same limits EncryptPasswordWithCost enforces, so verification rejects the same
// passwords the encoder refuses.
bool Usable(std::string_view password) {
    return password.size() <= kMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

bool IsHexDigits(std::string_view s) {
    for (char c : s) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// ASCII lower case without a branch on the character.
char Lower(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    // Subtracting 'A' wraps bytes below 'A' to large values, so the comparison is 1 only for
    // 'A'..'Z'. Shifting that 1 left by 5 sets bit 0x20, so 'G' (0x47) becomes 'g' (0x67), and
    // other bytes are unchanged.
    unsigned char upper = static_cast<unsigned char>(static_cast<unsigned char>(u - 'A') < 26);
    return static_cast<char>(u | (upper << 5));
}

// Equal texts, in time that depends on neither text's content nor on where
// they differ: both are hashed and the digests compared.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    unsigned char da[SHA256_DIGEST_LENGTH];
    unsigned char db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, sizeof da) == 0 && a.size() == b.size();
}

}  // namespace

bool IsCurrentForm(std::string_view stored) {
    if (stored.size() != kBcryptLength) return false;
    // The $2a$ and $2y$ bcrypt variants are accepted as well as the $2b$ used for new values, but
    // only at the full 60 characters.
    return stored.starts_with("$2b$") || stored.starts_with("$2a$") || stored.starts_with("$2y$");
}

std::string EncryptPasswordWithCost(std::string_view password, int cost, std::string& stored) {
    stored.clear();
    if (password.size() > kMaxPasswordBytes) return "password is longer than 72 bytes";
    if (password.find('\0') != std::string_view::npos) return "password contains a zero byte";

    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes passed: the library draws the salt from the system.
    if (crypt_gensalt_rn(std::string(kBcryptPrefix).c_str(), static_cast<unsigned long>(cost), nullptr, 0, setting,
                         sizeof setting) == nullptr) {
        return "bcrypt salt generation failed";
    }
    // crypt_data is heap-allocated, and the password is copied into a std::string to get the
    // NUL-terminated text that crypt_rn needs.
    auto data = std::make_unique<crypt_data>();
    std::string phrase(password);
    const char* hash = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
    OPENSSL_cleanse(phrase.data(), phrase.size());
    // libcrypt reports failure either as null or as a string starting with '*'. The length check
    // also requires a complete bcrypt value.
    if (hash == nullptr || hash[0] == '*' || std::strlen(hash) != kBcryptLength) {
        OPENSSL_cleanse(data.get(), sizeof(crypt_data));
        return "bcrypt hashing failed";
    }
    stored = hash;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return "";
}

std::string EncryptPassword(std::string_view password, std::string& stored) {
    return EncryptPasswordWithCost(password, kBcryptCost, stored);
}

bool VerifyPasswordWith(std::string_view legacySuffix, std::string_view stored, std::string_view password,
                        bool* earlierForm) {
    if (earlierForm != nullptr) *earlierForm = false;

    if (IsCurrentForm(stored)) {
        if (!Usable(password)) return false;
        auto data = std::make_unique<crypt_data>();
        std::string phrase(password);
        std::string setting(stored);
        // Using the stored value as the setting reuses its salt and cost, so the right password
        // reproduces the stored string byte for byte.
        const char* hash = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
        bool ok = hash != nullptr && hash[0] != '*' && std::strlen(hash) == stored.size() &&
                  CRYPTO_memcmp(hash, stored.data(), stored.size()) == 0;
        OPENSSL_cleanse(phrase.data(), phrase.size());
        OPENSSL_cleanse(data.get(), sizeof(crypt_data));
        return ok;
    }

    if (earlierForm != nullptr) *earlierForm = true;
    // Without a well-formed suffix setting no earlier-form value verifies.
    if (legacySuffix.size() != 32 || !IsHexDigits(legacySuffix)) return false;

    static constexpr char kHex[] = "0123456789abcdef";
    std::string expected;
    expected.reserve(password.size() * 2 + legacySuffix.size());
    // The expected value is the hex of each password byte, followed by the suffix. For example,
    // "ab" with suffix S gives "6162" + lower-case S.
    for (unsigned char c : password) {
        expected += kHex[c >> 4];
        expected += kHex[c & 15];
    }
    for (char c : legacySuffix) expected += Lower(c);
    std::string given(stored);
    // The stored value is lower-cased too, so upper-case hex in older values still matches.
    for (char& c : given) c = Lower(c);
    bool ok = ConstantTimeEqual(given, expected);
    OPENSSL_cleanse(expected.data(), expected.size());
    OPENSSL_cleanse(given.data(), given.size());
    return ok;
}

bool VerifyPassword(std::string_view stored, std::string_view password, bool* earlierForm) {
    return VerifyPasswordWith(setting::Conf.LegacyPasswordSuffix, stored, password, earlierForm);
}

}  // namespace security
