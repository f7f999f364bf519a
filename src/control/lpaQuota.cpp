#include "control/lpaQuota.h"

#include <optional>
#include <vector>

#include "control/frame.h"
#include "dao/pg/filter.h"
#include "dao/pg/lpaQuota.h"

namespace control {

using pg::LpaQuota;

namespace {

// A whole-bill move that takes the acting user as its argument.
template <auto Method>
void Move(route::Context& c, std::string_view handler) {
    int32_t user = 0;
    FrameAs<LpaQuota>(
        c, handler, [&](LpaQuota&, int32_t uid) { user = uid; },
        [&](LpaQuota& q) {
            std::string err;
            return (q.*Method)(user, err);
        });
}

}  // namespace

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

void DeleteLQHandler(route::Context& c) { Move<&LpaQuota::Delete>(c, "DeleteLQHandler"); }
void ConfirmLQHandler(route::Context& c) { Move<&LpaQuota::Confirm>(c, "ConfirmLQHandler"); }
void CancelConfirmLQHandler(route::Context& c) { Move<&LpaQuota::CancelConfirm>(c, "CancelConfirmLQHandler"); }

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
