#pragma once
#include "route/context.h"

namespace control {

void AddRLHandler(route::Context& c);
void GetRLListHandler(route::Context& c);
void EditRLHandler(route::Context& c);
void DeleteRLHandler(route::Context& c);
void DeleteRLsHandler(route::Context& c);
void CheckRLNameExistHandler(route::Context& c);
void GetRLsCacheHandler(route::Context& c);

}  // namespace control
