#include "control/lpaQuota.h"

#include <optional>
#include <vector>

#include "control/archive.h"
#include "control/frame.h"
#include "dao/pg/core/filter.h"
#include "dao/pg/supplies/lpaQuota.h"

namespace control {

using pg::LpaQuota;

void GetLQListHanlder(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetLQListHanlder", [](pg::QueryParams& q) {
        std::string err;
        std::optional<std::vector<LpaQuota>> list;
        pub::ResStatus st = pg::GetLQList(q.querystring, list, err);
        return std::pair{st, std::move(list)};
    });
}

void GetLQInfoByIDHandler(route::Context& c) {
    Frame<LpaQuota>(c, "GetLQInfoByIDHandler", [](LpaQuota& q) {
        std::string err;
        return q.GetDetailByHID(err);
    });
}

void AddLQHandler(route::Context& c) {
    archive::Add<LpaQuota>(c, "AddLQHandler");
}

void EditLQHandler(route::Context& c) {
    archive::Edit<LpaQuota>(c, "EditLQHandler");
}

void DeleteLQHandler(route::Context& c) {
    archive::Act<LpaQuota, &LpaQuota::Delete>(c, "DeleteLQHandler");
}
void ConfirmLQHandler(route::Context& c) {
    archive::Act<LpaQuota, &LpaQuota::Confirm>(c, "ConfirmLQHandler");
}
void CancelConfirmLQHandler(route::Context& c) {
    archive::Act<LpaQuota, &LpaQuota::CancelConfirm>(c, "CancelConfirmLQHandler");
}

void CheckOPQuotaExistHandler(route::Context& c) {
    Frame<LpaQuota>(c, "CheckOPQuotaExistHandler", [](LpaQuota& q) {
        std::string err;
        return q.CheckOPQuotaExist(err);
    });
}

void GetPeriodOpsHandler(route::Context& c) {
    Frame<pg::LpaOPsParams>(c, "GetPeriodOpsHandler", [](pg::LpaOPsParams& p) {
        std::string err;
        return p.Get(err);
    });
}

}  // namespace control
