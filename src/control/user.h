#pragma once
// Handlers of the /user routes: user administration and the current user's
// own information, menus, profile and avatar.
#include "http/context.h"

namespace control {

void GetUsersHandler(http::Context& c);
void GetMenuHandler(http::Context& c);
void DeleteUserHandler(http::Context& c);
void DeleteUsersHandler(http::Context& c);
void CheckUserCodeExistHandler(http::Context& c);
void CheckUserNameExistHandler(http::Context& c);
void AddUserHandler(http::Context& c);
void EditUserHandler(http::Context& c);
void UserInfoHandler(http::Context& c);
void ModifyProfileHandler(http::Context& c);
void ChangeUserAvatarHandler(http::Context& c);

}  // namespace control
