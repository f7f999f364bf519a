#include "route/groups.h"

#include "control/disposeDoc.h"
#include "control/documentClass.h"
#include "control/exectiveItemClass.h"
#include "control/exectiveItemDoc.h"
#include "control/exectiveTemplate.h"
#include "control/executeDoc.h"
#include "control/laborProtection.h"
#include "control/lpaIssueDoc.h"
#include "control/lpaQuota.h"
#include "control/riskLevel.h"
#include "control/sceneItemClass.h"
#include "control/trainRecord.h"
#include "control/userDefineClass.h"
#include "control/workOrder.h"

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
