/*
 * Registers eight POST routes under /dc; since the group is made with Guard::Session, a route
 * added here without a guard of its own is still guarded.
 */
#include "control/documentClass.h"
#include "route/groups.h"

namespace route {

// The session check sits on the whole group.
void DCRoute(Group& v1) {
    auto g = v1.Sub("/dc", Guard::Session);
    g.Post("/list", control::GetDCListHandler);
    g.Post("/simplist", control::GetSimpDCListHandler);
    g.Post("/simpcache", control::GetSimpDCCacheHandler);
    g.Post("/checkname", control::CheckDCNameExistHandler);
    g.Post("/add", control::AddDCHandler);
    g.Post("/edit", control::EditDCHandler);
    g.Post("/delete", control::DeleteDCHandler);
    g.Post("/deletes", control::DeleteDCsHandler);
}

}  // namespace route
