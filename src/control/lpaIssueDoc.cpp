/*
 * Builds the /ld route table for pg::LpaIssueDoc. Most routes are built by control/archive.h, and
 * those given HandlerTexts log those exact texts instead of the derived "<handler> ..." lines. The
 * wizard runs locally on FrameAsLog because its acting user is nested inside its parameters.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/supplies/lpaIssueDoc.h"

namespace control {

namespace {

// The wizard's parameters name the acting user.
void WizardAdd(http::Context& c) {
    // The texts are logged exactly as given, trailing colons included. The session user becomes
    // the parameters' creating user before Generate runs, and Generate's result is what gets
    // replied.
    FrameAsLog<pg::LpaIssueDocWizard>(
        c, {"WiardAddLDHandler invalid params:", "WiardAddLDHandler getCurrentUser failed:"},
        [](pg::LpaIssueDocWizard& w, int32_t uid) { w.params.createuser.id = uid; },
        [](pg::LpaIssueDocWizard& w) {
            std::string err;
            return w.Generate(err);
        });
}

}  // namespace

RouteTable LDRoutes() {
    using R = pg::LpaIssueDoc;
    return {"/ld",
            {
                {"/add", archive::Add<R>(HandlerTexts{"AddLDHandler invalid params:", "AddLDHandler getCurrentUser failed:"})},
                {"/wizard", WizardAdd},
                {"/list", archive::Query<&pg::GetLDList>(HandlerTexts{"GetLDListHandler invalid params:", ""})},
                {"/detail", archive::On<R, &R::GetDetailByHID>(HandlerTexts{"GetLDInfoByHIDHandler invalid params:", ""})},
                {"/edit", archive::Edit<R>(HandlerTexts{"EditLDHandler invalid params:", "EditLDHandler getCurrentUser failed:"})},
                {"/delete", archive::Act<R, &R::Delete>("DeleteLDHandler")},
                {"/confirm", archive::Act<R, &R::Confirm>("ConfirmLDHandler")},
                {"/cancelconfirm", archive::Act<R, &R::CancelConfirm>("CancelConfirmLDHandler")},
                {"/rep", archive::Query<&pg::GetLpaIssueDocReport>("GetLDReportHandler")},
            }};
}

}  // namespace control
