#include "control/onlineUser.h"
#include "route/groups.h"

namespace route {

void OuRoute(Group& v1) {
    Group g = v1.Sub("/ou", Guard::Session);
    g.Post("/list", control::GetOnlineUserHandler);
    g.Post("/remove", control::RemoveOnlineUserHandler);
}

}  // namespace route
