/*
 * Declares the document handlers: add, edit, paging list, deletes and query report.
 */
#pragma once
#include "http/context.h"

namespace control {

void AddDocumentHandler(http::Context& c);
void EditDocumentHandler(http::Context& c);
void GetDocumentPagingListHanlder(http::Context& c);
void DeleteDocumentHandler(http::Context& c);
void DeleteDocumentsHandler(http::Context& c);
void GetQDReportHandler(http::Context& c);

}  // namespace control
