/*
 * Registers six POST routes under /dd, each inheriting the group's guard, so each body may be as
 * large as the session limit.
 */
#include "control/disposeDoc.h"
#include "route/groups.h"

namespace route {

// The session check on the whole group.
void DDRoute(Group& v1) {
    auto g = v1.Sub("/dd", Guard::Session);
    g.Post("/add", control::AddDDHandler);
    g.Post("/edit", control::EditDDHandler);
    g.Post("/delete", control::DeleteDDhandler);
    g.Post("/confirm", control::ConfirmDDhandler);
    g.Post("/cancelconfirm", control::CancelConfirmDDhandler);
    g.Post("/list", control::GetDDListHandler);
}

}  // namespace route
