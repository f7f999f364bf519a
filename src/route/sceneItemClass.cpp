/*
 * Registers the scene-item-class routes under /sic. One session check on the group covers all
 * eight routes, and none of them asks for a menu right.
 */
#include "control/sceneItemClass.h"
#include "route/groups.h"

namespace route {

// The session check sits on the whole group.
void SICRoute(Group& v1) {
    auto g = v1.Sub("/sic", Guard::Session);
    g.Post("/list", control::GetSICListHandler);
    g.Post("/simplist", control::GetSimpSICListHandler);
    g.Post("/simpcache", control::GetSimpSICCacheHandler);
    g.Post("/checkname", control::CheckSICNameExistHandler);
    g.Post("/add", control::AddSICHandler);
    g.Post("/edit", control::EditSICHandler);
    g.Post("/delete", control::DeleteSICHandler);
    // This is the bulk form of /delete.
    g.Post("/deletes", control::DeleteSICsHandler);
}

}  // namespace route
