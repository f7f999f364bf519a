/*
 * Builds the /eit route table for pg::ExectiveTemplate. Each path maps to a handler that
 * control/archive.h builds from the record type, a data call and the log texts passed here.
 * `/list` and `/cache` take no log text and no record type.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/archives/exectiveTemplate.h"

namespace control {

RouteTable EITRoutes() {
    using R = pg::ExectiveTemplate;
    return {"/eit",
            {
                {"/list", archive::ListAll<&pg::GetEITList>()},
                {"/cache", archive::Sync<pg::EITCache, &pg::EITCache::GetEITCahce>("GetEITCacheHandler")},
                {"/add", archive::Add<R>("AddEITHandler", "AddEITHandler invalid params")},
                {"/edit", archive::Edit<R>("EditEITHandler", "EditEITHandler invalid params")},
                {"/delete", archive::Delete<R>("DeleteEITHandler", "DeleteEITHandler invalid params")},
                {"/deletes", archive::DeleteList<R, &pg::DeleteEITs>("DeleteEITsHandler invalid params", "DeleteEITsHandler")},
                {"/checkcode", archive::Check<R, &R::CheckCodeExist>("CheckEITCodeExistHandler", "CheckEITCodeExistHandler invalid params")},
            }};
}

}  // namespace control
