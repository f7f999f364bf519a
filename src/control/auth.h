#pragma once
// Handlers of the /auth group: login, logout, password change, public key.
#include "http/context.h"

namespace control {

void LoginHandler(http::Context& c);
void LogoutHandler(http::Context& c);
void ChangeUserPasswordHandler(http::Context& c);
void GetPublicKeyHandler(http::Context& c);

}  // namespace control
