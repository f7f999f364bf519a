#include "control/onlineUser.h"

#include "control/frame.h"
#include "dao/pg/org/onlineUser.h"

namespace control {

void GetOnlineUserHandler(http::Context& c) {
    std::vector<pg::OnlineUser> list;
    std::string err;
    pub::ResStatus status = pg::GetAllOnlineUser(list, err);
    ResponseSuccess(c, status, list);
}

void RemoveOnlineUserHandler(http::Context& c) {
    pg::OnlineUser ou;
    if (!BindJSONLog(c, "RemoveOnlineUserHandler invaid parms", ou)) return;
    // The client type becomes part of a cache key: only the two session kinds
    // may be named, never an arbitrary key.
    if (!pg::IsClientType(ou.clienttype)) {
        logger::Info("RemoveOnlineUserHandler check ClientType unknown");
        ResponseError(c, pub::CodeClientUnknown);
        return;
    }
    std::string err;
    pub::ResStatus status = ou.Del(err);
    if (status != pub::StatusOK) logger::Error("RemoveOnlineUserHandler ou.Del failed", {logger::Err(err)});
    ResponseSuccess(c, status, ou);
}

}  // namespace control
