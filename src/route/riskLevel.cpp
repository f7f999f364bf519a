/*
 * Registers the risk-level POST routes under /rl on the API group. Each of the seven routes
 * carries its own session check, and none requires a menu right.
 */
#include "control/riskLevel.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void RLRoute(Group& v1) {
    auto g = v1.Sub("/rl");
    g.Post("/add", control::AddRLHandler, Guard::Session);
    g.Post("/list", control::GetRLListHandler, Guard::Session);
    g.Post("/edit", control::EditRLHandler, Guard::Session);
    g.Post("/delete", control::DeleteRLHandler, Guard::Session);
    // This is the bulk form of /delete.
    g.Post("/deleterls", control::DeleteRLsHandler, Guard::Session);
    g.Post("/checkname", control::CheckRLNameExistHandler, Guard::Session);
    g.Post("/cache", control::GetRLsCacheHandler, Guard::Session);
}

}  // namespace route
