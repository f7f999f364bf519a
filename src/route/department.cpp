#include "control/department.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void DeptRoute(Group& v1) {
    auto g = v1.Sub("/dept");
    g.Post("/list", control::GetDeptsHandler, Guard::Session);
    g.Post("/simplist", control::GetSimpDeptsHandler, Guard::Session);
    g.Post("/validateDeptCode", control::CheckDeptCodeExistHandler, Guard::Session);
    g.Post("/add", control::AddDeptHandler, Guard::Session);
    g.Post("/simpdeptscache", control::GetSimpDeptsCacheHandler, Guard::Session);
    g.Post("/edit", control::EditDeptHandler, Guard::Session);
    g.Post("/delete", control::DelDeptHandler, Guard::Session);
    g.Post("/deletedepts", control::DelDeptsHandler, Guard::Session);
}

}  // namespace route
