#pragma once
#include "route/context.h"

namespace control {

void GetUserUnReadCommentsHandler(route::Context& c);
void GetUserReadCommentsHandler(route::Context& c);
void GetUserWORefsHandler(route::Context& c);
void GetUserEDRefsHandler(route::Context& c);
void ReadCommentMessageHandler(route::Context& c);

}  // namespace control
