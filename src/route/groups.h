#pragma once
// The route groups under /api/v1. A group whose handlers are built from its
// entity's declaration is a route table of its handler file, registered by
// Mount; the other groups' files define their functions. RegisterGroups
// takes them in their fixed order.
#include "control/routes.h"
#include "route/engine.h"

namespace route {

// Registers every route group on the /api/v1 group, in the fixed order.
void RegisterGroups(Group& v1);

// Registers a route table on the /api/v1 group, every route behind the
// session check.
void Mount(Group& v1, const control::RouteTable& table);

// One function per group, each in its entity's file.
void AuthRoute(Group& v1);
void DashboardRoute(Group& v1);
void DeptRoute(Group& v1);
void DocRoute(Group& v1);
void EventRoute(Group& v1);
void FileRoute(Group& v1);
void LandPageRoute(Group& v1);
void MsgRoute(Group& v1);
void OPRoute(Group& v1);
void OuRoute(Group& v1);
void PersonRoute(Group& v1);
void PubRoute(Group& v1);
void RepRoute(Group& v1);
void RoleRoute(Group& v1);
void SIRoute(Group& v1);
void TCRoute(Group& v1);
void UDDRoute(Group& v1);
void UserRoute(Group& v1);

}  // namespace route
