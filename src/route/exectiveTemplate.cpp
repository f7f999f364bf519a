#include "control/exectiveTemplate.h"
#include "route/groups.h"

namespace route {

// The session check is on the group; "deletes" is joined to the group path
// like the others.
void EITRoute(Group& v1) {
    auto g = v1.Sub("/eit", Guard::Session);
    g.Post("/list", control::GetEITListHandler);
    g.Post("/cache", control::GetEITCacheHandler);
    g.Post("/add", control::AddEITHandler);
    g.Post("/edit", control::EditEITHandler);
    g.Post("/delete", control::DeleteEITHandler);
    g.Post("deletes", control::DeleteEITsHandler);
    g.Post("/checkcode", control::CheckEITCodeExistHandler);
}

}  // namespace route
