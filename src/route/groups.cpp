#include "route/groups.h"

namespace route {

// The fixed order of the groups. A group joins this list once its handlers
// exist; until then its paths fall to the web client like any unknown path.
//   AuthRoute, DashboardRoute, DCRoute, DocRoute, DDRoute, DeptRoute, EDRoute,
//   EICRoute, EIDRoute, EITRoute, EventRoute, FileRoute, LandPageRoute,
//   LDRoute, LPRoute, LQRoute, MsgRoute, OPRoute, OuRoute, PersonRoute,
//   PubRoute, RepRoute, RLRoute, RoleRoute, SIRoute, SICRoute, TCRoute,
//   TRRoute, UDCRoute, UDDRoute, UserRoute, WORoute
void RegisterGroups(Group& v1) {
    AuthRoute(v1);
    DeptRoute(v1);
    DocRoute(v1);
    FileRoute(v1);
    LandPageRoute(v1);
    OPRoute(v1);
    OuRoute(v1);
    PersonRoute(v1);
    PubRoute(v1);
    RLRoute(v1);
    RoleRoute(v1);
    UserRoute(v1);
}

}  // namespace route
