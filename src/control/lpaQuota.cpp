#include "control/lpaQuota.h"

#include <optional>
#include <vector>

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
    FrameAs<LpaQuota>(
        c, "AddLQHandler", [](LpaQuota& q, int32_t uid) { q.createuser.id = uid; },
        [](LpaQuota& q) {
            std::string err;
            return q.Add(err);
        });
}

void EditLQHandler(route::Context& c) {
    FrameAs<LpaQuota>(
        c, "EditLQHandler", [](LpaQuota& q, int32_t uid) { q.modifyuser.id = uid; },
        [](LpaQuota& q) {
            std::string err;
            return q.Edit(err);
        });
}

void DeleteLQHandler(route::Context& c) {
    ActOn<LpaQuota, &LpaQuota::Delete>(c, {"DeleteLQHandler invalid param", "DeleteLQHandler getCurrentUser failed"});
}
void ConfirmLQHandler(route::Context& c) {
    ActOn<LpaQuota, &LpaQuota::Confirm>(c,
                                        {"ConfirmLQHandler invalid param", "ConfirmLQHandler getCurrentUser failed"});
}
void CancelConfirmLQHandler(route::Context& c) {
    ActOn<LpaQuota, &LpaQuota::CancelConfirm>(
        c, {"CancelConfirmLQHandler invalid param", "CancelConfirmLQHandler getCurrentUser failed"});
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
