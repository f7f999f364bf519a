/*
 * Binds each OperatingPost handler to a shared template in archive, passing its name texts. The
 * handlers cover add, list, edit, single and batch delete, a name check and a cache sync.
 */
#include "control/operatingPost.h"

#include "control/archive.h"
#include "dao/pg/org/operatingPost.h"

namespace control {

using pg::OperatingPost;

void AddOPHandler(http::Context& c) { archive::Add<OperatingPost>(c, "AddOPHandler"); }
void GetOPListHandler(http::Context& c) { archive::ListAll<pg::GetOPList>(c); }
void EditOPHandler(http::Context& c) { archive::Edit<OperatingPost>(c, "EditOPHandler"); }
void DeleteOPHandler(http::Context& c) { archive::Delete<OperatingPost>(c, "DeleteOPHandler"); }
void DeleteOPsHandler(http::Context& c) {
    archive::DeleteList<OperatingPost, pg::DeleteOPs>(c, "DeleteOPsHandler invaid parms", "DeleteOPsHandler");
}
void CheckOPNameExistHandler(http::Context& c) {
    // The check is given OperatingPost::CheckNameExist, so it is the name that is tested.
    archive::Check<OperatingPost, &OperatingPost::CheckNameExist>(c, "CheckOPNameExistHandler");
}
void GetOPCacheHandler(http::Context& c) {
    archive::Sync<pg::OPCache, &pg::OPCache::GetOPsCache>(c, "GetOPCacheHandler");
}

}  // namespace control
