#pragma once
// Handlers of the /auth group: login, logout, password change, public key.
#include "route/context.h"

namespace control {

void LoginHandler(route::Context& c);
void LogoutHandler(route::Context& c);
void ChangeUserPasswordHandler(route::Context& c);
void GetPublicKeyHandler(route::Context& c);

}  // namespace control
