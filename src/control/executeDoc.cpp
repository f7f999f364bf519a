/*
 * Builds the /ed route table for pg::ExecuteDoc, its comments and its reviews. Most routes are
 * built by control/archive.h from a record type, a method and a handler name. Two local handlers
 * run on the shared frame directly because their data calls take inputs that no record member
 * carries.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/site/executeDoc.h"

namespace control {

namespace {

void GetEDReviewListPagingHandler(http::Context& c) {
    // The paging query has no acting-user field. FrameAs hands the session user to this capture
    // after binding and before the data call, so the data call reads it from here.
    int32_t uid = 0;
    FrameAs<pg::PagingQueryParams>(
        c, "GetEDReviewListPagingHandler", [&uid](pg::PagingQueryParams&, int32_t u) { uid = u; },
        [&uid](pg::PagingQueryParams& q) {
            std::string err;
            // The data layer fills err, but only the status and the page are replied.
            auto [page, st] = pg::GetEDRReviewListPaging(q, uid, err);
            return std::pair{st, std::move(page)};
        });
}

// GetReferEDs has an overload: the list by the client's text is named here.
void GetReferEDHandler(http::Context& c) {
    // Frame binds and validates the body and reads no current user. The list depends only on the
    // bound querystring.
    Frame<pg::QueryParams>(c, "GetReferEDHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [list, st] = pg::GetReferEDs(q.querystring, err);
        return std::pair{st, std::move(list)};
    });
}

}  // namespace

// Paths are joined under the "/ed" prefix. The `/addcomment` and `/addreview` routes build on
// their own record types rather than on R.
RouteTable EDRoutes() {
    using R = pg::ExecuteDoc;
    return {"/ed",
            {
                {"/list", archive::Query<&pg::GetEDList>("GetEDListHandler")},
                {"/reviewlistpage", GetEDReviewListPagingHandler},
                {"/add", archive::Add<R>("AddEDHandler")},
                {"/edit", archive::Edit<R>("EditEDHandler")},
                {"/delete", archive::Act<R, &R::Delete>("DeleteEDHandler")},
                {"/confirm", archive::Act<R, &R::Confirm>("ConfirmEDHandler")},
                {"/cancelconfirm", archive::Act<R, &R::CancelConfirm>("CancelConfirmEDHandler")},
                {"/detail", archive::On<R, &R::GetDetailByHID>("GetEDInfoByHIDHandler")},
                {"/refer", GetReferEDHandler},
                {"/addcomment", archive::Add<pg::ExecuteDocComment>("AddCommentHandler")},
                {"/addreview", archive::Add<pg::ExecuteDocReview>("AddReviewHandler")},
                {"/billreviews", archive::On<pg::ReviewsParams, &pg::ReviewsParams::Get>("GetBillReviewsHandler")},
                {"/billcomments", archive::On<pg::CommentsParams, &pg::CommentsParams::Get>("GetBillCommentsHandler")},
            }};
}

}  // namespace control
