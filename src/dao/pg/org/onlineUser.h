#pragma once
// Sessions: one record per user and client type in the cache under
// "<clienttype>:<user id>", written at login and read by the session check.
#include <array>
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dao/pg/core/person.h"
#include "pkg/codec/record.h"
#include "pub/code.h"

namespace pg {

inline constexpr const char* kClientWeb = "tavrelweb";
inline constexpr const char* kClientMobile = "tavrelmob";
// The client types, in the order in which the online list shows them.
inline constexpr std::array<std::string_view, 2> kClientTypes = {kClientWeb, kClientMobile};

// Whether a header value names one of the two client types (case included).
bool IsClientType(std::string_view clientType);

struct OnlineUser {
    Person user;
    std::string id;  // the token id (the token's jti)
    std::string clienttype;
    std::string fromip;
    int64_t expiretime = 0;  // Unix seconds; the token's exp

    // Writes the record under its key, replacing any session there.
    // 0, or 90902 with `err` when the cache write fails.
    pub::ResStatus Add(std::string& err) const;
    // Reads the session of user.id and clienttype into this record (every
    // field replaced). found false and the record unchanged when there is none.
    // 0, or 90902 with `err` on a cache or decoding failure.
    pub::ResStatus Get(bool& found, std::string& err);
    // Ends the session of user.id and clienttype. 0, or 90902 with `err` when
    // the cache reports a failure (the in-process cache reports a missing key).
    pub::ResStatus Del(std::string& err) const;

    std::string Key() const;
};
BOOST_DESCRIBE_STRUCT(OnlineUser, (), (user, id, clienttype, fromip, expiretime))

// Every unexpired session of every live user, the web session before the
// mobile one of each user. On a failure part-way, the sessions gathered so
// far with 90902.
pub::ResStatus GetAllOnlineUser(std::vector<OnlineUser>& list, std::string& err);

}  // namespace pg

// The codec of these records, compiled once in onlineUser.cpp.
extern template struct codec::Record<pg::OnlineUser>;
