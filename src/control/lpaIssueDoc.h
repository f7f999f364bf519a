#pragma once
#include "route/context.h"

namespace control {

void AddLDHandler(route::Context& c);
void WiardAddLDHandler(route::Context& c);
void GetLDListHandler(route::Context& c);
void GetLDInfoByHIDHandler(route::Context& c);
void EditLDHandler(route::Context& c);
void DeleteLDHandler(route::Context& c);
void ConfirmLDHandler(route::Context& c);
void CancelConfirmLDHandler(route::Context& c);
void GetLDReportHandler(route::Context& c);

}  // namespace control
