/*
 * Registers the dashboard's two POST routes under /da, both behind the session check.
 */
#include "control/dashboard.h"
#include "route/groups.h"

namespace route {

void DashboardRoute(Group& v1) {
    auto g = v1.Sub("/da", Guard::Session);
    g.Post("/data", control::GetDashboardDataHandler);
    g.Post("/risktrend", control::GetRiskTrendDataHandler);
}

}  // namespace route
