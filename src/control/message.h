/*
 * Declares the message handlers: a user's unread and read comments, its WO and ED refs, and
 * reading a comment.
 */
#pragma once
#include "http/context.h"

namespace control {

void GetUserUnReadCommentsHandler(http::Context& c);
void GetUserReadCommentsHandler(http::Context& c);
void GetUserWORefsHandler(http::Context& c);
void GetUserEDRefsHandler(http::Context& c);
void ReadCommentMessageHandler(http::Context& c);

}  // namespace control
