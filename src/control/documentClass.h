#pragma once
#include "route/context.h"

namespace control {

void GetDCListHandler(route::Context& c);
void GetSimpDCListHandler(route::Context& c);
void GetSimpDCCacheHandler(route::Context& c);
void CheckDCNameExistHandler(route::Context& c);
void AddDCHandler(route::Context& c);
void EditDCHandler(route::Context& c);
void DeleteDCHandler(route::Context& c);
void DeleteDCsHandler(route::Context& c);

}  // namespace control
