/*
 * Registers the single POST route /event/list behind the session check.
 */
#include "control/event.h"
#include "route/groups.h"

namespace route {

void EventRoute(Group& v1) {
    auto g = v1.Sub("/event", Guard::Session);
    g.Post("/list", control::GetEventsHandler);
}

}  // namespace route
