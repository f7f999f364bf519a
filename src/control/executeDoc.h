#pragma once
#include "route/context.h"

namespace control {

void GetEDListHandler(route::Context& c);
void GetEDReviewListPagingHandler(route::Context& c);
void AddEDHandler(route::Context& c);
void EditEDHandler(route::Context& c);
void DeleteEDHandler(route::Context& c);
void ConfirmEDHandler(route::Context& c);
void CancelConfirmEDHandler(route::Context& c);
void GetEDInfoByHIDHandler(route::Context& c);
void GetReferEDHandler(route::Context& c);
void AddCommentHandler(route::Context& c);
void AddReviewHandler(route::Context& c);
void GetBillReviewsHandler(route::Context& c);
void GetBillCommentsHandler(route::Context& c);

}  // namespace control
