/*
 * Builds the "/udc" route table: each path is served by an archive template instantiated for
 * pg::UserDefineClass and given a handler name, and /list reads every record through R::List.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/archives/userDefineClass.h"

namespace control {

RouteTable UDCRoutes() {
    using R = pg::UserDefineClass;
    return {"/udc",
            {
                {"/add", archive::Add<R>("AddUDCHandler")},
                {"/list", archive::ListAll<&R::List>()},
                {"/edit", archive::Edit<R>("EditUDCHandler")},
                {"/delete", archive::Delete<R>("DeleteUDCHandler")},
                {"/deleteudcs", archive::DeleteList<R>("DelUDCsHandler invaid parms", "DelUDCsHandler")},
                {"/checkname", archive::Check<R>("CheckUDCNameExistHandler")},
                {"/cache", archive::Sync<R>("GetUDCsCacheHandler")},
            }};
}

}  // namespace control
