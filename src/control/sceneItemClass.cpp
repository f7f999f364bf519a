#include "control/sceneItemClass.h"

#include "control/archive.h"
#include "dao/pg/archives/sceneItemClass.h"

namespace control {

using pg::SceneItemClass;

void GetSICListHandler(route::Context& c) { archive::ListAll<pg::GetSICList>(c); }
void GetSimpSICListHandler(route::Context& c) { archive::ListAll<pg::GetSimpSICList>(c); }
void GetSimpSICCacheHandler(route::Context& c) {
    archive::Sync<pg::SimpSICCache, &pg::SimpSICCache::GetSimpSICCache>(c, "GetSimpSICCacheHandler");
}
void CheckSICNameExistHandler(route::Context& c) {
    archive::Check<SceneItemClass, &SceneItemClass::CheckNameExist>(c, "CheckSICNameExistHandler");
}
void AddSICHandler(route::Context& c) { archive::Add<SceneItemClass>(c, "AddSICHandler"); }
void EditSICHandler(route::Context& c) { archive::Edit<SceneItemClass>(c, "EditSICHandler"); }
void DeleteSICHandler(route::Context& c) { archive::Delete<SceneItemClass>(c, "DeleteSICHandler"); }
void DeleteSICsHandler(route::Context& c) {
    archive::DeleteList<SceneItemClass, pg::DeleteSICs>(c, "DeleteSICsHandler invaid parms", "DeleteSICsHandler");
}

}  // namespace control
