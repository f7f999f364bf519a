#pragma once
// The three site statistics reports: one flat line per work-order row, per
// execute-doc row, and per abnormal execute-doc row with the disposal doc made
// from it. Each line carries the codes and names of what the row points to;
// a missing joined record gives empty texts and 0 (rlcolor "white", edhstatus
// 4) instead of failing the report.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/core/voucherFile.h"
#include "pkg/codec/record.h"
#include "pub/code.h"

namespace pg {

// Each line ends with the code and name of the user-defined archive record
// in each of the ten custom fields of its scene item (empty when the field
// holds none). A line is described as its own fields followed by these;
// records are described in parts of at most 52 members.
struct SIUdfTexts {
    std::string udf1code, udf1name, udf2code, udf2name, udf3code, udf3name, udf4code, udf4name, udf5code,
        udf5name, udf6code, udf6name, udf7code, udf7name, udf8code, udf8name, udf9code, udf9name, udf10code,
        udf10name;
};
BOOST_DESCRIBE_STRUCT(SIUdfTexts, (),
                      (udf1code, udf1name, udf2code, udf2name, udf3code, udf3name, udf4code, udf4name, udf5code,
                       udf5name, udf6code, udf6name, udf7code, udf7name, udf8code, udf8name, udf9code, udf9name,
                       udf10code, udf10name))

struct WorkOrderReportFields {
    int32_t wobid = 0;
    int32_t wohid = 0;
    std::string wobilldate;
    std::string wobillnumber;
    int32_t worownumber = 0;
    int32_t siid = 0;
    std::string sicode;
    std::string siname;
    int32_t resppersonid = 0;
    std::string resppersoncode;
    std::string resppersonname;
    int32_t respdeptid = 0;
    std::string respdeptcode;
    std::string respdeptname;
    int32_t planepid = 0;
    std::string planepcode;
    std::string planepname;
    std::string wordescription;
    int32_t eitid = 0;
    std::string eitcode;
    std::string eitname;
    std::string wostarttime;
    std::string woendtime;
    int16_t worstatus = 0;
    std::string wocreatedate;  // "YYYY-MM-DD HH24:MI:SS" in the session's zone
    int32_t wocreateuserid = 0;
    std::string wocreateusercode;
    std::string wocreateusername;
    std::string woconfirmdate;
    int32_t woconfirmuserid = 0;
    std::string confirmusercode;
    std::string confirmusername;
    int32_t wodeptid = 0;
    std::string wodeptcode;
    std::string wodeptname;
    std::string wodescription;
    int16_t wostatus = 0;
    std::string woworkdate;
    int32_t evhid = 0;
    std::string evnumber;
    int32_t edcreateuserid = 0;  // the actual executor
    std::string edcreateusercode;
    std::string edcreateusername;
    std::string edbilldate;
    std::string edstarttime;
    std::string edendtime;
    int16_t edhstatus = 0;  // 4: no execute doc was made from the row
};
BOOST_DESCRIBE_STRUCT(WorkOrderReportFields, (),
                      (wobid, wohid, wobilldate, wobillnumber, worownumber, siid, sicode, siname, resppersonid,
                       resppersoncode, resppersonname, respdeptid, respdeptcode, respdeptname, planepid, planepcode,
                       planepname, wordescription, eitid, eitcode, eitname, wostarttime, woendtime, worstatus,
                       wocreatedate, wocreateuserid, wocreateusercode, wocreateusername, woconfirmdate,
                       woconfirmuserid, confirmusercode, confirmusername, wodeptid, wodeptcode, wodeptname,
                       wodescription, wostatus, woworkdate, evhid, evnumber, edcreateuserid, edcreateusercode,
                       edcreateusername, edbilldate, edstarttime, edendtime, edhstatus))
struct WorkOrderReport : WorkOrderReportFields, SIUdfTexts {};
BOOST_DESCRIBE_STRUCT(WorkOrderReport, (WorkOrderReportFields, SIUdfTexts), ())

struct ExecuteDocHeadFields {
    int32_t bid = 0;
    int32_t hid = 0;
    std::string billnumber;
    int32_t rownumber = 0;
    std::string billdate;
    int32_t hdeptid = 0;
    std::string hdeptcode;
    std::string hdeptname;
    std::string hdescription;
    int16_t hstatus = 0;
    std::string sourcetype;
    std::string sourcehid;  // decimal digits
    std::string sourcebillnumber;
    int32_t sourcerownumber = 0;
    int32_t sourcebid = 0;
    std::string hstarttime;
    std::string hendtime;
    int32_t siid = 0;
    std::string sicode;
    std::string siname;
    int32_t siclassid = 0;
    int32_t epid = 0;
    std::string epcode;
    std::string epname;
    int32_t eitid = 0;
    std::string eitcode;
    std::string eitname;
};
BOOST_DESCRIBE_STRUCT(ExecuteDocHeadFields, (),
                      (bid, hid, billnumber, rownumber, billdate, hdeptid, hdeptcode, hdeptname, hdescription, hstatus,
                       sourcetype, sourcehid, sourcebillnumber, sourcerownumber, sourcebid, hstarttime, hendtime, siid,
                       sicode, siname, siclassid, epid, epcode, epname, eitid, eitcode, eitname))
struct ExecuteDocRowFields {
    int32_t eidid = 0;
    std::string eidcode;
    std::string eidname;
    int32_t rlid = 0;
    std::string rlname;
    std::string rlcolor;  // "white" without a risk level
    std::string exectiveValue;
    std::string exectivevaluedisp;
    std::string bdescription;
    int16_t isCheckError = 0;
    int16_t isrequirefile = 0;
    int16_t isonsitephoto = 0;
    int16_t iserr = 0;
    int16_t isrectify = 0;
    int16_t ishandle = 0;
    int32_t hpid = 0;  // handler and handling times only when ishandle = 1
    std::string hpcode;
    std::string hpname;
    std::string handlestarttime;
    std::string handleendtime;
    int16_t bstatus = 0;
    int16_t isfromeit = 0;
    int16_t isfinish = 0;
    int32_t ddid = 0;
    std::string ddnumber;
    std::string createdate;
    int32_t createuserid = 0;
    std::string createusercode;
    std::string createusername;
    std::string confirmdate;
    int32_t confirmuserid = 0;
    std::string confirmusercode;
    std::string confirmusername;
};
BOOST_DESCRIBE_STRUCT(ExecuteDocRowFields, (),
                      (eidid, eidcode, eidname, rlid, rlname, rlcolor, exectiveValue, exectivevaluedisp, bdescription,
                       isCheckError, isrequirefile, isonsitephoto, iserr, isrectify, ishandle, hpid, hpcode, hpname,
                       handlestarttime, handleendtime, bstatus, isfromeit, isfinish, ddid, ddnumber, createdate,
                       createuserid, createusercode, createusername, confirmdate, confirmuserid, confirmusercode,
                       confirmusername))
struct ExecuteDocReport : ExecuteDocHeadFields, ExecuteDocRowFields, SIUdfTexts {};
BOOST_DESCRIBE_STRUCT(ExecuteDocReport, (ExecuteDocHeadFields, ExecuteDocRowFields, SIUdfTexts), ())

struct DisposeDocReportFields {
    int32_t edbid = 0;
    int32_t edhid = 0;
    std::string edbillnumber;
    int32_t edrownumber = 0;
    std::string edbilldate;
    int32_t edhdeptid = 0;
    std::string edhdeptcode;
    std::string edhdeptname;
    int32_t siid = 0;
    std::string sicode;
    std::string siname;
    int32_t siclassid = 0;
    int32_t epid = 0;
    std::string epcode;
    std::string epname;
    int32_t eidid = 0;
    std::string eidcode;
    std::string eidname;
    int32_t rlid = 0;
    std::string rlname;
    std::string rlcolor;
    std::string exectivevalue;
    std::string exectivevaluedisp;
    std::string edbdescription;
    int16_t iserr = 0;
    int16_t isrectify = 0;
    int16_t ishandle = 0;
    int32_t hpid = 0;
    std::string hpcode;
    std::string hpname;
    std::string edbstarttime;
    std::string edbendtime;
    int16_t isfinish = 0;
    int32_t ddid = 0;
    std::string ddbillnumber;
    std::string ddbilldate;
    int32_t dddpid = 0;  // the disposer
    std::string dpcode;
    std::string dpname;
    std::string ddstarttime;
    std::string ddendtime;
    std::string dddescription;
    int16_t ddstatus = 0;
    int32_t createuserid = 0;  // the disposal doc's creator and confirmer
    std::string createusercode;
    std::string createusername;
    int32_t confirmuserid = 0;
    std::string confirmusercode;
    std::string confirmusername;
    std::vector<VoucherFile> problemfiles;                // the execute-doc row's files
    std::optional<std::vector<VoucherFile>> disposefiles;  // null without a disposal doc
};
BOOST_DESCRIBE_STRUCT(DisposeDocReportFields, (),
                      (edbid, edhid, edbillnumber, edrownumber, edbilldate, edhdeptid, edhdeptcode, edhdeptname, siid,
                       sicode, siname, siclassid, epid, epcode, epname, eidid, eidcode, eidname, rlid, rlname, rlcolor,
                       exectivevalue, exectivevaluedisp, edbdescription, iserr, isrectify, ishandle, hpid, hpcode,
                       hpname, edbstarttime, edbendtime, isfinish, ddid, ddbillnumber, ddbilldate, dddpid, dpcode,
                       dpname, ddstarttime, ddendtime, dddescription, ddstatus, createuserid, createusercode,
                       createusername, confirmuserid, confirmusercode, confirmusername, problemfiles, disposefiles))
struct DisposeDocReport : DisposeDocReportFields, SIUdfTexts {};
BOOST_DESCRIBE_STRUCT(DisposeDocReport, (DisposeDocReportFields, SIUdfTexts), ())

// Each counts the live rows under the client's condition, then reads the
// lines: 90903 refused condition, 90904 no row, 90905 more than max_record,
// 90902 database failure; the list is set only when lines were read. The
// disposal report fills each line's files; a failing file read ends it with
// that status and the lines before.
std::pair<std::optional<std::vector<WorkOrderReport>>, pub::ResStatus> GetWorkOrderReport(std::string_view querystring,
                                                                                        std::string& err);
std::pair<std::optional<std::vector<ExecuteDocReport>>, pub::ResStatus> GetExecuteDocReport(
    std::string_view querystring, std::string& err);
std::pair<std::optional<std::vector<DisposeDocReport>>, pub::ResStatus> GetDisposeDocReport(
    std::string_view querystring, std::string& err);

}  // namespace pg

// The codec and row reader of these records, compiled once in report.cpp.
extern template struct codec::Record<pg::SIUdfTexts>;
extern template struct codec::Record<pg::WorkOrderReportFields>;
extern template struct codec::Record<pg::WorkOrderReport>;
extern template struct codec::Record<pg::ExecuteDocHeadFields>;
extern template struct codec::Record<pg::ExecuteDocRowFields>;
extern template struct codec::Record<pg::ExecuteDocReport>;
extern template struct codec::Record<pg::DisposeDocReportFields>;
extern template struct codec::Record<pg::DisposeDocReport>;
extern template struct pg::RowReader<pg::WorkOrderReport>;
extern template struct pg::RowReader<pg::ExecuteDocReport>;
extern template struct pg::RowReader<pg::DisposeDocReport>;
