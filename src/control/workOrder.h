#pragma once
#include "route/context.h"

namespace control {

void GetWOListHanlder(route::Context& c);
void GetWOInfoByIDHandler(route::Context& c);
void AddWOHandler(route::Context& c);
void EditWOHandler(route::Context& c);
void DeleteWOHandler(route::Context& c);
void DeleteWOsHandler(route::Context& c);
void ConfirmWOHandler(route::Context& c);
void CancelConfirmWOHandler(route::Context& c);
void GetWOReferHandler(route::Context& c);

}  // namespace control
