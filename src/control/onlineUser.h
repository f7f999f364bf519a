#pragma once
// Handlers of the /ou group: the list of live sessions and their removal.
#include "http/context.h"

namespace control {

void GetOnlineUserHandler(http::Context& c);
void RemoveOnlineUserHandler(http::Context& c);

}  // namespace control
