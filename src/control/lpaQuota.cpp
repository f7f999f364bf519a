/*
 * Builds the /lq route table for pg::LpaQuota: list, detail, add, edit, delete, confirm,
 * cancel-confirm and the operator-quota check. `/ops` is built on its own parameter record. Each
 * handler is built by control/archive.h from a record type, a method and a handler name.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/supplies/lpaQuota.h"

namespace control {

RouteTable LQRoutes() {
    using R = pg::LpaQuota;
    return {"/lq",
            {
                {"/list", archive::Query<&pg::GetLQList>("GetLQListHanlder")},
                {"/detail", archive::On<R, &R::GetDetailByHID>("GetLQInfoByIDHandler")},
                {"/add", archive::Add<R>("AddLQHandler")},
                {"/edit", archive::Edit<R>("EditLQHandler")},
                {"/delete", archive::Act<R, &R::Delete>("DeleteLQHandler")},
                {"/confirm", archive::Act<R, &R::Confirm>("ConfirmLQHandler")},
                {"/cancelconfirm", archive::Act<R, &R::CancelConfirm>("CancelConfirmLQHandler")},
                {"/checkopquota", archive::On<R, &R::CheckOPQuotaExist>("CheckOPQuotaExistHandler")},
                {"/ops", archive::On<pg::LpaOPsParams, &pg::LpaOPsParams::Get>("GetPeriodOpsHandler")},
            }};
}

}  // namespace control
