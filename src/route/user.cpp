#include "control/user.h"
#include "dao/pg/org/user.h"
#include "route/groups.h"
#include "route/right.h"

namespace route {

void UserRoute(Group& v1) {
    Group g = v1.Sub("/user", Guard::Session);
    const Check users = NeedRight<pg::User>({kMenuUser});
    g.Post("/list", control::GetUsersHandler, Guard::None, {NeedRight({kMenuUser})});
    g.Post("/getmenu", control::GetMenuHandler);
    g.Post("/delete", control::DeleteUserHandler, Guard::None, {users});
    g.Post("/deletemultiple", control::DeleteUsersHandler, Guard::None, {NeedRight<std::vector<pg::User>>({kMenuUser})});
    // The code and name checks only answer whether a value is taken; the
    // user form calls them, and they stay open to every session.
    g.Post("/validatUserCode", control::CheckUserCodeExistHandler);
    g.Post("/validatUserName", control::CheckUserNameExistHandler);
    g.Post("/add", control::AddUserHandler, Guard::None, {users});
    g.Post("/edit", control::EditUserHandler, Guard::None, {users});
    // The current user's own routes.
    g.Post("/userInfo", control::UserInfoHandler);
    g.Post("/modifyprofile", control::ModifyProfileHandler);
    g.Upload("/changeAvatar", control::ChangeUserAvatarHandler);
}

}  // namespace route
