#include "control/operatingPost.h"

#include "control/bind.h"
#include "control/frame.h"
#include "dao/pg/operatingPost.h"

namespace control {

void AddOPHandler(route::Context& c) {
    FrameAs<pg::OperatingPost>(
        c, "AddOPHandler", [](pg::OperatingPost& op, int32_t uid) { op.createuser.id = uid; },
        [](pg::OperatingPost& op) {
            std::string err;
            return op.Add(err);
        });
}

void GetOPListHandler(route::Context& c) {
    std::string err;
    auto [list, st] = pg::GetOPList(err);
    ResponseSuccess(c, st, list);
}

void EditOPHandler(route::Context& c) {
    FrameAs<pg::OperatingPost>(
        c, "EditOPHandler", [](pg::OperatingPost& op, int32_t uid) { op.modifyuser.id = uid; },
        [](pg::OperatingPost& op) {
            std::string err;
            return op.Edit(err);
        });
}

void DeleteOPHandler(route::Context& c) {
    FrameAs<pg::OperatingPost>(
        c, "DeleteOPHandler", [](pg::OperatingPost& op, int32_t uid) { op.modifyuser.id = uid; },
        [](pg::OperatingPost& op) {
            std::string err;
            return op.Delete(err);
        });
}

void DeleteOPsHandler(route::Context& c) {
    std::vector<pg::OperatingPost> ops;
    if (!BindJSONList(c, "DeleteOPsHandler invaid parms", ops)) return;
    int32_t uid = 0;
    if (!CurrentUser(c, "DeleteOPsHandler", &ops, uid)) return;
    std::string err;
    pub::ResStatus st = pg::DeleteOPs(ops, uid, err);
    ResponseSuccess(c, st, ops);
}

void CheckOPNameExistHandler(route::Context& c) {
    Frame<pg::OperatingPost>(c, "CheckOPNameExistHandler", [](pg::OperatingPost& op) {
        std::string err;
        return op.CheckNameExist(err);
    });
}

void GetOPCacheHandler(route::Context& c) {
    Frame<pg::OPCache>(c, "GetOPCacheHandler", [](pg::OPCache& s) {
        std::string err;
        return s.GetOPsCache(err);
    });
}

}  // namespace control
