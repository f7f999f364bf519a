#pragma once
#include "route/context.h"

namespace control {

void GetEITListHandler(route::Context& c);
void GetEITCacheHandler(route::Context& c);
void AddEITHandler(route::Context& c);
void EditEITHandler(route::Context& c);
void DeleteEITHandler(route::Context& c);
void DeleteEITsHandler(route::Context& c);
void CheckEITCodeExistHandler(route::Context& c);

}  // namespace control
