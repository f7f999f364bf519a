#pragma once
#include "route/context.h"

namespace control {

void GetEIDListHandler(route::Context& c);
void GetEIDCacheHandler(route::Context& c);
void AddEIDHandler(route::Context& c);
void EditEIDHandler(route::Context& c);
void DeleteEIDHandler(route::Context& c);
void DeleteEIDsHandler(route::Context& c);
void CheckEIDCodeExistHandler(route::Context& c);

}  // namespace control
