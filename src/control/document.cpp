/*
 * Document handlers: add and edit through the archive helpers, the paging list, single and batch
 * delete, and the query report. Single delete keeps the session id in a local variable and passes
 * it to Delete, so the record is answered as posted.
 */
#include "control/document.h"

#include "control/archive.h"
#include "control/frame.h"
#include "dao/pg/library/document.h"
#include "dao/pg/core/filter.h"

namespace control {

using pg::Document;

void AddDocumentHandler(http::Context& c) { archive::Add<Document>(c, "AddDocumentHandler"); }

void EditDocumentHandler(http::Context& c) { archive::Edit<Document>(c, "EditDocumentHandler"); }

void GetDocumentPagingListHanlder(http::Context& c) {
    Frame<pg::DCPagingParams>(c, "GetDocumentPagingListHanlder", [](pg::DCPagingParams& p) {
        std::string err;
        return p.Get(err);
    });
}

// The user id goes beside the document: the reply is the document as posted.
void DeleteDocumentHandler(http::Context& c) {
    // FrameAs calls its first lambda before the second, so user is set by the time Delete runs.
    int32_t user = 0;
    FrameAs<Document>(
        c, "DeleteDocumentHandler", [&user](Document&, int32_t uid) { user = uid; },
        [&user](Document& d) {
            std::string err;
            return d.Delete(user, err);
        });
}

void DeleteDocumentsHandler(http::Context& c) {
    // The bind log text comes first and the handler name second, matching the parameter order of
    // DeleteList.
    archive::DeleteList<Document, pg::DeleteDocuments>(c, "DeleteDocumentsHandler invaid parms",
                                                       "DeleteDocumentsHandler");
}

void GetQDReportHandler(http::Context& c) {
    Frame<pg::QueryParams>(c, "GetQDReportHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [rows, st] = pg::GetQueryDocumentReport(q.querystring, err);
        // The status and rows are answered together as one pair.
        return std::pair{st, std::move(rows)};
    });
}

}  // namespace control
