#include "control/trainRecord.h"

#include "control/archive.h"
#include "control/frame.h"
#include "dao/pg/core/filter.h"
#include "dao/pg/training/trainRecord.h"

namespace control {

using pg::TrainRecord;

void AddTRHandler(route::Context& c) {
    archive::Add<TrainRecord>(c, HandlerTexts{"AddTRHandler invalid params:", "AddTRHandler getCurrentUser failed:"});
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
    archive::Edit<TrainRecord>(c, HandlerTexts{"EditTRHandler invalid params:", "EditTRHandler getCurrentUser failed:"});
}

void DeleteTRHandler(route::Context& c) {
    archive::Act<TrainRecord, &TrainRecord::Delete>(c, "DeleteTRHandler");
}
void ConfirmTRHandler(route::Context& c) {
    archive::Act<TrainRecord, &TrainRecord::Confirm>(c, "ConfirmTRHandler");
}
void CancelConfirmTRHandler(route::Context& c) {
    archive::Act<TrainRecord, &TrainRecord::CancelConfirm>(c, "CancelConfirmTRHandler");
}

}  // namespace control
