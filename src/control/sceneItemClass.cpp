#include "control/sceneItemClass.h"

#include "control/archive.h"
#include "dao/pg/archives/sceneItemClass.h"

namespace control {

RouteTable SICRoutes() {
    using R = pg::SceneItemClass;
    return {"/sic",
            {
                {"/list", archive::ListAll<&R::List>()},
                {"/simplist", archive::ListAll<&R::SimpList>()},
                {"/simpcache", archive::Sync<R>("GetSimpSICCacheHandler")},
                {"/checkname", archive::Check<R, &R::CheckNameExist>("CheckSICNameExistHandler")},
                {"/add", archive::Add<R>("AddSICHandler")},
                {"/edit", archive::Edit<R>("EditSICHandler")},
                {"/delete", archive::Delete<R>("DeleteSICHandler")},
                {"/deletes", archive::DeleteList<R>("DeleteSICsHandler invaid parms", "DeleteSICsHandler")},
            }};
}

}  // namespace control
