#include "control/person.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void PersonRoute(Group& v1) {
    auto g = v1.Sub("/person");
    g.Post("/list", control::GetPersonsHandler, Guard::Session);
    g.Post("/cache", control::GetPersonsCacheHandler, Guard::Session);
}

}  // namespace route
