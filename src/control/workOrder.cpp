/*
 * Builds the "/wo" route table for work orders: list and refer query pg free functions; detail,
 * delete, confirm and cancelconfirm run a pg::WorkOrder member; add, edit and deletewos use the
 * generic archive templates, each given a handler name.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/site/workOrder.h"

namespace control {

RouteTable WORoutes() {
    using R = pg::WorkOrder;
    return {"/wo",
            {
                {"/list", archive::Query<&pg::GetWOList>("GetWOListHanlder")},
                {"/detail", archive::On<R, &R::GetDetailByHID>("GetWOInfoByIDHandler")},
                {"/add", archive::Add<R>("AddWOHandler")},
                {"/edit", archive::Edit<R>("EditWOHandler")},
                {"/delete", archive::Act<R, &R::Delete>("DeleteWOHandler")},
                {"/deletewos", archive::DeleteList<R, &pg::DeleteWOs>("DeleteWOsHandler invalid param", "DeleteWOsHandler")},
                {"/confirm", archive::Act<R, &R::Confirm>("ConfirmWOHandler")},
                {"/cancelconfirm", archive::Act<R, &R::CancelConfirm>("CancelConfirmWOHandler")},
                {"/refer", archive::Query<&pg::GetWORefer>("GetWOReferHandler")},
            }};
}

}  // namespace control
