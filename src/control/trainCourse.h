/*
 * Declares the TrainCourse handlers: list, cache, name check, add, edit, and single and batch
 * delete.
 */
#pragma once
#include "http/context.h"

namespace control {

void GetTCListHandler(http::Context& c);
void GetTCCacheHandler(http::Context& c);
void CheckTCNameExistHandler(http::Context& c);
void AddTrainCourseHandler(http::Context& c);
void EditTrainCourseHandler(http::Context& c);
void DeleteTrainCourseHandler(http::Context& c);
void DeleteTCsHandler(http::Context& c);

}  // namespace control
