/*
 * Handlers for user-defined documents, most of them forwarding to an archive template instantiated
 * for pg::UserDefineDoc or for a pg function, with the handler name as a string.
 */
#include "control/userDefineDoc.h"

#include "control/archive.h"
#include "dao/pg/archives/userDefineDoc.h"

namespace control {

using pg::UserDefineDoc;

void AddUDDHandler(http::Context& c) { archive::Add<UserDefineDoc>(c, "AddUDDHandler"); }
void EditUDDHandler(http::Context& c) { archive::Edit<UserDefineDoc>(c, "EditUDDHandler"); }
void DeleteUDDHandler(http::Context& c) { archive::Delete<UserDefineDoc>(c, "DeleteUDDHandler"); }
void DeleteUDDsHandler(http::Context& c) {
    archive::DeleteList<UserDefineDoc, pg::DeleteUDDs>(c, "DeleteUDDsHandler invalid params", "DelUDDsHandler");
}
// The archives of the posted class, each carrying that class as posted.
void GetUDDListHandler(http::Context& c) {
    // Binds a class record, not a document; GetUDDList's status decides the reply to its list.
    pg::UserDefineClass cls;
    if (!BindJSONLog(c, "GetUDDsHandler invalid parm", cls)) return;
    std::string err;
    auto [list, st] = pg::GetUDDList(cls, err);
    ResponseSuccess(c, st, list);
}
void GetUDDAllHandler(http::Context& c) { archive::ListAll<pg::GetUDDAll>(c); }
void CheckUDDCodeExistHandler(http::Context& c) {
    archive::Check<UserDefineDoc, &UserDefineDoc::CheckCodeExist>(c, "CheckUDDCodeExistHandler");
}
// The cache sync works on pg::UDDCache through its GetUDDCache member.
void GetUDDCacheHandler(http::Context& c) {
    archive::Sync<pg::UDDCache, &pg::UDDCache::GetUDDCache>(c, "GetUDDCacheHandler");
}

}  // namespace control
