#pragma once
// A user's change of their own password.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/codec/record.h"
#include "pub/code.h"

namespace pg {

// The request body; the handler replaces the three password fields with
// their decrypted texts and id with the session's user before the change.
struct ParamChangePwd {
    int32_t id = 0;
    std::string code;
    std::string name;
    std::string password;       // the current password
    std::string newpwd;
    std::string confirmnewpwd;
    static constexpr std::string_view Required[] = {"id", "password", "newpwd"};

    // 0, 10102 (new password and confirmation differ), 10100 (no such user),
    // 10101 (current password wrong; not counted against the user) or 90900;
    // `err` gets the error.
    pub::ResStatus ChangePassword(std::string& err) const;
};
BOOST_DESCRIBE_STRUCT(ParamChangePwd, (), (id, code, name, password, newpwd, confirmnewpwd))

}  // namespace pg

// The codec of these records, compiled once in changePwd.cpp.
extern template struct codec::Record<pg::ParamChangePwd>;
