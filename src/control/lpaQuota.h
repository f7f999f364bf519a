#pragma once
#include "route/context.h"

namespace control {

void GetLQListHanlder(route::Context& c);
void GetLQInfoByIDHandler(route::Context& c);
void AddLQHandler(route::Context& c);
void EditLQHandler(route::Context& c);
void DeleteLQHandler(route::Context& c);
void ConfirmLQHandler(route::Context& c);
void CancelConfirmLQHandler(route::Context& c);
void CheckOPQuotaExistHandler(route::Context& c);
void GetPeriodOpsHandler(route::Context& c);

}  // namespace control
