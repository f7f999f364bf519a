/*
 * Answers the session user's comment messages and work-order and execute-doc references, and marks
 * a comment message as read. Three lists need only the user. The read-comments list also binds a
 * query string, and marking as read binds a CommentMessage.
 */
#include "control/message.h"

#include "control/frame.h"
#include "dao/pg/site/message.h"
#include "dao/pg/site/workOrder.h"

namespace control {

// Every message route works for the session's user alone; without one it
// answers 1099 with msg 0.

namespace {

// The lists that take nothing but the user.
template <auto List>
void UserList(http::Context& c, std::string_view handler) {
    // FrameUser binds no body. List returns (list, status), which is reordered into the (status,
    // list) pair that FrameUser replies.
    FrameUser(
        c, handler,
        [](int32_t uid) {
            std::string err;
            auto [list, st] = List(uid, err);
            return std::pair{st, std::move(list)};
        },
        NoUser::Zero);
}

}  // namespace

void GetUserUnReadCommentsHandler(http::Context& c) {
    UserList<pg::GetUserUnReadComments>(c, "GetUserUnReadCommentsHandler");
}
void GetUserWORefsHandler(http::Context& c) { UserList<pg::GetUserWORefs>(c, "GetUserWORefsHandler"); }
void GetUserEDRefsHandler(http::Context& c) { UserList<pg::GetUserEDRefs>(c, "GetUserEDRefsHandler"); }

void GetUserReadCommentsHandler(http::Context& c) {
    // QueryParams has no user field, so the session user is captured here for the data call.
    int32_t uid = 0;
    FrameAs<pg::QueryParams>(
        c, "GetUserReadCommentsHandler", [&uid](pg::QueryParams&, int32_t u) { uid = u; },
        [&uid](pg::QueryParams& q) {
            std::string err;
            auto [list, st] = pg::GetUserReadComments(uid, q.querystring, err);
            return std::pair{st, std::move(list)};
        },
        NoUser::Zero);
}

void ReadCommentMessageHandler(http::Context& c) {
    FrameAs<pg::CommentMessage>(
        c, "ReadCommentMessageHandler", [](pg::CommentMessage& m, int32_t uid) { m.modifyuser.id = uid; },
        [](pg::CommentMessage& m) {
            std::string err;
            return m.Read(err);
        },
        NoUser::Zero);
}

}  // namespace control
