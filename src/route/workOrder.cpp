/*
 * Registers the work-order routes under /wo, among them confirmation and the reference lookup,
 * each as a POST with its own session guard.
 */
#include "control/workOrder.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void WORoute(Group& v1) {
    // The group carries no guard, so a route added here must pass Guard::Session itself.
    auto g = v1.Sub("/wo");
    g.Post("/list", control::GetWOListHanlder, Guard::Session);
    g.Post("/detail", control::GetWOInfoByIDHandler, Guard::Session);
    g.Post("/add", control::AddWOHandler, Guard::Session);
    g.Post("/edit", control::EditWOHandler, Guard::Session);
    g.Post("/delete", control::DeleteWOHandler, Guard::Session);
    g.Post("/deletewos", control::DeleteWOsHandler, Guard::Session);
    g.Post("/confirm", control::ConfirmWOHandler, Guard::Session);
    g.Post("/cancelconfirm", control::CancelConfirmWOHandler, Guard::Session);
    g.Post("/refer", control::GetWOReferHandler, Guard::Session);
}

}  // namespace route
