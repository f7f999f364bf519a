#pragma once
#include "route/context.h"

namespace control {

void GetPersonsHandler(route::Context& c);
void GetPersonsCacheHandler(route::Context& c);

}  // namespace control
