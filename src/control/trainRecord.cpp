#include "control/trainRecord.h"

#include "control/frame.h"
#include "dao/pg/core/filter.h"
#include "dao/pg/training/trainRecord.h"

namespace control {

using pg::TrainRecord;

void AddTRHandler(route::Context& c) {
    FrameAsLog<TrainRecord>(
        c, {"AddTRHandler invalid params:", "AddTRHandler getCurrentUser failed:"},
        [](TrainRecord& r, int32_t uid) { r.createuser.id = uid; },
        [](TrainRecord& r) {
            std::string err;
            return r.Add(err);
        });
}

void GetTRListHandler(route::Context& c) {
    FrameLog<pg::QueryParams>(c, {"GetTRListHandler invalid params:", ""}, [](pg::QueryParams& q) {
        std::string err;
        auto [list, st] = pg::GetTRList(q.querystring, err);
        return std::pair{st, std::move(list)};
    });
}

void GetGiveLessonsReportHandler(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetGiveLessonsReportHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [lines, st] = pg::GetGiveLessonsReport(q.querystring, err);
        return std::pair{st, std::move(lines)};
    });
}

void GetReciveTrainingReportHandler(route::Context& c) {
    Frame<pg::QueryParams>(c, "GetReciveTrainingReportHandler", [](pg::QueryParams& q) {
        std::string err;
        auto [lines, st] = pg::GetReciveTrainingReport(q.querystring, err);
        return std::pair{st, std::move(lines)};
    });
}

void GetTRInfoByHIDHandler(route::Context& c) {
    FrameLog<TrainRecord>(c, {"GetTRInfoByHIDHandler invalid params:", ""}, [](TrainRecord& r) {
        std::string err;
        return r.GetDetailByHID(err);
    });
}

void EditTRHandler(route::Context& c) {
    FrameAsLog<TrainRecord>(
        c, {"EditTRHandler invalid params:", "EditTRHandler getCurrentUser failed:"},
        [](TrainRecord& r, int32_t uid) { r.modifyuser.id = uid; },
        [](TrainRecord& r) {
            std::string err;
            return r.Edit(err);
        });
}

void DeleteTRHandler(route::Context& c) {
    ActOn<TrainRecord, &TrainRecord::Delete>(c, {"DeleteTRHandler invalid param", "DeleteTRHandler getCurrentUser failed"});
}
void ConfirmTRHandler(route::Context& c) {
    ActOn<TrainRecord, &TrainRecord::Confirm>(c, {"ConfirmTRHandler invalid param", "ConfirmTRHandler getCurrentUser failed"});
}
void CancelConfirmTRHandler(route::Context& c) {
    ActOn<TrainRecord, &TrainRecord::CancelConfirm>(
        c, {"CancelConfirmTRHandler invalid param", "CancelConfirmTRHandler getCurrentUser failed"});
}

}  // namespace control
