#include "route/groups.h"

namespace route {

// The groups register in the fixed order of the calls below. A group joins
// this list once its handlers exist; until then its paths fall to the web
// client like any unknown path.
void RegisterGroups(Group& v1) {
    AuthRoute(v1);
    DashboardRoute(v1);
    DCRoute(v1);
    DDRoute(v1);
    DeptRoute(v1);
    DocRoute(v1);
    EDRoute(v1);
    EICRoute(v1);
    EIDRoute(v1);
    EITRoute(v1);
    EventRoute(v1);
    FileRoute(v1);
    LandPageRoute(v1);
    LDRoute(v1);
    LPRoute(v1);
    LQRoute(v1);
    MsgRoute(v1);
    OPRoute(v1);
    OuRoute(v1);
    PersonRoute(v1);
    PubRoute(v1);
    RepRoute(v1);
    RLRoute(v1);
    RoleRoute(v1);
    SIRoute(v1);
    SICRoute(v1);
    TCRoute(v1);
    TRRoute(v1);
    UDCRoute(v1);
    UDDRoute(v1);
    UserRoute(v1);
    WORoute(v1);
}

}  // namespace route
