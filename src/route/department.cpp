/*
 * Registers the department routes under /dept; the reads need only the session check, while add,
 * edit and both deletes also run a rights check, which answers and stops the request when it
 * fails.
 */
#include "control/department.h"
#include "dao/pg/org/department.h"
#include "route/groups.h"
#include "route/right.h"

namespace route {

// Each route carries its own session check; the writes also need the
// departments screen's right.
void DeptRoute(Group& v1) {
    auto g = v1.Sub("/dept");
    // Built once and copied into each writing route's checks, which run only after the session
    // check has let the request on.
    const Check dept = NeedRight<pg::Department>({kMenuDepartment});
    g.Post("/list", control::GetDeptsHandler, Guard::Session);
    g.Post("/simplist", control::GetSimpDeptsHandler, Guard::Session);
    g.Post("/validateDeptCode", control::CheckDeptCodeExistHandler, Guard::Session);
    g.Post("/add", control::AddDeptHandler, Guard::Session, {dept});
    g.Post("/simpdeptscache", control::GetSimpDeptsCacheHandler, Guard::Session);
    g.Post("/edit", control::EditDeptHandler, Guard::Session, {dept});
    g.Post("/delete", control::DelDeptHandler, Guard::Session, {dept});
    g.Post("/deletedepts", control::DelDeptsHandler, Guard::Session,
           {NeedRight<std::vector<pg::Department>>({kMenuDepartment})});
}

}  // namespace route
