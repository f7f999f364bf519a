/*
 * Dashboard handlers: one reads the dashboard figures for the session's user, the other the risk
 * trends between the posted start and end dates.
 */
#include "control/dashboard.h"

#include "control/frame.h"
#include "dao/pg/site/dashboard.h"

namespace control {

using pg::DashBoardData;
using pg::RiskTrendData;

void GetDashboardDataHandler(http::Context& c) {
    int32_t user = 0;
    // The first lambda runs before the data call, so user holds the session's id when Get reads
    // it.
    FrameAsLog<DashBoardData>(
        c, {"GetDashboardDataHandler invaid parms", "GetDashboardDataHandler getCurrentUser failed"},
        [&user](DashBoardData&, int32_t uid) { user = uid; },
        [&user](DashBoardData& d) {
            std::string err;
            return d.Get(user, err);
        });
}

// Every user's problems: no current user is read.
void GetRiskTrendDataHandler(http::Context& c) {
    FrameLog<RiskTrendData>(c, {"GetRiskTrendDataHandler invaid parms", ""}, [](RiskTrendData& d) {
        std::string err;
        auto [trends, st] = pg::GetRiskTrends(d.startdate, d.enddate, err);
        d.risktrends = std::move(trends);
        return st;
    });
}

}  // namespace control
