#include "control/operatingPost.h"
#include "dao/pg/org/operatingPost.h"
#include "route/groups.h"
#include "route/right.h"

namespace route {

// One session check on the whole group; the writes also need the posts
// screen's right.
void OPRoute(Group& v1) {
    auto g = v1.Sub("/op", Guard::Session);
    const Check post = NeedRight<pg::OperatingPost>({kMenuOperatingPost});
    g.Post("/add", control::AddOPHandler, Guard::None, {post});
    g.Post("/list", control::GetOPListHandler);
    g.Post("/edit", control::EditOPHandler, Guard::None, {post});
    g.Post("/delete", control::DeleteOPHandler, Guard::None, {post});
    g.Post("/deleteops", control::DeleteOPsHandler, Guard::None,
           {NeedRight<std::vector<pg::OperatingPost>>({kMenuOperatingPost})});
    g.Post("/checkname", control::CheckOPNameExistHandler);
    g.Post("/cache", control::GetOPCacheHandler);
}

}  // namespace route
