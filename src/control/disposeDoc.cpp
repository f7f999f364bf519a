#include "control/disposeDoc.h"

#include "control/frame.h"
#include "dao/pg/site/disposeDoc.h"
#include "dao/pg/core/filter.h"

namespace control {

using pg::DisposeDoc;

void AddDDHandler(route::Context& c) {
    FrameAs<DisposeDoc>(
        c, "AddDDHandler", [](DisposeDoc& r, int32_t uid) { r.createuser.id = uid; },
        [](DisposeDoc& r) {
            std::string err;
            return r.Add(err);
        });
}

void EditDDHandler(route::Context& c) {
    FrameAs<DisposeDoc>(
        c, "EditDDHandler", [](DisposeDoc& r, int32_t uid) { r.modifyuser.id = uid; },
        [](DisposeDoc& r) {
            std::string err;
            return r.Edit(err);
        });
}

void DeleteDDhandler(route::Context& c) {
    ActOn<DisposeDoc, &DisposeDoc::Delete>(c, {"DeleteDDhandler invalid param", "DeleteDDhandler getCurrentUser failed"});
}
void ConfirmDDhandler(route::Context& c) {
    ActOn<DisposeDoc, &DisposeDoc::Confirm>(c,
                                            {"ConfirmDDhandler invalid param", "ConfirmDDhandler getCurrentUser failed"});
}
void CancelConfirmDDhandler(route::Context& c) {
    ActOn<DisposeDoc, &DisposeDoc::CancelConfirm>(
        c, {"CancelConfirmDDhandler invalid param", "CancelConfirmDDhandler getCurrentUser failed"});
}

void GetDDListHandler(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetDDListHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [list, st] = pg::GetDDList(q.querystring, err);
        return std::pair{st, std::move(list)};
    });
}

}  // namespace control
