/*
 * Builds the /eid route table for executive items. Add and edit log bind texts of their own. The
 * cache route syncs a posted pg::EIDCahce in place. Batch delete uses pg::DeleteEIDs with the
 * session user. The code check answers the posted record after CheckCodeExist.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/archives/exectiveItemDoc.h"

namespace control {

RouteTable EIDRoutes() {
    using R = pg::ExectiveItem;
    return {"/eid",
            {
                {"/list", archive::ListAll<&pg::GetEIDsList>()},
                {"/cache", archive::Sync<pg::EIDCahce, &pg::EIDCahce::GetEIDCache>("GetEIDCacheHandler")},
                {"/add", archive::Add<R>("AddEIDHandler", "AddEIDHandler invaid parms")},
                {"/edit", archive::Edit<R>("EditEIDHandler", "EditEIDHandler invaid parms")},
                {"/delete", archive::Delete<R>("DeleteEIDHandler")},
                {"/deletes", archive::DeleteList<R, &pg::DeleteEIDs>("DeleteEIDsHandler invaid parms", "DeleteEIDsHandler")},
                {"/checkcode", archive::Check<R, &R::CheckCodeExist>("CheckEIDCodeExistHandler")},
            }};
}

}  // namespace control
