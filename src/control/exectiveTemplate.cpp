#include "control/exectiveTemplate.h"

#include "control/archive.h"
#include "dao/pg/archives/exectiveTemplate.h"

namespace control {

using pg::ExectiveTemplate;

void GetEITListHandler(route::Context& c) { archive::ListAll<pg::GetEITList>(c); }
void GetEITCacheHandler(route::Context& c) {
    archive::Sync<pg::EITCache, &pg::EITCache::GetEITCahce>(c, "GetEITCacheHandler");
}
void AddEITHandler(route::Context& c) {
    archive::Add<ExectiveTemplate>(c, "AddEITHandler", "AddEITHandler invalid params");
}
void EditEITHandler(route::Context& c) {
    archive::Edit<ExectiveTemplate>(c, "EditEITHandler", "EditEITHandler invalid params");
}
void DeleteEITHandler(route::Context& c) {
    archive::Delete<ExectiveTemplate>(c, "DeleteEITHandler", "DeleteEITHandler invalid params");
}
void DeleteEITsHandler(route::Context& c) {
    archive::DeleteList<ExectiveTemplate, pg::DeleteEITs>(c, "DeleteEITsHandler invalid params", "DeleteEITsHandler");
}
void CheckEITCodeExistHandler(route::Context& c) {
    archive::Check<ExectiveTemplate, &ExectiveTemplate::CheckCodeExist>(c, "CheckEITCodeExistHandler",
                                                                        "CheckEITCodeExistHandler invalid params");
}

}  // namespace control
