/*
 * Builds the /tr route table for pg::TrainRecord from archive templates. Add and edit, a list and
 * two reports go through Query, and a detail by HID goes through On. Delete, confirm and
 * cancel-confirm go through Act on the record's own methods.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/training/trainRecord.h"

namespace control {

RouteTable TRRoutes() {
    using R = pg::TrainRecord;
    // Routes given HandlerTexts carry two texts, the second empty for the reading routes; the
    // others pass a single name.
    return {"/tr",
            {
                {"/add", archive::Add<R>(HandlerTexts{"AddTRHandler invalid params:", "AddTRHandler getCurrentUser failed:"})},
                {"/list", archive::Query<&pg::GetTRList>(HandlerTexts{"GetTRListHandler invalid params:", ""})},
                {"/detail", archive::On<R, &R::GetDetailByHID>(HandlerTexts{"GetTRInfoByHIDHandler invalid params:", ""})},
                {"/edit", archive::Edit<R>(HandlerTexts{"EditTRHandler invalid params:", "EditTRHandler getCurrentUser failed:"})},
                {"/delete", archive::Act<R, &R::Delete>("DeleteTRHandler")},
                {"/confirm", archive::Act<R, &R::Confirm>("ConfirmTRHandler")},
                {"/cancelconfirm", archive::Act<R, &R::CancelConfirm>("CancelConfirmTRHandler")},
                {"/glrep", archive::Query<&pg::GetGiveLessonsReport>("GetGiveLessonsReportHandler")},
                {"/rtrep", archive::Query<&pg::GetReciveTrainingReport>("GetReciveTrainingReportHandler")},
            }};
}

}  // namespace control
