/*
 * Registers the POST routes under /ld on the API group. Each of the nine routes binds its control
 * handler with its own session check, and none of them needs a menu right.
 */
#include "control/lpaIssueDoc.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void LDRoute(Group& v1) {
    auto g = v1.Sub("/ld");
    g.Post("/add", control::AddLDHandler, Guard::Session);
    g.Post("/wizard", control::WiardAddLDHandler, Guard::Session);
    g.Post("/list", control::GetLDListHandler, Guard::Session);
    g.Post("/detail", control::GetLDInfoByHIDHandler, Guard::Session);
    g.Post("/edit", control::EditLDHandler, Guard::Session);
    g.Post("/delete", control::DeleteLDHandler, Guard::Session);
    // Confirming and undoing a confirmation are two separate routes, and both need only a session.
    g.Post("/confirm", control::ConfirmLDHandler, Guard::Session);
    g.Post("/cancelconfirm", control::CancelConfirmLDHandler, Guard::Session);
    g.Post("/rep", control::GetLDReportHandler, Guard::Session);
}

}  // namespace route
