#include "control/trainCourse.h"

#include "control/archive.h"
#include "dao/pg/training/trainCourse.h"

namespace control {

using pg::TrainCourse;

void GetTCListHandler(route::Context& c) {
    std::string err;
    ResponseSuccessJson(c, [&err](std::string& out) { return pg::GetTCList(out, err); });
}
void GetTCCacheHandler(route::Context& c) { archive::Sync<pg::TCCache, &pg::TCCache::GetTCCache>(c, "GetTCCacheHandler"); }
void CheckTCNameExistHandler(route::Context& c) {
    archive::Check<TrainCourse, &TrainCourse::CheckNameExist>(c, "CheckTCNameExistHandler");
}
void AddTrainCourseHandler(route::Context& c) { archive::Add<TrainCourse>(c, "AddTrainCourseHandler"); }
void EditTrainCourseHandler(route::Context& c) { archive::Edit<TrainCourse>(c, "EditTrainCourseHandler"); }
void DeleteTrainCourseHandler(route::Context& c) { archive::Delete<TrainCourse>(c, "DeleteTrainCourseHandler"); }
void DeleteTCsHandler(route::Context& c) {
    archive::DeleteList<TrainCourse, pg::DeleteTCs>(c, "DeleteTCsHandler invaid parms", "DeleteTCsHandler");
}

}  // namespace control
