#pragma once
#include "route/context.h"

namespace control {

void GetDeptsHandler(route::Context& c);
void GetSimpDeptsHandler(route::Context& c);
void CheckDeptCodeExistHandler(route::Context& c);
void AddDeptHandler(route::Context& c);
void GetSimpDeptsCacheHandler(route::Context& c);
void EditDeptHandler(route::Context& c);
void DelDeptHandler(route::Context& c);
void DelDeptsHandler(route::Context& c);

}  // namespace control
