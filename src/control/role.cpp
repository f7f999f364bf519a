#include "control/role.h"

#include "control/binding.h"
#include "dao/pg/role.h"

namespace control {

void GetRolesHandler(route::Context& c) {
    std::vector<pg::Role> roles;
    pub::ResStatus s = pg::GetRoles(roles);
    ResponseSuccess(c, s, roles);
}

void CheckRoleNameExistHandler(route::Context& c) {
    pg::RoleReq r;
    if (!BindAs(c, "CheckRoleNameExistHandler with invalid param", r, true)) return;
    ResponseSuccess(c, r.CheckNameExist(), r);
}

void AddRoleHandler(route::Context& c) {
    pg::RoleReq r;
    if (!BindAs(c, "AddRoleHandler invalid param", r, true)) return;
    if (!CurrentUser(c, "AddRoleHandler", &r, r.createuser.id)) return;
    ResponseSuccess(c, r.Add(), r);
}

void DeleteRoleHandler(route::Context& c) {
    pg::RoleReq r;
    if (!BindAs(c, "DeleteRoleHandler invalid params", r, true)) return;
    if (!CurrentUser(c, "DeleteRoleHandler", &r, r.modifyuser.id)) return;
    ResponseSuccess(c, r.Delete(), r);
}

void DeleteRolesHandler(route::Context& c) {
    std::vector<pg::RoleReq> roles;
    if (!BindList(c, "DeleteRolesHandler invalid params", roles, true)) return;
    int32_t uid = 0;
    if (!CurrentUser(c, "DeleteRolesHandler", &roles, uid)) return;
    ResponseSuccess(c, pg::DeleteRoles(roles, uid), roles);
}

void EditRoleHandler(route::Context& c) {
    pg::RoleReq r;
    if (!BindAs(c, "EditRoleHandler invalid param", r, true)) return;
    if (!CurrentUser(c, "EditRoleHandler", &r, r.modifyuser.id)) return;
    ResponseSuccess(c, r.Edit(), r);
}

void GetRoleMenusHandler(route::Context& c) {
    pg::RoleReq r;
    if (!BindAs(c, "GetRoleMenusHandler invalid param", r, true)) return;
    std::optional<pg::SystemMenus> menus;
    pub::ResStatus s = r.GetRoleMenus(menus);
    ResponseSuccess(c, s, menus);
}

void UpdateRoleMenusHandler(route::Context& c) {
    pg::ParamsRoleMenu p;
    if (!BindAs(c, "UpdateRoleMenusHandler invalid param", p, true)) return;
    if (!CurrentUser(c, "UpdateRoleMenus", &p, p.role.modifyuser.id)) return;
    ResponseSuccess(c, p.RoleMenuUpdate(), p);
}

}  // namespace control
