/*
 * Builds the /lp route table for pg::LaborProtection: add, list, edit, single and batch delete,
 * code check and cache. Each handler is built by control/archive.h from the record type and its
 * log texts.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/supplies/laborProtection.h"

namespace control {

RouteTable LPRoutes() {
    using R = pg::LaborProtection;
    return {"/lp",
            {
                {"/add", archive::Add<R>("AddLPHandler")},
                {"/list", archive::ListAll<&R::List>()},
                {"/edit", archive::Edit<R>("EditLPHandler")},
                {"/delete", archive::Delete<R>("DeleteLPHandler")},
                {"/deletelps", archive::DeleteList<R>("DeleteLPsHandler invaid parms", "DeleteLPsHandler")},
                {"/checkcode", archive::Check<R>("CheckLPCodeExistHandler")},
                {"/cache", archive::Sync<R>("GetLPCacheHandler")},
            }};
}

}  // namespace control
