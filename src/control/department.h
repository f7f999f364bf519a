/*
 * Declares the department handlers: lists, code check, cache sync, add, edit, and single and batch
 * delete.
 */
#pragma once
#include "http/context.h"

namespace control {

void GetDeptsHandler(http::Context& c);
void GetSimpDeptsHandler(http::Context& c);
void CheckDeptCodeExistHandler(http::Context& c);
void AddDeptHandler(http::Context& c);
void GetSimpDeptsCacheHandler(http::Context& c);
void EditDeptHandler(http::Context& c);
void DelDeptHandler(http::Context& c);
void DelDeptsHandler(http::Context& c);

}  // namespace control
