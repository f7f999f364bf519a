#pragma once
#include "route/context.h"

namespace control {

void AddDDHandler(route::Context& c);
void EditDDHandler(route::Context& c);
void DeleteDDhandler(route::Context& c);
void ConfirmDDhandler(route::Context& c);
void CancelConfirmDDhandler(route::Context& c);
void GetDDListHandler(route::Context& c);

}  // namespace control
