#pragma once
#include "route/context.h"

namespace control {

void AddDocumentHandler(route::Context& c);
void EditDocumentHandler(route::Context& c);
void GetDocumentPagingListHanlder(route::Context& c);
void DeleteDocumentHandler(route::Context& c);
void DeleteDocumentsHandler(route::Context& c);
void GetQDReportHandler(route::Context& c);

}  // namespace control
