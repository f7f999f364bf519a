#pragma once
// Handlers of the /user routes: user administration and the current user's
// own information, menus, profile and avatar.
#include "route/context.h"

namespace control {

void GetUsersHandler(route::Context& c);
void GetMenuHandler(route::Context& c);
void DeleteUserHandler(route::Context& c);
void DeleteUsersHandler(route::Context& c);
void CheckUserCodeExistHandler(route::Context& c);
void CheckUserNameExistHandler(route::Context& c);
void AddUserHandler(route::Context& c);
void EditUserHandler(route::Context& c);
void UserInfoHandler(route::Context& c);
void ModifyProfileHandler(route::Context& c);
void ChangeUserAvatarHandler(route::Context& c);

}  // namespace control
