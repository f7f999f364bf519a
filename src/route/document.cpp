/*
 * Registers six POST routes under /doc, each joined to the prefix with exactly one slash and
 * guarded by the session check the group carries.
 */
#include "control/document.h"
#include "route/groups.h"

namespace route {

// The session check on the whole group.
void DocRoute(Group& v1) {
    auto g = v1.Sub("/doc", Guard::Session);
    g.Post("/add", control::AddDocumentHandler);
    g.Post("/edit", control::EditDocumentHandler);
    g.Post("/page", control::GetDocumentPagingListHanlder);
    g.Post("/delete", control::DeleteDocumentHandler);
    g.Post("/deletes", control::DeleteDocumentsHandler);
    g.Post("/rep", control::GetQDReportHandler);
}

}  // namespace route
