/*
 * Registers seven POST routes under /eid behind the session check; registering the same path twice
 * in this group would leave only the later handler in place.
 */
#include "control/exectiveItemDoc.h"
#include "route/groups.h"

namespace route {

// The session check is on the group.
void EIDRoute(Group& v1) {
    auto g = v1.Sub("/eid", Guard::Session);
    g.Post("/list", control::GetEIDListHandler);
    g.Post("/cache", control::GetEIDCacheHandler);
    g.Post("/add", control::AddEIDHandler);
    g.Post("/edit", control::EditEIDHandler);
    g.Post("/delete", control::DeleteEIDHandler);
    g.Post("/deletes", control::DeleteEIDsHandler);
    g.Post("/checkcode", control::CheckEIDCodeExistHandler);
}

}  // namespace route
