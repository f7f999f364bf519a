#include "route/groups.h"

namespace route {

// The groups register in the fixed order of the calls below. A group joins
// this list once its handlers exist; until then its paths fall to the web
// client like any unknown path.
void RegisterGroups(Group& v1) {
    AuthRoute(v1);
    DashboardRoute(v1);
    Mount(v1, control::DCRoutes());
    Mount(v1, control::DDRoutes());
    DeptRoute(v1);
    DocRoute(v1);
    Mount(v1, control::EDRoutes());
    Mount(v1, control::EICRoutes());
    Mount(v1, control::EIDRoutes());
    Mount(v1, control::EITRoutes());
    EventRoute(v1);
    FileRoute(v1);
    LandPageRoute(v1);
    Mount(v1, control::LDRoutes());
    Mount(v1, control::LPRoutes());
    Mount(v1, control::LQRoutes());
    MsgRoute(v1);
    OPRoute(v1);
    OuRoute(v1);
    PersonRoute(v1);
    PubRoute(v1);
    RepRoute(v1);
    Mount(v1, control::RLRoutes());
    RoleRoute(v1);
    SIRoute(v1);
    Mount(v1, control::SICRoutes());
    TCRoute(v1);
    Mount(v1, control::TRRoutes());
    Mount(v1, control::UDCRoutes());
    UDDRoute(v1);
    UserRoute(v1);
    Mount(v1, control::WORoutes());
}

void Mount(Group& v1, const control::RouteTable& table) {
    auto g = v1.Sub(table.group, Guard::Session);
    for (const auto& r : table.routes) g.Post(r.path, r.handle);
}

}  // namespace route
