#pragma once
#include "route/context.h"

namespace control {

void AddTRHandler(route::Context& c);
void GetTRListHandler(route::Context& c);
void GetTRInfoByHIDHandler(route::Context& c);
void EditTRHandler(route::Context& c);
void DeleteTRHandler(route::Context& c);
void ConfirmTRHandler(route::Context& c);
void CancelConfirmTRHandler(route::Context& c);
void GetGiveLessonsReportHandler(route::Context& c);
void GetReciveTrainingReportHandler(route::Context& c);

}  // namespace control
