#include "control/lpaIssueDoc.h"

#include "control/archive.h"
#include "control/frame.h"
#include "dao/pg/core/filter.h"
#include "dao/pg/supplies/lpaIssueDoc.h"

namespace control {

using pg::LpaIssueDoc;

void AddLDHandler(route::Context& c) {
    archive::Add<LpaIssueDoc>(c, HandlerTexts{"AddLDHandler invalid params:", "AddLDHandler getCurrentUser failed:"});
}

void WiardAddLDHandler(route::Context& c) {
    FrameAsLog<pg::LpaIssueDocWizard>(
        c, {"WiardAddLDHandler invalid params:", "WiardAddLDHandler getCurrentUser failed:"},
        [](pg::LpaIssueDocWizard& w, int32_t uid) { w.params.createuser.id = uid; },
        [](pg::LpaIssueDocWizard& w) {
            std::string err;
            return w.Generate(err);
        });
}

void GetLDListHandler(route::Context& c) {
    FrameLog<pg::QueryParams>(c, {"GetLDListHandler invalid params:", ""}, [](pg::QueryParams& q) {
        std::string err;
        auto [list, st] = pg::GetLDList(q.querystring, err);
        return std::pair{st, std::move(list)};
    });
}

void GetLDInfoByHIDHandler(route::Context& c) {
    FrameLog<LpaIssueDoc>(c, {"GetLDInfoByHIDHandler invalid params:", ""}, [](LpaIssueDoc& r) {
        std::string err;
        return r.GetDetailByHID(err);
    });
}

void EditLDHandler(route::Context& c) {
    archive::Edit<LpaIssueDoc>(c, HandlerTexts{"EditLDHandler invalid params:", "EditLDHandler getCurrentUser failed:"});
}

void DeleteLDHandler(route::Context& c) {
    archive::Act<LpaIssueDoc, &LpaIssueDoc::Delete>(c, "DeleteLDHandler");
}
void ConfirmLDHandler(route::Context& c) {
    archive::Act<LpaIssueDoc, &LpaIssueDoc::Confirm>(c, "ConfirmLDHandler");
}
void CancelConfirmLDHandler(route::Context& c) {
    archive::Act<LpaIssueDoc, &LpaIssueDoc::CancelConfirm>(c, "CancelConfirmLDHandler");
}

void GetLDReportHandler(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetLDReportHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [lines, st] = pg::GetLpaIssueDocReport(q.querystring, err);
        return std::pair{st, std::move(lines)};
    });
}

}  // namespace control
