/*
 * Registers the message routes under /msg. The session check is set once on the group, so all five
 * routes inherit it.
 */
#include "control/message.h"
#include "route/groups.h"

namespace route {

void MsgRoute(Group& v1) {
    auto g = v1.Sub("/msg", Guard::Session);
    g.Post("/unread", control::GetUserUnReadCommentsHandler);
    g.Post("/read", control::GetUserReadCommentsHandler);
    g.Post("/worefs", control::GetUserWORefsHandler);
    g.Post("/edrefs", control::GetUserEDRefsHandler);
    g.Post("/toread", control::ReadCommentMessageHandler);
}

}  // namespace route
