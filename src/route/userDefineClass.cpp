/*
 * Registers the /udc routes as POST routes, each with its own session guard.
 */
#include "control/userDefineClass.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void UDCRoute(Group& v1) {
    // The group is made without a guard, so a new route here needs Guard::Session passed
    // explicitly.
    auto g = v1.Sub("/udc");
    g.Post("/add", control::AddUDCHandler, Guard::Session);
    g.Post("/list", control::GetUDCListHandler, Guard::Session);
    g.Post("/edit", control::EditUDCHandler, Guard::Session);
    g.Post("/delete", control::DeleteUDCHandler, Guard::Session);
    g.Post("/deleteudcs", control::DeleteUDCsHandler, Guard::Session);
    g.Post("/checkname", control::CheckUDCNameExistHandler, Guard::Session);
    g.Post("/cache", control::GetUDCsCacheHandler, Guard::Session);
}

}  // namespace route
