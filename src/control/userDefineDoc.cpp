#include "control/userDefineDoc.h"

#include "control/archive.h"
#include "dao/pg/archives/userDefineDoc.h"

namespace control {

using pg::UserDefineDoc;

void AddUDDHandler(route::Context& c) { archive::Add<UserDefineDoc>(c, "AddUDDHandler"); }
void EditUDDHandler(route::Context& c) { archive::Edit<UserDefineDoc>(c, "EditUDDHandler"); }
void DeleteUDDHandler(route::Context& c) { archive::Delete<UserDefineDoc>(c, "DeleteUDDHandler"); }
void DeleteUDDsHandler(route::Context& c) {
    archive::DeleteList<UserDefineDoc, pg::DeleteUDDs>(c, "DeleteUDDsHandler invalid params", "DelUDDsHandler");
}
// The archives of the posted class, each carrying that class as posted.
void GetUDDListHandler(route::Context& c) {
    pg::UserDefineClass cls;
    if (!BindJSONLog(c, "GetUDDsHandler invalid parm", cls)) return;
    std::string err;
    auto [list, st] = pg::GetUDDList(cls, err);
    ResponseSuccess(c, st, list);
}
void GetUDDAllHandler(route::Context& c) { archive::ListAll<pg::GetUDDAll>(c); }
void CheckUDDCodeExistHandler(route::Context& c) {
    archive::Check<UserDefineDoc, &UserDefineDoc::CheckCodeExist>(c, "CheckUDDCodeExistHandler");
}
void GetUDDCacheHandler(route::Context& c) {
    archive::Sync<pg::UDDCache, &pg::UDDCache::GetUDDCache>(c, "GetUDDCacheHandler");
}

}  // namespace control
