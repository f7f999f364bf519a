#pragma once
// Login with failure counting: refused logins of unknown user codes and wrong
// passwords are recorded in sysloginfault; too many wrong passwords within
// 30 minutes lock the user, too many unknown codes lock the client address.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pqxx {
class transaction_base;
}

namespace pg {

// The login request body. clientip, clientType and useragent are always
// overwritten from the request itself.
struct ParamLogin {
    std::string usercode;
    std::string password;  // base64 of the RSA ciphertext
    std::string clientip;
    std::string clientType;
    std::string useragent;
    static constexpr std::string_view Required[] = {"usercode", "password"};
};
BOOST_DESCRIBE_STRUCT(ParamLogin, (), (usercode, password, clientip, clientType, useragent))

// Kinds of recorded failure.
inline constexpr int16_t kFaultInvalidPassword = 1;
inline constexpr int16_t kFaultUserNotExist = 2;

// Widths of the sysloginfault columns, in characters.
inline constexpr size_t kFaultUserCodeWidth = 32;
inline constexpr size_t kFaultClientIPWidth = 32;
inline constexpr size_t kFaultUserAgentWidth = 256;

// One row of sysloginfault.
struct UserLoginFault {
    int32_t user_id = 0;
    std::string usercode;
    std::string clientip;
    std::string useragent;
    int16_t type = 0;
    codec::Timestamp ts;

    // Records the failure and applies its lock rule. Failures are logged;
    // none changes the login's reply.
    void Process();

    std::string AddLog();
    void TreatmentInvalidPassword();
    void TreatmentUserNotExist();

    // Cuts the texts to their columns (Process does it first).
    void FitColumns();
    // The record and the user lock rule inside the caller's transaction; a
    // failure throws, with `failMsg` naming the step.
    void AddLogIn(pqxx::transaction_base& w, std::string& failMsg);
    void TreatmentInvalidPasswordIn(pqxx::transaction_base& w, std::string& failMsg);

private:
    std::string lockAddress_;  // the full client address, before it is fitted to its column
};
BOOST_DESCRIBE_STRUCT(UserLoginFault, (), (user_id, usercode, clientip, useragent, type, ts))

// Logs the user in: the status and, on success (status 0), the token; `err`
// gets the error of a failure.
pub::ResStatus Login(const ParamLogin& p, std::string& token, std::string& err);

// Sets the user's lock flag (and a new ts). "" or the error.
std::string LockUser(int32_t userID);

// Text made fit for a varchar(width) column: at most `width` characters,
// valid UTF-8 (invalid bytes become U+FFFD), no zero bytes.
std::string FitColumn(std::string_view text, size_t width);

}  // namespace pg

// The codec of these records, compiled once in login.cpp.
extern template struct codec::Record<pg::ParamLogin>;
extern template struct codec::Record<pg::UserLoginFault>;
