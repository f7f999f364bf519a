#pragma once
#include "route/context.h"

namespace control {

// Answers the system information read at start-up.
void PubSysInfoHandler(route::Context& c);

}  // namespace control
