#pragma once
#include "route/context.h"

namespace control {

void AddLPHandler(route::Context& c);
void GetLPListHandler(route::Context& c);
void EditLPHandler(route::Context& c);
void DeleteLPHandler(route::Context& c);
void DeleteLPsHandler(route::Context& c);
void CheckLPCodeExistHandler(route::Context& c);
void GetLPCacheHandler(route::Context& c);

}  // namespace control
