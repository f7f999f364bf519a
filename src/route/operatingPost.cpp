#include "control/operatingPost.h"
#include "route/groups.h"

namespace route {

// One session check on the whole group.
void OPRoute(Group& v1) {
    auto g = v1.Sub("/op", Guard::Session);
    g.Post("/add", control::AddOPHandler);
    g.Post("/list", control::GetOPListHandler);
    g.Post("/edit", control::EditOPHandler);
    g.Post("/delete", control::DeleteOPHandler);
    g.Post("/deleteops", control::DeleteOPsHandler);
    g.Post("/checkname", control::CheckOPNameExistHandler);
    g.Post("/cache", control::GetOPCacheHandler);
}

}  // namespace route
