/*
 * Declares the handler that reads a person's events.
 */
#pragma once
#include "http/context.h"

namespace control {

void GetEventsHandler(http::Context& c);

}  // namespace control
