/*
 * The three report handlers differ only in the report function. ReportFrame binds pg::QueryParams
 * and runs that function on its querystring.
 */
#include "control/report.h"

#include "control/frame.h"
#include "dao/pg/core/filter.h"
#include "dao/pg/site/report.h"

namespace control {

namespace {

// Binds the condition and replies with the report's lines (null unless read).
template <auto Report>
void ReportFrame(http::Context& c, std::string_view handler) {
    Frame<pg::QueryParams>(c, handler, [](pg::QueryParams& q) {
        std::string err;
        // Each report gives (lines, status). The pair is turned round to (status, lines) for
        // Frame, and err is not used past the call.
        auto [lines, st] = Report(q.querystring, err);
        return std::pair{st, std::move(lines)};
    });
}

}  // namespace

void GetWoReportHandler(http::Context& c) { ReportFrame<pg::GetWorkOrderReport>(c, "GetWoReportHandler"); }
void GetEDReportHandler(http::Context& c) { ReportFrame<pg::GetExecuteDocReport>(c, "GetEDReportHandler"); }
void GetDDReportHandler(http::Context& c) { ReportFrame<pg::GetDisposeDocReport>(c, "GetDDReportHandler"); }

}  // namespace control
