#include "dao/pg/org/right.h"

#include <algorithm>
#include <boost/describe.hpp>
#include <pqxx/pqxx>
#include <string>

#include "dao/cache/cache.h"
#include "dao/pg/core/pool.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pkg/mysf/mysf.h"

namespace pg {

namespace {

constexpr Stmt kUserRights{"right.user", R"(
select distinct rm.menu_id from sysuserrole ur join sysrolemenu rm on rm.role_id = ur.role_id
where ur.user_id = $1 and rm.menu_id is not null order by rm.menu_id)"};

// A user's cached rights name the generation they were read under. Every
// change of roles, memberships or rights writes a new generation, which
// makes all copies read before it stale at once: no copy read before a
// commit can outlive it, and no list of affected users is needed.
const std::string kGenKey = "rights:gen";

std::string UserKey(int32_t userID) { return "rights:" + std::to_string(userID); }

struct CachedRights {
    std::string gen;
    std::vector<int32_t> menus;
};
BOOST_DESCRIBE_STRUCT(CachedRights, (), (gen, menus))

pub::ResStatus ReadRights(int32_t userID, std::vector<int32_t>& menus) {
    std::string err;
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        pqxx::nontransaction tx(*c);
        menus.clear();
        for (const auto& row : Exec(tx, kUserRights, userID)) menus.push_back(row[0].as<int32_t>());
    } catch (const std::exception& e) {
        Fail("GetUserRights db.Query failed", e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

}  // namespace

pub::ResStatus GetUserRights(int32_t userID, std::vector<int32_t>& menus) {
    // The generation is read before the rows, so a change committed in
    // between leaves this copy under an older generation.
    int32_t exist = 0;
    std::string gen;
    if (!cache::GetOther(kGenKey, exist, gen).empty()) return ReadRights(userID, menus);
    if (exist != 1) gen.clear();

    std::string stored;
    if (cache::GetOther(UserKey(userID), exist, stored).empty() && exist == 1) {
        CachedRights cached;
        if (codec::Decode(stored, cached).empty() && cached.gen == gen) {
            menus = std::move(cached.menus);
            return pub::StatusOK;
        }
    }
    if (auto s = ReadRights(userID, menus); s != pub::StatusOK) return s;
    cache::SetOther(UserKey(userID), codec::Encode(CachedRights{gen, menus}));
    return pub::StatusOK;
}

void DropRightsCache() {
    if (std::string err = cache::SetOther(kGenKey, std::to_string(mysf::NextID())); !err.empty())
        logger::Error("DropRightsCache cache.SetOther failed", {logger::Err(err)});
}

}  // namespace pg
