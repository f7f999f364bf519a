/*
 * Declares the user-defined document handlers, each taking the request context and answering
 * through it.
 */
#pragma once
#include "http/context.h"

namespace control {

void AddUDDHandler(http::Context& c);
void EditUDDHandler(http::Context& c);
void DeleteUDDHandler(http::Context& c);
void DeleteUDDsHandler(http::Context& c);
void GetUDDListHandler(http::Context& c);
void GetUDDAllHandler(http::Context& c);
void CheckUDDCodeExistHandler(http::Context& c);
void GetUDDCacheHandler(http::Context& c);

}  // namespace control
