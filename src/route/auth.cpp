#include "control/auth.h"
#include "route/groups.h"

namespace route {

// Login and the public key are open; logout and the password change need a session.
void AuthRoute(Group& v1) {
    Group g = v1.Sub("/auth");
    g.Post("/login", control::LoginHandler);
    g.Post("/changepwd", control::ChangeUserPasswordHandler, Guard::Session);
    g.Post("/logout", control::LogoutHandler, Guard::Session);
    g.Post("/publickey", control::GetPublicKeyHandler);
}

}  // namespace route
