/*
 * Registers the training-record routes under /tr as POST routes, among them confirmation and two
 * reports, on a group made without a guard.
 */
#include "control/trainRecord.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void TRRoute(Group& v1) {
    // Nothing comes from the group, so a route added here must pass Guard::Session itself.
    auto g = v1.Sub("/tr");
    g.Post("/add", control::AddTRHandler, Guard::Session);
    g.Post("/list", control::GetTRListHandler, Guard::Session);
    g.Post("/detail", control::GetTRInfoByHIDHandler, Guard::Session);
    g.Post("/edit", control::EditTRHandler, Guard::Session);
    g.Post("/delete", control::DeleteTRHandler, Guard::Session);
    g.Post("/confirm", control::ConfirmTRHandler, Guard::Session);
    g.Post("/cancelconfirm", control::CancelConfirmTRHandler, Guard::Session);
    g.Post("/glrep", control::GetGiveLessonsReportHandler, Guard::Session);
    g.Post("/rtrep", control::GetReciveTrainingReportHandler, Guard::Session);
}

}  // namespace route
