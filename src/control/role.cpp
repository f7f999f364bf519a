/*
 * Serves the role routes. Add, edit and single delete go through archive templates. The list, name
 * check, batch delete and menu rights call pg directly, and answer with the status and the list,
 * the menus or the bound request as data.
 */
#include "control/role.h"

#include "control/archive.h"
#include "control/frame.h"
#include "dao/pg/org/role.h"

namespace control {

void GetRolesHandler(http::Context& c) {
    std::vector<pg::Role> roles;
    std::string err;
    pub::ResStatus s = pg::GetRoles(roles, err);
    // The list goes out with whatever status GetRoles gave.
    ResponseSuccess(c, s, roles);
}

void CheckRoleNameExistHandler(http::Context& c) {
    pg::RoleReq r;
    if (!BindJSONLog(c, "CheckRoleNameExistHandler with invalid param", r)) return;
    std::string err;
    // The bound request itself is echoed as data beside the check's status.
    ResponseSuccess(c, r.CheckNameExist(err), r);
}

void AddRoleHandler(http::Context& c) { archive::Add<pg::RoleReq>(c, "AddRoleHandler"); }

void DeleteRoleHandler(http::Context& c) {
    archive::Delete<pg::RoleReq>(c, "DeleteRoleHandler", "DeleteRoleHandler invalid params");
}

void DeleteRolesHandler(http::Context& c) {
    std::vector<pg::RoleReq> roles;
    // The body is bound before the user is read, so a bad body is rejected first. The whole list
    // is then deleted in one call with the caller's id.
    if (!BindJSONList(c, "DeleteRolesHandler invalid params", roles, Rules::Apply)) return;
    int32_t uid = 0;
    if (!CurrentUser(c, "DeleteRolesHandler", &roles, uid)) return;
    std::string err;
    ResponseSuccess(c, pg::DeleteRoles(roles, uid, err), roles);
}

void EditRoleHandler(http::Context& c) { archive::Edit<pg::RoleReq>(c, "EditRoleHandler"); }

void GetRoleMenusHandler(http::Context& c) {
    pg::RoleReq r;
    if (!BindJSONLog(c, "GetRoleMenusHandler invalid param", r)) return;
    std::optional<pg::SystemMenus> menus;
    std::string err;
    pub::ResStatus s = r.GetRoleMenus(menus, err);
    ResponseSuccess(c, s, menus);
}

void UpdateRoleMenusHandler(http::Context& c) {
    pg::ParamsRoleMenu p;
    if (!BindJSONLog(c, "UpdateRoleMenusHandler invalid param", p)) return;
    // CurrentUser fills role.modifyuser.id from the session before the update runs.
    if (!CurrentUser(c, "UpdateRoleMenus", &p, p.role.modifyuser.id)) return;
    std::string err;
    ResponseSuccess(c, p.RoleMenuUpdate(err), p);
}

}  // namespace control
