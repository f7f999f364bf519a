#pragma once
#include "route/context.h"

namespace control {

void GetTCListHandler(route::Context& c);
void GetTCCacheHandler(route::Context& c);
void CheckTCNameExistHandler(route::Context& c);
void AddTrainCourseHandler(route::Context& c);
void EditTrainCourseHandler(route::Context& c);
void DeleteTrainCourseHandler(route::Context& c);
void DeleteTCsHandler(route::Context& c);

}  // namespace control
