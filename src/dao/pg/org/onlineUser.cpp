/*
 * Stores and reads login sessions in the shared cache, one encoded OnlineUser per user and client
 * type, keyed by pub::SessionKey of the client type and the user id. Add, Get and Del all derive
 * the key from clienttype and user.id, so both must be set first. GetAllOnlineUser reads the ids
 * of live users from the database, then probes the cache for each client type of each user.
 */
#include "dao/pg/org/onlineUser.h"

#include <ctime>

#include "dao/cache/cache.h"
#include "dao/pg/core/pool.h"
#include "pub/cachekeys.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {
// dr=0 keeps only users not marked deleted, so a deleted user's leftover sessions are never
// listed.
constexpr Stmt kLiveUserIDs{"onlineuser.liveids", "select id from sysuser where dr=0"};
}  // namespace

bool IsClientType(std::string_view clientType) {
    for (auto t : kClientTypes)
        if (clientType == t) return true;
    return false;
}

std::string OnlineUser::Key() const { return pub::SessionKey(clienttype, user.id); }

pub::ResStatus OnlineUser::Add(std::string& err) const {
    err = cache::SetOther(Key(), codec::Encode(*this));
    return err.empty() ? pub::StatusOK : pub::StatusInternalError;
}

pub::ResStatus OnlineUser::Get(bool& found, std::string& err) {
    // Decoding goes into a separate record, so a decode failure leaves this one as it was. Any
    // exist value other than 1 counts as no session.
    found = false;
    int32_t exist = 0;
    std::string value;
    if (err = cache::GetOther(Key(), exist, value); !err.empty()) return pub::StatusInternalError;
    if (exist != 1) return pub::StatusOK;
    OnlineUser stored;
    if (err = codec::Decode(value, stored); !err.empty()) return pub::StatusInternalError;
    *this = std::move(stored);
    found = true;
    return pub::StatusOK;
}

pub::ResStatus OnlineUser::Del(std::string& err) const {
    err = cache::DelOther(Key());
    return err.empty() ? pub::StatusOK : pub::StatusInternalError;
}

pub::ResStatus GetAllOnlineUser(std::vector<OnlineUser>& list, std::string& err) {
    list.clear();
    pqxx::result ids;
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        try {
            auto w = c.Begin();
            ids = Exec(w, kLiveUserIDs);
            w.commit();
        } catch (const std::exception& e) {
            err = Fail("GetAllOnlineUser db.Query failed", e);
            return pub::StatusInternalError;
        }
    }
    // Taken once for the whole scan. A session counts only while expiretime is strictly later, so
    // one that expires at this second is left out; expired records stay in the cache and are only
    // skipped.
    const int64_t now = std::time(nullptr);
    for (const auto& row : ids) {
        int32_t uid = 0;
        try {
            uid = row[0].as<int32_t>();
        } catch (const std::exception& e) {
            err = Fail("GetAllOnlineUser row.Next() failed", e);
            return pub::StatusInternalError;
        }
        for (auto type : kClientTypes) {
            OnlineUser ou;
            ou.user.id = uid;
            ou.clienttype = std::string(type);
            bool found = false;
            if (ou.Get(found, err) != pub::StatusOK) {
                logger::Error("GetAllOnlineUser ou.Get failed:", {logger::Err(err)});
                return pub::StatusInternalError;
            }
            if (found && ou.expiretime > now) list.push_back(std::move(ou));
        }
    }
    return pub::StatusOK;
}

}  // namespace pg

// The codec of the records of onlineUser.h.
template struct codec::Record<pg::OnlineUser>;
