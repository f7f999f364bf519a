#pragma once
// Handlers of the /land routes: the public landing page and its change.
#include "http/context.h"

namespace control {

void GetLandingPageInfoHandler(http::Context& c);
void ModifyLandingPageInfoHandler(http::Context& c);

}  // namespace control
