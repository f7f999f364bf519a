#pragma once
#include "route/context.h"

namespace control {

void GetSICListHandler(route::Context& c);
void GetSimpSICListHandler(route::Context& c);
void GetSimpSICCacheHandler(route::Context& c);
void CheckSICNameExistHandler(route::Context& c);
void AddSICHandler(route::Context& c);
void EditSICHandler(route::Context& c);
void DeleteSICHandler(route::Context& c);
void DeleteSICsHandler(route::Context& c);

}  // namespace control
