#include "control/documentClass.h"

#include "control/archive.h"
#include "dao/pg/library/documentClass.h"

namespace control {

RouteTable DCRoutes() {
    using R = pg::DocumentClass;
    return {"/dc",
            {
                {"/list", archive::ListAll<&R::List>()},
                {"/simplist", archive::ListAll<&R::SimpList>()},
                {"/simpcache", archive::Sync<R>("GetSimpDCCacheHandler")},
                {"/checkname", archive::Check<R, &R::CheckNameExist>("CheckDCNameExistHandler")},
                {"/add", archive::Add<R>("AddDCHandler")},
                {"/edit", archive::Edit<R>("EditDCHandler")},
                {"/delete", archive::Delete<R>("DeleteDCHandler")},
                {"/deletes", archive::DeleteList<R>("DeleteDCsHandler invaid parms", "DeleteDCsHandler")},
            }};
}

}  // namespace control
