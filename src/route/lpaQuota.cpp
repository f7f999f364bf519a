/*
 * Registers the POST routes under /lq on the API group. Every route takes its own session check,
 * and none of them requires a menu right.
 */
#include "control/lpaQuota.h"
#include "route/groups.h"

namespace route {

// Each route carries its own session check.
void LQRoute(Group& v1) {
    auto g = v1.Sub("/lq");
    g.Post("/list", control::GetLQListHanlder, Guard::Session);
    g.Post("/detail", control::GetLQInfoByIDHandler, Guard::Session);
    g.Post("/add", control::AddLQHandler, Guard::Session);
    g.Post("/edit", control::EditLQHandler, Guard::Session);
    g.Post("/delete", control::DeleteLQHandler, Guard::Session);
    g.Post("/confirm", control::ConfirmLQHandler, Guard::Session);
    g.Post("/cancelconfirm", control::CancelConfirmLQHandler, Guard::Session);
    // The two lookups at the end are guarded exactly like the writes above: a session is needed,
    // and no right.
    g.Post("/checkopquota", control::CheckOPQuotaExistHandler, Guard::Session);
    g.Post("/ops", control::GetPeriodOpsHandler, Guard::Session);
}

}  // namespace route
