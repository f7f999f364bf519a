#include "control/executeDoc.h"

#include "control/archive.h"
#include "control/frame.h"
#include "dao/pg/site/executeDoc.h"

namespace control {

using pg::ExecuteDoc;

void GetEDListHandler(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetEDListHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [list, st] = pg::GetEDList(q.querystring, err);
        return std::pair{st, std::move(list)};
    });
}

void GetEDReviewListPagingHandler(route::Context& c) {
    int32_t uid = 0;
    FrameAs<pg::PagingQueryParams>(
        c, "GetEDReviewListPagingHandler", [&uid](pg::PagingQueryParams&, int32_t u) { uid = u; },
        [&uid](pg::PagingQueryParams& q) {
            std::string err;
            auto [page, st] = pg::GetEDRReviewListPaging(q, uid, err);
            return std::pair{st, std::move(page)};
        });
}

void AddEDHandler(route::Context& c) {
    archive::Add<ExecuteDoc>(c, "AddEDHandler");
}

void EditEDHandler(route::Context& c) {
    archive::Edit<ExecuteDoc>(c, "EditEDHandler");
}

void DeleteEDHandler(route::Context& c) {
    archive::Act<ExecuteDoc, &ExecuteDoc::Delete>(c, "DeleteEDHandler");
}
void ConfirmEDHandler(route::Context& c) {
    archive::Act<ExecuteDoc, &ExecuteDoc::Confirm>(c, "ConfirmEDHandler");
}
void CancelConfirmEDHandler(route::Context& c) {
    archive::Act<ExecuteDoc, &ExecuteDoc::CancelConfirm>(c, "CancelConfirmEDHandler");
}

void GetEDInfoByHIDHandler(route::Context& c) {
    Frame<ExecuteDoc>(c, "GetEDInfoByHIDHandler", [](ExecuteDoc& r) {
        std::string err;
        return r.GetDetailByHID(err);
    });
}

void GetReferEDHandler(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetReferEDHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [list, st] = pg::GetReferEDs(q.querystring, err);
        return std::pair{st, std::move(list)};
    });
}

void AddCommentHandler(route::Context& c) {
    FrameAs<pg::ExecuteDocComment>(
        c, "AddCommentHandler", [](pg::ExecuteDocComment& r, int32_t uid) { r.createuser.id = uid; },
        [](pg::ExecuteDocComment& r) {
            std::string err;
            return r.Add(err);
        });
}

void AddReviewHandler(route::Context& c) {
    FrameAs<pg::ExecuteDocReview>(
        c, "AddReviewHandler", [](pg::ExecuteDocReview& r, int32_t uid) { r.createuser.id = uid; },
        [](pg::ExecuteDocReview& r) {
            std::string err;
            return r.Add(err);
        });
}

void GetBillReviewsHandler(route::Context& c) {
    Frame<pg::ReviewsParams>(c, "GetBillReviewsHandler", [](pg::ReviewsParams& r) {
        std::string err;
        return r.Get(err);
    });
}

void GetBillCommentsHandler(route::Context& c) {
    Frame<pg::CommentsParams>(c, "GetBillCommentsHandler", [](pg::CommentsParams& r) {
        std::string err;
        return r.Get(err);
    });
}

}  // namespace control
