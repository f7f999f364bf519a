/*
 * Declares the handlers for the person list and the person cache.
 */
#pragma once
#include "http/context.h"

namespace control {

void GetPersonsHandler(http::Context& c);
void GetPersonsCacheHandler(http::Context& c);

}  // namespace control
