#include "control/userDefineClass.h"

#include "control/archive.h"
#include "dao/pg/archives/userDefineClass.h"

namespace control {

using pg::UserDefineClass;

void AddUDCHandler(route::Context& c) { archive::Add<UserDefineClass>(c, "AddUDCHandler"); }
void GetUDCListHandler(route::Context& c) { archive::ListAll<pg::GetUDCList>(c); }
void EditUDCHandler(route::Context& c) { archive::Edit<UserDefineClass>(c, "EditUDCHandler"); }
void DeleteUDCHandler(route::Context& c) { archive::Delete<UserDefineClass>(c, "DeleteUDCHandler"); }
void DeleteUDCsHandler(route::Context& c) {
    archive::DeleteList<UserDefineClass, pg::DeleteUDCs>(c, "DelUDCsHandler invaid parms", "DelUDCsHandler");
}
void CheckUDCNameExistHandler(route::Context& c) {
    archive::Check<UserDefineClass, &UserDefineClass::CheckNameExist>(c, "CheckUDCNameExistHandler");
}
void GetUDCsCacheHandler(route::Context& c) {
    archive::Sync<pg::UDCCache, &pg::UDCCache::GetUDCsCache>(c, "GetUDCsCacheHandler");
}

}  // namespace control
