#pragma once
// Handlers of the /role routes: roles, their members and menu rights.
#include "http/context.h"

namespace control {

void GetRolesHandler(http::Context& c);
void CheckRoleNameExistHandler(http::Context& c);
void AddRoleHandler(http::Context& c);
void DeleteRoleHandler(http::Context& c);
void DeleteRolesHandler(http::Context& c);
void EditRoleHandler(http::Context& c);
void GetRoleMenusHandler(http::Context& c);
void UpdateRoleMenusHandler(http::Context& c);

}  // namespace control
