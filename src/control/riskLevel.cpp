/*
 * Builds the /rl route table for pg::RiskLevel, each route's handler made by an archive template
 * from the type and its texts. Only /list names a member, RiskLevel::List; the rest take the type
 * alone.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/archives/riskLevel.h"

namespace control {

RouteTable RLRoutes() {
    using R = pg::RiskLevel;
    return {"/rl",
            {
                {"/add", archive::Add<R>("AddRLHandler")},
                {"/list", archive::ListAll<&R::List>()},
                {"/edit", archive::Edit<R>("EditRLHandler")},
                {"/delete", archive::Delete<R>("DeleteRLHandler")},
                {"/deleterls", archive::DeleteList<R>("DeleteRLsHandler invaid parms", "DeleteRLsHandler")},
                {"/checkname", archive::Check<R>("CheckRLNameExistHandler")},
                {"/cache", archive::Sync<R>("GetRLsCacheHandler")},
            }};
}

}  // namespace control
