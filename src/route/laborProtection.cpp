/*
 * Registers the labor-protection POST routes under /lp on the API group. Each route binds one
 * control handler and carries its own session check; none of them asks for a menu right.
 */
#include "control/laborProtection.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void LPRoute(Group& v1) {
    auto g = v1.Sub("/lp");
    g.Post("/add", control::AddLPHandler, Guard::Session);
    g.Post("/list", control::GetLPListHandler, Guard::Session);
    g.Post("/edit", control::EditLPHandler, Guard::Session);
    g.Post("/delete", control::DeleteLPHandler, Guard::Session);
    // This is the bulk form of /delete, with the same guard.
    g.Post("/deletelps", control::DeleteLPsHandler, Guard::Session);
    g.Post("/checkcode", control::CheckLPCodeExistHandler, Guard::Session);
    g.Post("/cache", control::GetLPCacheHandler, Guard::Session);
}

}  // namespace route
