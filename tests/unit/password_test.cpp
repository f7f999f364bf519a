/*
 * Tests password storage. EncryptPassword writes a salted bcrypt string and returns an empty
 * string on success, or an error text otherwise. VerifyPasswordWith checks a password against
 * either that form or an earlier form of hex bytes plus a suffix, and reports through an optional
 * flag which form was read. VerifyPassword does the same with the suffix from setting::Conf.
 */
#include <gtest/gtest.h>

#include <string>

#include "pkg/security/password.h"
#include "setting/setting.h"

namespace {

constexpr std::string_view kSuffix = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Hex of the password's bytes followed by the suffix: the earlier stored form.
std::string EarlierForm(std::string_view password, std::string_view suffix) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : password) {
        // High nibble first, in lower case: the byte 'a' (0x61) gives "61".
        s += kHex[c >> 4];
        s += kHex[c & 15];
    }
    return s + std::string(suffix);
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(Password, CurrentFormIsSaltedBcrypt) {
    std::string a, b;
    ASSERT_EQ(security::EncryptPassword("Secret#1", a), "");
    ASSERT_EQ(security::EncryptPassword("Secret#1", b), "");
    EXPECT_NE(a, b) << "each value carries its own salt";
    for (const std::string& s : {a, b}) {
        EXPECT_EQ(s.size(), 60u);
        // 60 characters under the prefix of bcrypt variant 2b at cost 10.
        EXPECT_TRUE(s.starts_with("$2b$10$")) << s;
        EXPECT_TRUE(security::IsCurrentForm(s));
        bool earlier = true;
        // earlier starts true so that the call must clear it; an empty suffix does not stop a
        // current-form match.
        EXPECT_TRUE(security::VerifyPasswordWith("", s, "Secret#1", &earlier));
        EXPECT_FALSE(earlier);
        EXPECT_FALSE(security::VerifyPasswordWith("", s, "secret#1"));
        EXPECT_FALSE(security::VerifyPasswordWith("", s, "Secret#1 "));
        EXPECT_FALSE(security::VerifyPasswordWith("", s, ""));
    }
}

TEST(Password, LengthLimits) {
    // Longer than the 16 bytes the earlier form could hold.
    std::string long72(72, 'p');
    std::string stored;
    ASSERT_EQ(security::EncryptPassword(long72, stored), "");
    EXPECT_TRUE(security::VerifyPasswordWith("", stored, long72));
    // bcrypt would read only the first 72 bytes: longer input neither stores
    // nor matches its 72-byte prefix.
    EXPECT_FALSE(security::VerifyPasswordWith("", stored, long72 + "x"));
    // Starts non-empty to show that a refusal clears the output.
    std::string refused = "kept";
    EXPECT_NE(security::EncryptPassword(long72 + "x", refused), "");
    EXPECT_EQ(refused, "");
    // A zero byte would end the password early.
    std::string withZero("ab\0cd", 5);
    EXPECT_NE(security::EncryptPassword(withZero, refused), "");
    ASSERT_EQ(security::EncryptPassword("ab", stored), "");
    // The bytes after the zero count, so "ab" does not match.
    EXPECT_FALSE(security::VerifyPasswordWith("", stored, withZero));
}

TEST(Password, EarlierFormThroughTheSuffix) {
    // Hex digits match in either case, in the stored value and in the suffix; the password bytes
    // must match exactly, and an empty or non-hex suffix matches nothing.
    struct Case {
        const char* name;
        std::string suffix;
        std::string stored;
        std::string password;
        bool ok;
    } cases[] = {
        {"lower case", std::string(kSuffix), EarlierForm("admin123", kSuffix), "admin123", true},
        {"upper case", std::string(kSuffix), Upper(EarlierForm("admin123", kSuffix)), "admin123", true},
        {"suffix set in upper case", Upper(std::string(kSuffix)), EarlierForm("admin123", kSuffix), "admin123", true},
        {"non-ASCII bytes", std::string(kSuffix), EarlierForm("пароль", kSuffix), "пароль", true},
        {"wrong password", std::string(kSuffix), EarlierForm("admin123", kSuffix), "admin124", false},
        {"password case matters", std::string(kSuffix), EarlierForm("admin123", kSuffix), "ADMIN123", false},
        {"prefix of the password", std::string(kSuffix), EarlierForm("admin123", kSuffix), "admin12", false},
        {"another suffix", "ffffffffffffffffffffffffffffffff", EarlierForm("admin123", kSuffix), "admin123", false},
        {"no suffix set", "", EarlierForm("admin123", kSuffix), "admin123", false},
        {"no suffix, bare hex", "", EarlierForm("admin123", ""), "admin123", false},
        {"malformed suffix", "xyz", EarlierForm("admin123", "xyz"), "admin123", false},
        {"empty stored value", std::string(kSuffix), "", "", false},
    };
    for (const auto& c : cases) {
        bool earlier = false;
        EXPECT_EQ(security::VerifyPasswordWith(c.suffix, c.stored, c.password, &earlier), c.ok) << c.name;
        // Every value here is outside bcrypt form, so it is read as the earlier form whether or
        // not it matches, the empty one included.
        EXPECT_TRUE(earlier) << c.name;
    }
}

TEST(Password, VerifyReadsTheConfiguredSuffix) {
    // Conf is global, so the suffix is saved here and put back at the end.
    std::string saved = setting::Conf.LegacyPasswordSuffix;
    std::string earlierValue = EarlierForm("admin123", kSuffix);
    setting::Conf.LegacyPasswordSuffix = "";
    EXPECT_FALSE(security::VerifyPassword(earlierValue, "admin123"));
    setting::Conf.LegacyPasswordSuffix = std::string(kSuffix);
    bool earlier = false;
    EXPECT_TRUE(security::VerifyPassword(earlierValue, "admin123", &earlier));
    EXPECT_TRUE(earlier);
    setting::Conf.LegacyPasswordSuffix = saved;
}

}  // namespace
