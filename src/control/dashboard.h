#pragma once
#include "route/context.h"

namespace control {

void GetDashboardDataHandler(route::Context& c);
void GetRiskTrendDataHandler(route::Context& c);

}  // namespace control
