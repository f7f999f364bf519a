#include "control/documentClass.h"

#include "control/archive.h"
#include "dao/pg/library/documentClass.h"

namespace control {

using pg::DocumentClass;

void GetDCListHandler(route::Context& c) { archive::ListAll<pg::GetDCList>(c); }
void GetSimpDCListHandler(route::Context& c) { archive::ListAll<pg::GetSimpDCList>(c); }
void GetSimpDCCacheHandler(route::Context& c) {
    archive::Sync<pg::SimpDCCache, &pg::SimpDCCache::GetSimpDCCache>(c, "GetSimpDCCacheHandler");
}
void CheckDCNameExistHandler(route::Context& c) {
    archive::Check<DocumentClass, &DocumentClass::CheckNameExist>(c, "CheckDCNameExistHandler");
}
void AddDCHandler(route::Context& c) { archive::Add<DocumentClass>(c, "AddDCHandler"); }
void EditDCHandler(route::Context& c) { archive::Edit<DocumentClass>(c, "EditDCHandler"); }
void DeleteDCHandler(route::Context& c) { archive::Delete<DocumentClass>(c, "DeleteDCHandler"); }
void DeleteDCsHandler(route::Context& c) {
    archive::DeleteList<DocumentClass, pg::DeleteDCs>(c, "DeleteDCsHandler invaid parms", "DeleteDCsHandler");
}

}  // namespace control
