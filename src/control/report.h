/*
 * Declares the three report handlers: GetWoReport, GetEDReport and GetDDReport.
 */
#pragma once
#include "http/context.h"

namespace control {

void GetWoReportHandler(http::Context& c);
void GetEDReportHandler(http::Context& c);
void GetDDReportHandler(http::Context& c);

}  // namespace control
