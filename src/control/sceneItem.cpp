/*
 * Binds the SceneItem and SceneItemOption handlers to archive templates. Items get add, edit, a
 * code check, single and batch delete and a list. Options get a list and an edit, and each type
 * has its own cache sync.
 */
#include "control/sceneItem.h"

#include "control/archive.h"
#include "dao/pg/archives/sceneItem.h"

namespace control {

using pg::SceneItem;
using pg::SceneItemOption;

void AddSIHandler(http::Context& c) { archive::Add<SceneItem>(c, "AddSIHandler"); }
void EditSIHandler(http::Context& c) { archive::Edit<SceneItem>(c, "EditSIHandler"); }
void CheckSICodeExistHandler(http::Context& c) {
    // SceneItem is checked by code through CheckCodeExist, not by name.
    archive::Check<SceneItem, &SceneItem::CheckCodeExist>(c, "CheckSICodeExistHandler");
}
void DeleteSIHandler(http::Context& c) { archive::Delete<SceneItem>(c, "DeleteSIHandler"); }
void DeleteSIsHandler(http::Context& c) {
    archive::DeleteList<SceneItem, pg::DeleteSIs>(c, "DeleteSIsHandler invalid param", "DeleteSIsHandler");
}
// No option at all answers data null rather than an empty list.
void GetSIOsHandler(http::Context& c) { archive::ListAll<pg::GetSIOs>(c); }
void EditSIOHandler(http::Context& c) { archive::Edit<SceneItemOption>(c, "EditSIOHandler"); }
void GetSIsHandler(http::Context& c) { archive::ListAll<pg::GetSIs>(c); }
void GetSICacheHandler(http::Context& c) {
    archive::Sync<pg::SceneItemCache, &pg::SceneItemCache::GetSICache>(c, "GetSICacheHandler");
}
void GetSIOCacheHandler(http::Context& c) {
    archive::Sync<pg::SceneItemOptionCache, &pg::SceneItemOptionCache::GetSIOCache>(c, "GetSIOCacheHandler");
}

}  // namespace control
