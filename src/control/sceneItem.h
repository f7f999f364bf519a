#pragma once
#include "route/context.h"

namespace control {

void AddSIHandler(route::Context& c);
void EditSIHandler(route::Context& c);
void CheckSICodeExistHandler(route::Context& c);
void DeleteSIHandler(route::Context& c);
void DeleteSIsHandler(route::Context& c);
void GetSIOsHandler(route::Context& c);
void EditSIOHandler(route::Context& c);
void GetSIsHandler(route::Context& c);
void GetSICacheHandler(route::Context& c);
void GetSIOCacheHandler(route::Context& c);

}  // namespace control
