#pragma once
#include "route/context.h"

namespace control {

void AddUDCHandler(route::Context& c);
void GetUDCListHandler(route::Context& c);
void EditUDCHandler(route::Context& c);
void DeleteUDCHandler(route::Context& c);
void DeleteUDCsHandler(route::Context& c);
void CheckUDCNameExistHandler(route::Context& c);
void GetUDCsCacheHandler(route::Context& c);

}  // namespace control
