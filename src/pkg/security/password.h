#pragma once
// Stored passwords. The current form is bcrypt ("$2b$", 60 characters). The
// earlier form, still accepted when verifying, is the lowercase hex of the
// password's bytes followed by a fixed 32-hex-digit suffix
// (setting::Conf.LegacyPasswordSuffix); without that setting such values
// never verify.
#include <string>
#include <string_view>

namespace security {

// bcrypt cost of new values: 2^10 rounds, see EncryptPassword.
inline constexpr int kBcryptCost = 10;
// bcrypt reads at most this many bytes of a password.
inline constexpr size_t kMaxPasswordBytes = 72;

// Writes the current stored form of password into `stored` with a fresh
// random salt. "" or the error: a password longer than 72 bytes or holding a
// zero byte is refused, since bcrypt would silently ignore part of it.
std::string EncryptPassword(std::string_view password, std::string& stored);
// Same at another cost (4..31); for measurements.
std::string EncryptPasswordWithCost(std::string_view password, int cost, std::string& stored);

// Whether password matches the stored value of either form. `earlierForm`
// (optional) is set when the stored value is of the earlier form, so that the
// caller can store the password again in the current form after a match.
bool VerifyPassword(std::string_view stored, std::string_view password, bool* earlierForm = nullptr);

// Same, with the earlier form's suffix given explicitly ("" = not set).
bool VerifyPasswordWith(std::string_view legacySuffix, std::string_view stored, std::string_view password,
                        bool* earlierForm = nullptr);

// Whether a stored value is of the current form.
bool IsCurrentForm(std::string_view stored);

}  // namespace security
