#include "control/operatingPost.h"

#include "control/archive.h"
#include "dao/pg/org/operatingPost.h"

namespace control {

using pg::OperatingPost;

void AddOPHandler(route::Context& c) { archive::Add<OperatingPost>(c, "AddOPHandler"); }
void GetOPListHandler(route::Context& c) { archive::ListAll<pg::GetOPList>(c); }
void EditOPHandler(route::Context& c) { archive::Edit<OperatingPost>(c, "EditOPHandler"); }
void DeleteOPHandler(route::Context& c) { archive::Delete<OperatingPost>(c, "DeleteOPHandler"); }
void DeleteOPsHandler(route::Context& c) {
    archive::DeleteList<OperatingPost, pg::DeleteOPs>(c, "DeleteOPsHandler invaid parms", "DeleteOPsHandler");
}
void CheckOPNameExistHandler(route::Context& c) {
    archive::Check<OperatingPost, &OperatingPost::CheckNameExist>(c, "CheckOPNameExistHandler");
}
void GetOPCacheHandler(route::Context& c) {
    archive::Sync<pg::OPCache, &pg::OPCache::GetOPsCache>(c, "GetOPCacheHandler");
}

}  // namespace control
