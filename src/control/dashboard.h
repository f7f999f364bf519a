/*
 * Declares the dashboard and risk trend handlers.
 */
#pragma once
#include "http/context.h"

namespace control {

void GetDashboardDataHandler(http::Context& c);
void GetRiskTrendDataHandler(http::Context& c);

}  // namespace control
