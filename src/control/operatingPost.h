#pragma once
#include "route/context.h"

namespace control {

void AddOPHandler(route::Context& c);
void GetOPListHandler(route::Context& c);
void EditOPHandler(route::Context& c);
void DeleteOPHandler(route::Context& c);
void DeleteOPsHandler(route::Context& c);
void CheckOPNameExistHandler(route::Context& c);
void GetOPCacheHandler(route::Context& c);

}  // namespace control
