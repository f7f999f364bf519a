#include "control/laborProtection.h"

#include "control/archive.h"
#include "dao/pg/supplies/laborProtection.h"

namespace control {

using pg::LaborProtection;

void AddLPHandler(route::Context& c) { archive::Add<LaborProtection>(c, "AddLPHandler"); }
void GetLPListHandler(route::Context& c) { archive::ListAll<pg::GetLPList>(c); }
void EditLPHandler(route::Context& c) { archive::Edit<LaborProtection>(c, "EditLPHandler"); }
void DeleteLPHandler(route::Context& c) { archive::Delete<LaborProtection>(c, "DeleteLPHandler"); }
void DeleteLPsHandler(route::Context& c) {
    archive::DeleteList<LaborProtection, pg::DeleteLPs>(c, "DeleteLPsHandler invaid parms", "DeleteLPsHandler");
}
void CheckLPCodeExistHandler(route::Context& c) {
    archive::Check<LaborProtection, &LaborProtection::CheckCodeExist>(c, "CheckLPCodeExistHandler");
}
void GetLPCacheHandler(route::Context& c) {
    archive::Sync<pg::LPCache, &pg::LPCache::GetLPsCache>(c, "GetLPCacheHandler");
}

}  // namespace control
