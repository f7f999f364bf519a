/*
 * Declares the SceneItem handlers (add, edit, code check, deletes, list, cache) and the
 * SceneItemOption ones (list, edit, cache).
 */
#pragma once
#include "http/context.h"

namespace control {

void AddSIHandler(http::Context& c);
void EditSIHandler(http::Context& c);
void CheckSICodeExistHandler(http::Context& c);
void DeleteSIHandler(http::Context& c);
void DeleteSIsHandler(http::Context& c);
void GetSIOsHandler(http::Context& c);
void EditSIOHandler(http::Context& c);
void GetSIsHandler(http::Context& c);
void GetSICacheHandler(http::Context& c);
void GetSIOCacheHandler(http::Context& c);

}  // namespace control
