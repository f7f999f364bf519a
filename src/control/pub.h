#pragma once
#include "http/context.h"

namespace control {

// Answers the system information read at start-up.
void PubSysInfoHandler(http::Context& c);

}  // namespace control
