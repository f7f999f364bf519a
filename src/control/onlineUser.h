#pragma once
// Handlers of the /ou group: the list of live sessions and their removal.
#include "route/context.h"

namespace control {

void GetOnlineUserHandler(route::Context& c);
void RemoveOnlineUserHandler(route::Context& c);

}  // namespace control
