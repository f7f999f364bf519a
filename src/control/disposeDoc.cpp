/*
 * Builds the /dd route table for dispose documents. Delete, confirm and cancel-confirm are Act
 * handlers, which hand the session user to the record's method. The list takes its filter from the
 * posted query string.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/site/disposeDoc.h"

namespace control {

RouteTable DDRoutes() {
    using R = pg::DisposeDoc;
    return {"/dd",
            {
                {"/add", archive::Add<R>("AddDDHandler")},
                {"/edit", archive::Edit<R>("EditDDHandler")},
                {"/delete", archive::Act<R, &R::Delete>("DeleteDDhandler")},
                {"/confirm", archive::Act<R, &R::Confirm>("ConfirmDDhandler")},
                {"/cancelconfirm", archive::Act<R, &R::CancelConfirm>("CancelConfirmDDhandler")},
                {"/list", archive::Query<&pg::GetDDList>("GetDDListHandler")},
            }};
}

}  // namespace control
