#pragma once
#include "route/context.h"

namespace control {

void AddUDDHandler(route::Context& c);
void EditUDDHandler(route::Context& c);
void DeleteUDDHandler(route::Context& c);
void DeleteUDDsHandler(route::Context& c);
void GetUDDListHandler(route::Context& c);
void GetUDDAllHandler(route::Context& c);
void CheckUDDCodeExistHandler(route::Context& c);
void GetUDDCacheHandler(route::Context& c);

}  // namespace control
