#pragma once
#include "route/context.h"

namespace control {

void GetWoReportHandler(route::Context& c);
void GetEDReportHandler(route::Context& c);
void GetDDReportHandler(route::Context& c);

}  // namespace control
