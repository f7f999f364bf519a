/*
 * Binds the TrainCourse handlers to archive templates, except the list, which pg::GetTCList writes
 * as JSON text straight into the reply.
 */
#include "control/trainCourse.h"

#include "control/archive.h"
#include "dao/pg/training/trainCourse.h"

namespace control {

using pg::TrainCourse;

void GetTCListHandler(http::Context& c) {
    std::string err;
    // The status comes back from GetTCList; err stays local and is not logged.
    ResponseSuccessJson(c, [&err](std::string& out) { return pg::GetTCList(out, err); });
}
void GetTCCacheHandler(http::Context& c) { archive::Sync<pg::TCCache, &pg::TCCache::GetTCCache>(c, "GetTCCacheHandler"); }
void CheckTCNameExistHandler(http::Context& c) {
    archive::Check<TrainCourse, &TrainCourse::CheckNameExist>(c, "CheckTCNameExistHandler");
}
void AddTrainCourseHandler(http::Context& c) { archive::Add<TrainCourse>(c, "AddTrainCourseHandler"); }
void EditTrainCourseHandler(http::Context& c) { archive::Edit<TrainCourse>(c, "EditTrainCourseHandler"); }
void DeleteTrainCourseHandler(http::Context& c) { archive::Delete<TrainCourse>(c, "DeleteTrainCourseHandler"); }
void DeleteTCsHandler(http::Context& c) {
    archive::DeleteList<TrainCourse, pg::DeleteTCs>(c, "DeleteTCsHandler invaid parms", "DeleteTCsHandler");
}

}  // namespace control
