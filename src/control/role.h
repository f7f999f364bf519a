#pragma once
// Handlers of the /role routes: roles, their members and menu rights.
#include "route/context.h"

namespace control {

void GetRolesHandler(route::Context& c);
void CheckRoleNameExistHandler(route::Context& c);
void AddRoleHandler(route::Context& c);
void DeleteRoleHandler(route::Context& c);
void DeleteRolesHandler(route::Context& c);
void EditRoleHandler(route::Context& c);
void GetRoleMenusHandler(route::Context& c);
void UpdateRoleMenusHandler(route::Context& c);

}  // namespace control
