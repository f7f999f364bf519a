#include "control/exectiveItemClass.h"

#include "control/archive.h"
#include "dao/pg/archives/exectiveItemClass.h"

namespace control {

using pg::ExectiveItemClass;

void GetEICListHandler(route::Context& c) { archive::ListAll<pg::GetEICList>(c); }
void GetSimpEICListHandler(route::Context& c) { archive::ListAll<pg::GetSimpEICList>(c); }
void GetSimpEICCacheHandler(route::Context& c) {
    archive::Sync<pg::SimpEICCahce, &pg::SimpEICCahce::GetSimpEICCache>(c, "GetSimpEICCacheHandler");
}
void CheckEICNameExistHandler(route::Context& c) {
    archive::Check<ExectiveItemClass, &ExectiveItemClass::CheckNameExist>(c, "CheckEICNameExistHandler");
}
void AddEICHandler(route::Context& c) { archive::Add<ExectiveItemClass>(c, "AddEICHandler"); }
void EditEICHandler(route::Context& c) { archive::Edit<ExectiveItemClass>(c, "EditEICHandler"); }
void DeleteEICHandler(route::Context& c) { archive::Delete<ExectiveItemClass>(c, "DeleteEICHandler"); }
void DeleteEICsHandler(route::Context& c) {
    archive::DeleteList<ExectiveItemClass, pg::DeleteEICs>(c, "DeleteEICsHandler invaid parms", "DeleteEICsHandler");
}

}  // namespace control
