#pragma once
// The dashboard of the signed-in user (what was given out and received as
// work-order rows, the problems found and to handle, every user's problems,
// the reviews made and received, all over a window of days) and the risk
// trend of every user's problems per bill date and risk level.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/pg/archives/riskLevel.h"
#include "dao/pg/core/rows.h"
#include "pkg/codec/record.h"
#include "pub/code.h"

namespace pg {

// Work-order rows the user created, by row status.
struct GiveWOItem {
    int32_t freecount = 0;
    int32_t confirmcount = 0;
    int32_t exectivecount = 0;
    int32_t finishedcount = 0;
};
BOOST_DESCRIBE_STRUCT(GiveWOItem, (), (freecount, confirmcount, exectivecount, finishedcount))

// Work-order rows the user is to execute: confirmed or later, and not yet taken.
struct ReciveWOItem {
    int32_t count = 0;
    int32_t unfinishcount = 0;
};
BOOST_DESCRIBE_STRUCT(ReciveWOItem, (), (count, unfinishcount))

// Abnormal execute-doc rows the user recorded, and those put right or finished.
struct DiscoverProblem {
    int32_t count = 0;
    int32_t finished = 0;
};
BOOST_DESCRIBE_STRUCT(DiscoverProblem, (), (count, finished))

// Execute-doc rows the user is to follow up, finished or not.
struct DisposeProblemItem {
    int32_t finishedcount = 0;
    int32_t unfinishcount = 0;
};
BOOST_DESCRIBE_STRUCT(DisposeProblemItem, (), (finishedcount, unfinishcount))

// One abnormal execute-doc row of any user. Texts of a missing joined record
// are empty and its ids 0.
struct ProblemItem {
    int32_t edbid = 0;
    int32_t eidid = 0;
    std::string eidcode;
    std::string eidname;
    int32_t eicid = 0;
    std::string eicname;
    int32_t siid = 0;
    std::string sicode;
    std::string siname;
    int32_t sicid = 0;
    std::string sicname;
    int32_t respid = 0;
    std::string respcode;
    std::string respname;
    int32_t rlid = 0;
    std::string rlname;
    std::string rlcolor;
    std::string isrectify;  // "是" / "否"
    std::string isfinish;   // "是" / "否"
    int32_t createuserid = 0;
    std::string createusercode;
    std::string createusername;
};
BOOST_DESCRIBE_STRUCT(ProblemItem, (),
                      (edbid, eidid, eidcode, eidname, eicid, eicname, siid, sicode, siname, sicid, sicname, respid,
                       respcode, respname, rlid, rlname, rlcolor, isrectify, isfinish, createuserid, createusercode,
                       createusername))

// One review (of a live execute doc): what the two review lists share.
struct ReviewLine {
    int32_t id = 0;
    int32_t hid = 0;
    std::string billnumber;
    std::string starttime;  // as stored: fourteen digits from the client
    std::string endtime;
    int32_t consumesec = 0;
    int32_t siid = 0;  // the doc's scene item
    std::string sicode;
    std::string siname;
};
BOOST_DESCRIBE_STRUCT(ReviewLine, (), (id, hid, billnumber, starttime, endtime, consumesec, siid, sicode, siname))

// A review the user made, with the reviewed doc's creator.
struct ReviewedItem : ReviewLine {
    int32_t createuserid = 0;
    std::string createusercode;
    std::string createusername;
};
BOOST_DESCRIBE_STRUCT(ReviewedItem, (ReviewLine), (createuserid, createusercode, createusername))

// A review of one of the user's execute docs, with its reviewer.
struct BeReviewedItem : ReviewLine {
    int32_t reviewuserid = 0;
    std::string reviewusercode;
    std::string reviewusername;
};
BOOST_DESCRIBE_STRUCT(BeReviewedItem, (ReviewLine), (reviewuserid, reviewusercode, reviewusername))

struct DashBoardData {
    std::string startdate;  // eight digits; empty: no lower bound
    std::string enddate;    // eight digits, included; empty: no upper bound
    GiveWOItem givewoitem;
    ReciveWOItem recivewoitem;
    DiscoverProblem discoverproblem;
    DisposeProblemItem disposeproblemitem;
    std::vector<ProblemItem> problemitems;
    std::vector<ReviewedItem> revieweditems;
    std::vector<BeReviewedItem> berevieweditems;

    // Fills the seven parts for the user, in order, over one snapshot; the
    // first failing part ends it (90902, logged once) and the later parts stay
    // empty.
    pub::ResStatus Get(int32_t userId, std::string& err);
};
BOOST_DESCRIBE_STRUCT(DashBoardData, (),
                      (startdate, enddate, givewoitem, recivewoitem, discoverproblem, disposeproblemitem, problemitems,
                       revieweditems, berevieweditems))

// ---- risk trend ---------------------------------------------------------------

struct RiskTrend {
    std::string occyear;   // YYYY of the bill date
    std::string occmonth;  // YYYYMM
    std::string occweek;   // ISO week-year, "W", ISO week (2024-12-30: "2025W01"); empty when the date is not one
    std::string occday;    // the bill date
    RiskLevel risklevel;   // id 0 and empty when the rows have none
    int32_t totalnumber = 0;
};
BOOST_DESCRIBE_STRUCT(RiskTrend, (), (occyear, occmonth, occweek, occday, risklevel, totalnumber))

struct RiskTrendData {
    std::string startdate;
    std::string enddate;
    std::vector<RiskTrend> risktrends;
};
BOOST_DESCRIBE_STRUCT(RiskTrendData, (), (startdate, enddate, risktrends))

// The abnormal live execute-doc rows of every user counted per bill date (in
// the window, by bill date ascending) and risk level. A failing risk level
// read ends the list with its status and the counts before it.
std::pair<std::vector<RiskTrend>, pub::ResStatus> GetRiskTrends(std::string_view startDate, std::string_view endDate,
                                                               std::string& err);

// The week label of an eight-digit date: ISO week-year, "W" and the two-digit
// ISO week ("20241230" gives "2025W01"); "" when the text is not a date.
std::string IsoWeekLabel(std::string_view yyyymmdd);

// The indexes behind the dashboard, the calendar and the site reports
// (created when missing, at start).
std::string EnsureSiteViewIndexes();

}  // namespace pg

// The codec and row reader of these records, compiled once in dashboard.cpp.
extern template struct codec::Record<pg::GiveWOItem>;
extern template struct codec::Record<pg::ReciveWOItem>;
extern template struct codec::Record<pg::DiscoverProblem>;
extern template struct codec::Record<pg::DisposeProblemItem>;
extern template struct codec::Record<pg::ProblemItem>;
extern template struct codec::Record<pg::ReviewLine>;
extern template struct codec::Record<pg::ReviewedItem>;
extern template struct codec::Record<pg::BeReviewedItem>;
extern template struct codec::Record<pg::DashBoardData>;
extern template struct codec::Record<pg::RiskTrend>;
extern template struct codec::Record<pg::RiskTrendData>;
extern template struct pg::RowReader<pg::ProblemItem>;
extern template struct pg::RowReader<pg::ReviewedItem>;
extern template struct pg::RowReader<pg::BeReviewedItem>;
