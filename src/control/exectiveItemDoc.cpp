#include "control/exectiveItemDoc.h"

#include "control/archive.h"
#include "dao/pg/archives/exectiveItemDoc.h"

namespace control {

using pg::ExectiveItem;

void GetEIDListHandler(route::Context& c) { archive::ListAll<pg::GetEIDsList>(c); }
void GetEIDCacheHandler(route::Context& c) {
    archive::Sync<pg::EIDCahce, &pg::EIDCahce::GetEIDCache>(c, "GetEIDCacheHandler");
}
void AddEIDHandler(route::Context& c) { archive::Add<ExectiveItem>(c, "AddEIDHandler", "AddEIDHandler invaid parms"); }
void EditEIDHandler(route::Context& c) {
    archive::Edit<ExectiveItem>(c, "EditEIDHandler", "EditEIDHandler invaid parms");
}
void DeleteEIDHandler(route::Context& c) { archive::Delete<ExectiveItem>(c, "DeleteEIDHandler"); }
void DeleteEIDsHandler(route::Context& c) {
    archive::DeleteList<ExectiveItem, pg::DeleteEIDs>(c, "DeleteEIDsHandler invaid parms", "DeleteEIDsHandler");
}
void CheckEIDCodeExistHandler(route::Context& c) {
    archive::Check<ExectiveItem, &ExectiveItem::CheckCodeExist>(c, "CheckEIDCodeExistHandler");
}

}  // namespace control
