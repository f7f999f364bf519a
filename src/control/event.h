#pragma once
#include "route/context.h"

namespace control {

void GetEventsHandler(route::Context& c);

}  // namespace control
