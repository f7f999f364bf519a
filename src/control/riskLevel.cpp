#include "control/riskLevel.h"

#include "control/archive.h"
#include "dao/pg/archives/riskLevel.h"

namespace control {

using pg::RiskLevel;

void AddRLHandler(route::Context& c) { archive::Add<RiskLevel>(c, "AddRLHandler"); }
void GetRLListHandler(route::Context& c) { archive::ListAll<pg::GetRLList>(c); }
void EditRLHandler(route::Context& c) { archive::Edit<RiskLevel>(c, "EditRLHandler"); }
void DeleteRLHandler(route::Context& c) { archive::Delete<RiskLevel>(c, "DeleteRLHandler"); }
void DeleteRLsHandler(route::Context& c) {
    archive::DeleteList<RiskLevel, pg::DeleteRLs>(c, "DeleteRLsHandler invaid parms", "DeleteRLsHandler");
}
void CheckRLNameExistHandler(route::Context& c) {
    archive::Check<RiskLevel, &RiskLevel::CheckNameExist>(c, "CheckRLNameExistHandler");
}
void GetRLsCacheHandler(route::Context& c) {
    archive::Sync<pg::RLCache, &pg::RLCache::GetRLsCache>(c, "GetRLsCacheHandler");
}

}  // namespace control
