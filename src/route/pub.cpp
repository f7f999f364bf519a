/*
 * Registers /pub/sysinfo behind a session check, and /pub/ping open to any caller.
 */
#include "control/pub.h"
#include "control/response.h"
#include "route/groups.h"

namespace route {

void PubRoute(Group& v1) {
    auto g = v1.Sub("/pub");
    g.Post("/sysinfo", control::PubSysInfoHandler, Guard::Session);
    g.Post("/ping", control::PubServerPing);
}

}  // namespace route
