#pragma once
// The route groups under /api/v1. Each group's file defines its function;
// RegisterGroups calls them in their fixed order.
#include "route/engine.h"

namespace route {

// Registers every route group on the /api/v1 group, in the fixed order.
void RegisterGroups(Group& v1);

// One function per group, each in its entity's file.
void AuthRoute(Group& v1);
void DashboardRoute(Group& v1);
void DCRoute(Group& v1);
void DDRoute(Group& v1);
void DeptRoute(Group& v1);
void DocRoute(Group& v1);
void EDRoute(Group& v1);
void EICRoute(Group& v1);
void EIDRoute(Group& v1);
void EITRoute(Group& v1);
void EventRoute(Group& v1);
void FileRoute(Group& v1);
void LandPageRoute(Group& v1);
void LDRoute(Group& v1);
void LPRoute(Group& v1);
void LQRoute(Group& v1);
void MsgRoute(Group& v1);
void OPRoute(Group& v1);
void OuRoute(Group& v1);
void PersonRoute(Group& v1);
void PubRoute(Group& v1);
void RepRoute(Group& v1);
void RLRoute(Group& v1);
void RoleRoute(Group& v1);
void SIRoute(Group& v1);
void SICRoute(Group& v1);
void TCRoute(Group& v1);
void TRRoute(Group& v1);
void UDCRoute(Group& v1);
void UDDRoute(Group& v1);
void UserRoute(Group& v1);
void WORoute(Group& v1);

}  // namespace route
