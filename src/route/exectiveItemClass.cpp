/*
 * Registers eight POST routes under /eic, each running the session check before its handler and
 * reading a body up to the session limit rather than the open one.
 */
#include "control/exectiveItemClass.h"
#include "route/groups.h"

namespace route {

// The session check sits on the whole group.
void EICRoute(Group& v1) {
    auto g = v1.Sub("/eic", Guard::Session);
    g.Post("/list", control::GetEICListHandler);
    g.Post("/simplist", control::GetSimpEICListHandler);
    g.Post("/simpcache", control::GetSimpEICCacheHandler);
    g.Post("/checkname", control::CheckEICNameExistHandler);
    g.Post("/add", control::AddEICHandler);
    g.Post("/edit", control::EditEICHandler);
    g.Post("/delete", control::DeleteEICHandler);
    g.Post("/deletes", control::DeleteEICsHandler);
}

}  // namespace route
