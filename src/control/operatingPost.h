/*
 * Declares the OperatingPost handlers: add, list, edit, single and batch delete, name check and
 * cache.
 */
#pragma once
#include "http/context.h"

namespace control {

void AddOPHandler(http::Context& c);
void GetOPListHandler(http::Context& c);
void EditOPHandler(http::Context& c);
void DeleteOPHandler(http::Context& c);
void DeleteOPsHandler(http::Context& c);
void CheckOPNameExistHandler(http::Context& c);
void GetOPCacheHandler(http::Context& c);

}  // namespace control
