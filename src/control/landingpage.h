#pragma once
// Handlers of the /land routes: the public landing page and its change.
#include "route/context.h"

namespace control {

void GetLandingPageInfoHandler(route::Context& c);
void ModifyLandingPageInfoHandler(route::Context& c);

}  // namespace control
