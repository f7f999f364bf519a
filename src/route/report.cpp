/*
 * Registers the three report routes under /rep, all covered by the group's single session check.
 */
#include "control/report.h"
#include "route/groups.h"

namespace route {

void RepRoute(Group& v1) {
    auto g = v1.Sub("/rep", Guard::Session);
    g.Post("/wor", control::GetWoReportHandler);
    g.Post("/edr", control::GetEDReportHandler);
    g.Post("/ddr", control::GetDDReportHandler);
}

}  // namespace route
