/*
 * Registers thirteen POST routes under /ed behind the session check, so a request without a token
 * whose signature holds has its body read only up to the open limit.
 */
#include "control/executeDoc.h"
#include "route/groups.h"

namespace route {

// The session check on the whole group.
void EDRoute(Group& v1) {
    // The guard set here reaches every Post below; none of them passes its own.
    auto g = v1.Sub("/ed", Guard::Session);
    g.Post("/list", control::GetEDListHandler);
    g.Post("/reviewlistpage", control::GetEDReviewListPagingHandler);
    g.Post("/add", control::AddEDHandler);
    g.Post("/edit", control::EditEDHandler);
    g.Post("/delete", control::DeleteEDHandler);
    g.Post("/confirm", control::ConfirmEDHandler);
    g.Post("/cancelconfirm", control::CancelConfirmEDHandler);
    g.Post("/detail", control::GetEDInfoByHIDHandler);
    g.Post("/refer", control::GetReferEDHandler);
    g.Post("/addcomment", control::AddCommentHandler);
    g.Post("/addreview", control::AddReviewHandler);
    g.Post("/billreviews", control::GetBillReviewsHandler);
    g.Post("/billcomments", control::GetBillCommentsHandler);
}

}  // namespace route
