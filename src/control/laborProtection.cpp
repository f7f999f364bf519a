#include "control/laborProtection.h"

#include "control/archive.h"
#include "dao/pg/supplies/laborProtection.h"

namespace control {

RouteTable LPRoutes() {
    using R = pg::LaborProtection;
    return {"/lp",
            {
                {"/add", archive::Add<R>("AddLPHandler")},
                {"/list", archive::ListAll<&pg::GetLPList>()},
                {"/edit", archive::Edit<R>("EditLPHandler")},
                {"/delete", archive::Delete<R>("DeleteLPHandler")},
                {"/deletelps", archive::DeleteList<R, &pg::DeleteLPs>("DeleteLPsHandler invaid parms", "DeleteLPsHandler")},
                {"/checkcode", archive::Check<R, &R::CheckCodeExist>("CheckLPCodeExistHandler")},
                {"/cache", archive::Sync<pg::LPCache, &pg::LPCache::GetLPsCache>("GetLPCacheHandler")},
            }};
}

}  // namespace control
