#include "control/disposeDoc.h"

#include "control/archive.h"
#include "control/frame.h"
#include "dao/pg/site/disposeDoc.h"
#include "dao/pg/core/filter.h"

namespace control {

using pg::DisposeDoc;

void AddDDHandler(route::Context& c) {
    archive::Add<DisposeDoc>(c, "AddDDHandler");
}

void EditDDHandler(route::Context& c) {
    archive::Edit<DisposeDoc>(c, "EditDDHandler");
}

void DeleteDDhandler(route::Context& c) {
    archive::Act<DisposeDoc, &DisposeDoc::Delete>(c, "DeleteDDhandler");
}
void ConfirmDDhandler(route::Context& c) {
    archive::Act<DisposeDoc, &DisposeDoc::Confirm>(c, "ConfirmDDhandler");
}
void CancelConfirmDDhandler(route::Context& c) {
    archive::Act<DisposeDoc, &DisposeDoc::CancelConfirm>(c, "CancelConfirmDDhandler");
}

void GetDDListHandler(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetDDListHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [list, st] = pg::GetDDList(q.querystring, err);
        return std::pair{st, std::move(list)};
    });
}

}  // namespace control
