#include "control/role.h"
#include "dao/pg/org/role.h"
#include "route/groups.h"
#include "route/right.h"

namespace route {

void RoleRoute(Group& v1) {
    Group g = v1.Sub("/role");
    // Each route carries its own session check. The role list also feeds
    // the user screen's role picker, and the name check only tells whether
    // a name is taken: both stay open to every session.
    g.Post("/list", control::GetRolesHandler, Guard::Session);
    g.Post("/validatename", control::CheckRoleNameExistHandler, Guard::Session);
    g.Post("/add", control::AddRoleHandler, Guard::Session, {NeedRight<pg::RoleReq>({kMenuRole})});
    g.Post("/delete", control::DeleteRoleHandler, Guard::Session, {NeedRight<pg::RoleReq>({kMenuRole})});
    g.Post("/deleteroles", control::DeleteRolesHandler, Guard::Session,
           {NeedRight<std::vector<pg::RoleReq>>({kMenuRole})});
    g.Post("/edit", control::EditRoleHandler, Guard::Session, {NeedRight<pg::RoleReq>({kMenuRole})});
    g.Post("/getmenus", control::GetRoleMenusHandler, Guard::Session,
           {NeedRight<pg::RoleReq>({kMenuRole, kMenuPermission})});
    g.Post("/updaterolemenus", control::UpdateRoleMenusHandler, Guard::Session,
           {NeedRight<pg::ParamsRoleMenu>({kMenuRole, kMenuPermission})});
}

}  // namespace route
