#include "control/onlineUser.h"
#include "route/groups.h"
#include "route/right.h"

namespace route {

void OuRoute(Group& v1) {
    Group g = v1.Sub("/ou", Guard::Session);
    // The online-users screen's right opens both.
    g.Post("/list", control::GetOnlineUserHandler, Guard::None, {NeedRight({kMenuOnlineUser})});
    g.Post("/remove", control::RemoveOnlineUserHandler, Guard::None, {NeedRight({kMenuOnlineUser})});
}

}  // namespace route
