#pragma once
#include "route/context.h"

namespace control {

void GetEICListHandler(route::Context& c);
void GetSimpEICListHandler(route::Context& c);
void GetSimpEICCacheHandler(route::Context& c);
void CheckEICNameExistHandler(route::Context& c);
void AddEICHandler(route::Context& c);
void EditEICHandler(route::Context& c);
void DeleteEICHandler(route::Context& c);
void DeleteEICsHandler(route::Context& c);

}  // namespace control
