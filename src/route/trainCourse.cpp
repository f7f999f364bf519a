/*
 * Registers the training-course routes under /tc, each as a POST on a group made without a guard.
 */
#include "control/trainCourse.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void TCRoute(Group& v1) {
    // The group passes no guard down, so a route added here needs Guard::Session itself.
    auto g = v1.Sub("/tc");
    g.Post("/list", control::GetTCListHandler, Guard::Session);
    g.Post("/cache", control::GetTCCacheHandler, Guard::Session);
    g.Post("/checkname", control::CheckTCNameExistHandler, Guard::Session);
    g.Post("/add", control::AddTrainCourseHandler, Guard::Session);
    g.Post("/edit", control::EditTrainCourseHandler, Guard::Session);
    g.Post("/delete", control::DeleteTrainCourseHandler, Guard::Session);
    g.Post("/deletes", control::DeleteTCsHandler, Guard::Session);
}

}  // namespace route
