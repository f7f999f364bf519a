/*
 * Registers the /udd routes as POST routes under one session guard set on the group.
 */
#include "control/userDefineDoc.h"
#include "route/groups.h"

namespace route {

// One session check on the whole group.
void UDDRoute(Group& v1) {
    // Routes below pass no guard of their own and take this one.
    auto g = v1.Sub("/udd", Guard::Session);
    g.Post("/add", control::AddUDDHandler);
    g.Post("/edit", control::EditUDDHandler);
    g.Post("/delete", control::DeleteUDDHandler);
    g.Post("/deleteudds", control::DeleteUDDsHandler);
    g.Post("/list", control::GetUDDListHandler);
    g.Post("/all", control::GetUDDAllHandler);
    g.Post("/checkcode", control::CheckUDDCodeExistHandler);
    g.Post("/cache", control::GetUDDCacheHandler);
}

}  // namespace route
