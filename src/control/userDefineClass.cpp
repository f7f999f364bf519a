#include "control/userDefineClass.h"

#include "control/archive.h"
#include "dao/pg/archives/userDefineClass.h"

namespace control {

RouteTable UDCRoutes() {
    using R = pg::UserDefineClass;
    return {"/udc",
            {
                {"/add", archive::Add<R>("AddUDCHandler")},
                {"/list", archive::ListAll<&pg::GetUDCList>()},
                {"/edit", archive::Edit<R>("EditUDCHandler")},
                {"/delete", archive::Delete<R>("DeleteUDCHandler")},
                {"/deleteudcs", archive::DeleteList<R, &pg::DeleteUDCs>("DelUDCsHandler invaid parms", "DelUDCsHandler")},
                {"/checkname", archive::Check<R, &R::CheckNameExist>("CheckUDCNameExistHandler")},
                {"/cache", archive::Sync<pg::UDCCache, &pg::UDCCache::GetUDCsCache>("GetUDCsCacheHandler")},
            }};
}

}  // namespace control
