#include "control/workOrder.h"

#include "control/archive.h"
#include "control/frame.h"
#include "dao/pg/core/filter.h"
#include "dao/pg/site/workOrder.h"

namespace control {

using pg::WorkOrder;

void GetWOListHanlder(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetWOListHanlder", [](pg::QueryParams& q) {
        std::string err;
        auto [list, st] = pg::GetWOList(q.querystring, err);
        return std::pair{st, std::move(list)};
    });
}

void GetWOReferHandler(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetWOReferHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [list, st] = pg::GetWORefer(q.querystring, err);
        return std::pair{st, std::move(list)};
    });
}

void GetWOInfoByIDHandler(route::Context& c) {
    Frame<WorkOrder>(c, "GetWOInfoByIDHandler", [](WorkOrder& r) {
        std::string err;
        return r.GetDetailByHID(err);
    });
}

void AddWOHandler(route::Context& c) { archive::Add<WorkOrder>(c, "AddWOHandler"); }
void EditWOHandler(route::Context& c) { archive::Edit<WorkOrder>(c, "EditWOHandler"); }

void DeleteWOHandler(route::Context& c) {
    archive::Act<WorkOrder, &WorkOrder::Delete>(c, "DeleteWOHandler");
}
void DeleteWOsHandler(route::Context& c) {
    archive::DeleteList<WorkOrder, pg::DeleteWOs>(c, "DeleteWOsHandler invalid param", "DeleteWOsHandler");
}
void ConfirmWOHandler(route::Context& c) {
    archive::Act<WorkOrder, &WorkOrder::Confirm>(c, "ConfirmWOHandler");
}
void CancelConfirmWOHandler(route::Context& c) {
    archive::Act<WorkOrder, &WorkOrder::CancelConfirm>(c, "CancelConfirmWOHandler");
}

}  // namespace control
