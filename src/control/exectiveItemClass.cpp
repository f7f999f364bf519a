#include "control/exectiveItemClass.h"

#include "control/archive.h"
#include "dao/pg/archives/exectiveItemClass.h"

namespace control {

RouteTable EICRoutes() {
    using R = pg::ExectiveItemClass;
    return {"/eic",
            {
                {"/list", archive::ListAll<&R::List>()},
                {"/simplist", archive::ListAll<&R::SimpList>()},
                {"/simpcache", archive::Sync<R>("GetSimpEICCacheHandler")},
                {"/checkname", archive::Check<R, &R::CheckNameExist>("CheckEICNameExistHandler")},
                {"/add", archive::Add<R>("AddEICHandler")},
                {"/edit", archive::Edit<R>("EditEICHandler")},
                {"/delete", archive::Delete<R>("DeleteEICHandler")},
                {"/deletes", archive::DeleteList<R>("DeleteEICsHandler invaid parms", "DeleteEICsHandler")},
            }};
}

}  // namespace control
