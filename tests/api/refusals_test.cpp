// Every route of the API against a client that lacks something: no session,
// a token that is none, a body that does not bind. The routes come from the
// engine's own table, so a route added without its line below fails the
// first test, and one registered without the session check fails the second.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "route/route.h"
#include "setting/setting.h"
#include "support/suite.h"
#include "support/users_fixture.h"

namespace {

using namespace fixture::names;

// Made during static initialization, before any test below runs, with this suite's own database
// name.
const auto* const kEnv = fixture::OnGround({.db = "qv_routes"});

// Routes served without a session, and why.
const std::map<std::string, std::string> kOpen = {
    {"/api/v1/auth/login", "signs in"},
    {"/api/v1/auth/publickey", "the key a client encrypts the password of its login with"},
    {"/api/v1/land/get", "the login page shows it"},
    {"/api/v1/pub/ping", "tells a client where the API is"},
    {"/ping", "tells a client where the API is"},
};

// Routes that read no body, and why: they answer a body that does not bind
// as any other request.
const std::map<std::string, std::string> kNoBody = {
    {"/api/v1/auth/logout", "ends the caller's session"},
    {"/api/v1/auth/publickey", "the one key"},
    {"/api/v1/land/get", "the one landing page"},
    {"/api/v1/pub/ping", "the service's name and API path"},
    {"/ping", "the service's name and API path"},
    {"/api/v1/pub/sysinfo", "the service's own figures"},
    {"/api/v1/user/getmenu", "the caller's own menu"},
    {"/api/v1/user/userInfo", "the caller's own record"},
    {"/api/v1/msg/unread", "the caller's own unread comments"},
    {"/api/v1/msg/worefs", "the caller's own work-order rows"},
    {"/api/v1/msg/edrefs", "the caller's own execute-doc rows"},
    {"/api/v1/si/options", "every custom-field option"},
    {"/api/v1/ou/list", "every online user"},
    {"/api/v1/person/list", "the whole list"},
    {"/api/v1/user/list", "the whole list"},
    {"/api/v1/role/list", "the whole list"},
    {"/api/v1/dept/list", "the whole list"},
    {"/api/v1/dept/simplist", "the whole list"},
    {"/api/v1/op/list", "the whole list"},
    {"/api/v1/rl/list", "the whole list"},
    {"/api/v1/udc/list", "the whole list"},
    {"/api/v1/udd/all", "the whole list"},
    {"/api/v1/lp/list", "the whole list"},
    {"/api/v1/tc/list", "the whole list"},
    {"/api/v1/si/list", "the whole list"},
    {"/api/v1/eid/list", "the whole list"},
    {"/api/v1/eit/list", "the whole list"},
    {"/api/v1/eic/list", "the whole tree"},
    {"/api/v1/eic/simplist", "the whole tree"},
    {"/api/v1/sic/list", "the whole tree"},
    {"/api/v1/sic/simplist", "the whole tree"},
    {"/api/v1/dc/list", "the whole tree"},
    {"/api/v1/dc/simplist", "the whole tree"},
};

// Every other route: the line it logs when its body does not bind.
const std::map<std::string, std::string> kBindLog = {
    {"/api/v1/auth/changepwd", "ChangeUserPasswordHandler invalid param"},
    {"/api/v1/auth/login", "Login with invalid param"},
    {"/api/v1/da/data", "GetDashboardDataHandler invaid parms"},
    {"/api/v1/da/risktrend", "GetRiskTrendDataHandler invaid parms"},
    {"/api/v1/dc/add", "AddDCHandler invalid param"},
    {"/api/v1/dc/checkname", "CheckDCNameExistHandler invalid param"},
    {"/api/v1/dc/delete", "DeleteDCHandler invalid param"},
    {"/api/v1/dc/deletes", "DeleteDCsHandler invaid parms"},
    {"/api/v1/dc/edit", "EditDCHandler invalid param"},
    {"/api/v1/dc/simpcache", "GetSimpDCCacheHandler invalid param"},
    {"/api/v1/dd/add", "AddDDHandler invalid param"},
    {"/api/v1/dd/cancelconfirm", "CancelConfirmDDhandler invalid param"},
    {"/api/v1/dd/confirm", "ConfirmDDhandler invalid param"},
    {"/api/v1/dd/delete", "DeleteDDhandler invalid param"},
    {"/api/v1/dd/edit", "EditDDHandler invalid param"},
    {"/api/v1/dd/list", "GetDDListHandler invalid param"},
    {"/api/v1/dept/add", "AddDeptHandler invalid param"},
    {"/api/v1/dept/delete", "DelDeptHandler invaid parms"},
    {"/api/v1/dept/deletedepts", "DelDeptsHandler invaid parms"},
    {"/api/v1/dept/edit", "EditDeptHandler invaid parms"},
    {"/api/v1/dept/simpdeptscache", "GetSimpDeptsCacheHandler invalid param"},
    {"/api/v1/dept/validateDeptCode", "CheckDeptCodeExistHandler invalid param"},
    {"/api/v1/doc/add", "AddDocumentHandler invalid param"},
    {"/api/v1/doc/delete", "DeleteDocumentHandler invalid param"},
    {"/api/v1/doc/deletes", "DeleteDocumentsHandler invaid parms"},
    {"/api/v1/doc/edit", "EditDocumentHandler invalid param"},
    {"/api/v1/doc/page", "GetDocumentPagingListHanlder invalid param"},
    {"/api/v1/doc/rep", "GetQDReportHandler invalid param"},
    {"/api/v1/ed/add", "AddEDHandler invalid param"},
    {"/api/v1/ed/addcomment", "AddCommentHandler invalid param"},
    {"/api/v1/ed/addreview", "AddReviewHandler invalid param"},
    {"/api/v1/ed/billcomments", "GetBillCommentsHandler invalid param"},
    {"/api/v1/ed/billreviews", "GetBillReviewsHandler invalid param"},
    {"/api/v1/ed/cancelconfirm", "CancelConfirmEDHandler invalid param"},
    {"/api/v1/ed/confirm", "ConfirmEDHandler invalid param"},
    {"/api/v1/ed/delete", "DeleteEDHandler invalid param"},
    {"/api/v1/ed/detail", "GetEDInfoByHIDHandler invalid param"},
    {"/api/v1/ed/edit", "EditEDHandler invalid param"},
    {"/api/v1/ed/list", "GetEDListHandler invalid param"},
    {"/api/v1/ed/refer", "GetReferEDHandler invalid param"},
    {"/api/v1/ed/reviewlistpage", "GetEDReviewListPagingHandler invalid param"},
    {"/api/v1/eic/add", "AddEICHandler invalid param"},
    {"/api/v1/eic/checkname", "CheckEICNameExistHandler invalid param"},
    {"/api/v1/eic/delete", "DeleteEICHandler invalid param"},
    {"/api/v1/eic/deletes", "DeleteEICsHandler invaid parms"},
    {"/api/v1/eic/edit", "EditEICHandler invalid param"},
    {"/api/v1/eic/simpcache", "GetSimpEICCacheHandler invalid param"},
    {"/api/v1/eid/add", "AddEIDHandler invaid parms"},
    {"/api/v1/eid/cache", "GetEIDCacheHandler invalid param"},
    {"/api/v1/eid/checkcode", "CheckEIDCodeExistHandler invalid param"},
    {"/api/v1/eid/delete", "DeleteEIDHandler invalid param"},
    {"/api/v1/eid/deletes", "DeleteEIDsHandler invaid parms"},
    {"/api/v1/eid/edit", "EditEIDHandler invaid parms"},
    {"/api/v1/eit/add", "AddEITHandler invalid params"},
    {"/api/v1/eit/cache", "GetEITCacheHandler invalid param"},
    {"/api/v1/eit/checkcode", "CheckEITCodeExistHandler invalid params"},
    {"/api/v1/eit/delete", "DeleteEITHandler invalid params"},
    {"/api/v1/eit/deletes", "DeleteEITsHandler invalid params"},
    {"/api/v1/eit/edit", "EditEITHandler invalid params"},
    {"/api/v1/event/list", "GetEventsHandler invalid param"},
    {"/api/v1/file/getfilebyhash", "GetFileInfoByHash invalid param"},
    {"/api/v1/file/getfilesbyhash", "GetFilesByHashHandler invalid param"},
    {"/api/v1/file/receive", "UpLoadFilesHandler invalid param"},
    {"/api/v1/land/modify", "ModifyLandingPageInfoHandler invalid param"},
    {"/api/v1/ld/add", "AddLDHandler invalid params:"},
    {"/api/v1/ld/cancelconfirm", "CancelConfirmLDHandler invalid param"},
    {"/api/v1/ld/confirm", "ConfirmLDHandler invalid param"},
    {"/api/v1/ld/delete", "DeleteLDHandler invalid param"},
    {"/api/v1/ld/detail", "GetLDInfoByHIDHandler invalid params:"},
    {"/api/v1/ld/edit", "EditLDHandler invalid params:"},
    {"/api/v1/ld/list", "GetLDListHandler invalid params:"},
    {"/api/v1/ld/rep", "GetLDReportHandler invalid param"},
    {"/api/v1/ld/wizard", "WiardAddLDHandler invalid params:"},
    {"/api/v1/lp/add", "AddLPHandler invalid param"},
    {"/api/v1/lp/cache", "GetLPCacheHandler invalid param"},
    {"/api/v1/lp/checkcode", "CheckLPCodeExistHandler invalid param"},
    {"/api/v1/lp/delete", "DeleteLPHandler invalid param"},
    {"/api/v1/lp/deletelps", "DeleteLPsHandler invaid parms"},
    {"/api/v1/lp/edit", "EditLPHandler invalid param"},
    {"/api/v1/lq/add", "AddLQHandler invalid param"},
    {"/api/v1/lq/cancelconfirm", "CancelConfirmLQHandler invalid param"},
    {"/api/v1/lq/checkopquota", "CheckOPQuotaExistHandler invalid param"},
    {"/api/v1/lq/confirm", "ConfirmLQHandler invalid param"},
    {"/api/v1/lq/delete", "DeleteLQHandler invalid param"},
    {"/api/v1/lq/detail", "GetLQInfoByIDHandler invalid param"},
    {"/api/v1/lq/edit", "EditLQHandler invalid param"},
    {"/api/v1/lq/list", "GetLQListHanlder invalid param"},
    {"/api/v1/lq/ops", "GetPeriodOpsHandler invalid param"},
    {"/api/v1/msg/read", "GetUserReadCommentsHandler invalid param"},
    {"/api/v1/msg/toread", "ReadCommentMessageHandler invalid param"},
    {"/api/v1/op/add", "AddOPHandler invalid param"},
    {"/api/v1/op/cache", "GetOPCacheHandler invalid param"},
    {"/api/v1/op/checkname", "CheckOPNameExistHandler invalid param"},
    {"/api/v1/op/delete", "DeleteOPHandler invalid param"},
    {"/api/v1/op/deleteops", "DeleteOPsHandler invaid parms"},
    {"/api/v1/op/edit", "EditOPHandler invalid param"},
    {"/api/v1/ou/remove", "RemoveOnlineUserHandler invaid parms"},
    {"/api/v1/person/cache", "GetPersonsCacheHandler invalid param"},
    {"/api/v1/rep/ddr", "GetDDReportHandler invalid param"},
    {"/api/v1/rep/edr", "GetEDReportHandler invalid param"},
    {"/api/v1/rep/wor", "GetWoReportHandler invalid param"},
    {"/api/v1/rl/add", "AddRLHandler invalid param"},
    {"/api/v1/rl/cache", "GetRLsCacheHandler invalid param"},
    {"/api/v1/rl/checkname", "CheckRLNameExistHandler invalid param"},
    {"/api/v1/rl/delete", "DeleteRLHandler invalid param"},
    {"/api/v1/rl/deleterls", "DeleteRLsHandler invaid parms"},
    {"/api/v1/rl/edit", "EditRLHandler invalid param"},
    {"/api/v1/role/add", "AddRoleHandler invalid param"},
    {"/api/v1/role/delete", "DeleteRoleHandler invalid params"},
    {"/api/v1/role/deleteroles", "DeleteRolesHandler invalid params"},
    {"/api/v1/role/edit", "EditRoleHandler invalid param"},
    {"/api/v1/role/getmenus", "GetRoleMenusHandler invalid param"},
    {"/api/v1/role/updaterolemenus", "UpdateRoleMenusHandler invalid param"},
    {"/api/v1/role/validatename", "CheckRoleNameExistHandler with invalid param"},
    {"/api/v1/si/add", "AddSIHandler invalid param"},
    {"/api/v1/si/cache", "GetSICacheHandler invalid param"},
    {"/api/v1/si/checkcode", "CheckSICodeExistHandler invalid param"},
    {"/api/v1/si/delete", "DeleteSIHandler invalid param"},
    {"/api/v1/si/deletesis", "DeleteSIsHandler invalid param"},
    {"/api/v1/si/edit", "EditSIHandler invalid param"},
    {"/api/v1/si/editoption", "EditSIOHandler invalid param"},
    {"/api/v1/si/optioncache", "GetSIOCacheHandler invalid param"},
    {"/api/v1/sic/add", "AddSICHandler invalid param"},
    {"/api/v1/sic/checkname", "CheckSICNameExistHandler invalid param"},
    {"/api/v1/sic/delete", "DeleteSICHandler invalid param"},
    {"/api/v1/sic/deletes", "DeleteSICsHandler invaid parms"},
    {"/api/v1/sic/edit", "EditSICHandler invalid param"},
    {"/api/v1/sic/simpcache", "GetSimpSICCacheHandler invalid param"},
    {"/api/v1/tc/add", "AddTrainCourseHandler invalid param"},
    {"/api/v1/tc/cache", "GetTCCacheHandler invalid param"},
    {"/api/v1/tc/checkname", "CheckTCNameExistHandler invalid param"},
    {"/api/v1/tc/delete", "DeleteTrainCourseHandler invalid param"},
    {"/api/v1/tc/deletes", "DeleteTCsHandler invaid parms"},
    {"/api/v1/tc/edit", "EditTrainCourseHandler invalid param"},
    {"/api/v1/tr/add", "AddTRHandler invalid params:"},
    {"/api/v1/tr/cancelconfirm", "CancelConfirmTRHandler invalid param"},
    {"/api/v1/tr/confirm", "ConfirmTRHandler invalid param"},
    {"/api/v1/tr/delete", "DeleteTRHandler invalid param"},
    {"/api/v1/tr/detail", "GetTRInfoByHIDHandler invalid params:"},
    {"/api/v1/tr/edit", "EditTRHandler invalid params:"},
    {"/api/v1/tr/glrep", "GetGiveLessonsReportHandler invalid param"},
    {"/api/v1/tr/list", "GetTRListHandler invalid params:"},
    {"/api/v1/tr/rtrep", "GetReciveTrainingReportHandler invalid param"},
    {"/api/v1/udc/add", "AddUDCHandler invalid param"},
    {"/api/v1/udc/cache", "GetUDCsCacheHandler invalid param"},
    {"/api/v1/udc/checkname", "CheckUDCNameExistHandler invalid param"},
    {"/api/v1/udc/delete", "DeleteUDCHandler invalid param"},
    {"/api/v1/udc/deleteudcs", "DelUDCsHandler invaid parms"},
    {"/api/v1/udc/edit", "EditUDCHandler invalid param"},
    {"/api/v1/udd/add", "AddUDDHandler invalid param"},
    {"/api/v1/udd/cache", "GetUDDCacheHandler invalid param"},
    {"/api/v1/udd/checkcode", "CheckUDDCodeExistHandler invalid param"},
    {"/api/v1/udd/delete", "DeleteUDDHandler invalid param"},
    {"/api/v1/udd/deleteudds", "DeleteUDDsHandler invalid params"},
    {"/api/v1/udd/edit", "EditUDDHandler invalid param"},
    {"/api/v1/udd/list", "GetUDDsHandler invalid parm"},
    {"/api/v1/user/add", "AddUserHandler invalid param"},
    {"/api/v1/user/changeAvatar", "ChangeUserAvatarHandler invalid param:"},
    {"/api/v1/user/delete", "DeleteUserHandler invalid param"},
    {"/api/v1/user/deletemultiple", "DeleteUsersHandler invalid param"},
    {"/api/v1/user/edit", "EditUserHandler invalid param"},
    {"/api/v1/user/modifyprofile", "ModifyProfileHandler invalid param"},
    {"/api/v1/user/validatUserCode", "CheckUserCodeExistHandler invalid param"},
    {"/api/v1/user/validatUserName", "CheckUserNameExistHandler invalid param"},
    {"/api/v1/wo/add", "AddWOHandler invalid param"},
    {"/api/v1/wo/cancelconfirm", "CancelConfirmWOHandler invalid param"},
    {"/api/v1/wo/confirm", "ConfirmWOHandler invalid param"},
    {"/api/v1/wo/delete", "DeleteWOHandler invalid param"},
    {"/api/v1/wo/deletewos", "DeleteWOsHandler invalid param"},
    {"/api/v1/wo/detail", "GetWOInfoByIDHandler invalid param"},
    {"/api/v1/wo/edit", "EditWOHandler invalid param"},
    {"/api/v1/wo/list", "GetWOListHanlder invalid param"},
    {"/api/v1/wo/refer", "GetWOReferHandler invalid param"},
};

// A body cut short: no route can bind it.
constexpr const char* kBadBody = "{\"id\":";

// How many lines of the log are errors.
int Errors() {
    // Rescans the whole log on each call and counts a line once however often the marker occurs in
    // it; for three lines of which one holds "L":"ERROR" it returns 1. Callers compare two calls
    // made around one request rather than read the total, which earlier requests have already
    // raised.
    int n = 0;
    // The comparison yields a bool, which adds 0 or 1 to the count.
    for (const auto& l : svc.LogLines()) n += l.find("\"L\":\"ERROR\"") != std::string::npos;
    return n;
}

// The paths the service serves, read from an engine set up as the service
// sets up its own.
std::set<std::string> Served() {
    // A new engine on every call; no request is sent, only the table of registered routes is read.
    const auto engine = route::Setup(setting::Conf.Mode);
    // Only POST paths are read, so a route registered under another method alone is neither
    // required in the tables nor probed by the tests below.
    const auto paths = engine->Paths("POST");
    // The set sorts the paths and keeps each once, so the tests walk them in a fixed order.
    return {paths.begin(), paths.end()};
}

// kNoBody and kBindLog together must cover the served paths exactly, each path in one of them;
// kOpen is not part of that cover, since its routes sit in those two tables as well, for example
// /ping in kNoBody and /api/v1/auth/login in kBindLog.
TEST(Routes, EveryRouteIsListedOnce) {
    std::set<std::string> listed;
    for (const auto* table : {&kNoBody, &kBindLog})
        for (const auto& [path, _] : *table) EXPECT_TRUE(listed.insert(path).second) << path << " is listed twice";
    const std::set<std::string> served = Served();
    // A route registered without a line in either table fails here.
    for (const auto& path : served) EXPECT_TRUE(listed.count(path)) << path << " is not listed";
    // A line left in a table after its route is no longer served fails here.
    for (const auto& path : listed) EXPECT_TRUE(served.count(path)) << path << " is not served";
    // kOpen is checked one way only: an open route must be served, but a served route need not be
    // open.
    for (const auto& [path, _] : kOpen) EXPECT_TRUE(served.count(path)) << path << " is not served";
}

// Every served route outside kOpen must give each of the three clients exactly the reply listed,
// byte for byte, so a changed message or an extra field fails as much as a missing session check
// does.
TEST(Routes, EveryOtherRouteRefusesWithoutASession) {
    // One client without a session: a label for the failure message, the client itself, and the
    // whole reply expected from it.
    struct Case {
        const char* what;
        harness::Client as;
        std::string reply;
    };
    // A missing token gives code 1101 whether or not a client type is sent; a token that is
    // present but not one the service accepts, here "abc.def", gives code 1100. All three carry
    // status 90901 and null data.
    const std::vector<Case> cases = {
        {"no token, no client type", harness::Client{svc.Port(), "", ""},
         R"({"code":1101,"status":90901,"statusMsg":"响应错误","msg":"需要登录","data":null})"},
        {"no token", harness::Client{svc.Port()},
         R"({"code":1101,"status":90901,"statusMsg":"响应错误","msg":"需要登录","data":null})"},
        {"a token that is none", harness::Client{svc.Port(), "abc.def"},
         R"({"code":1100,"status":90901,"statusMsg":"响应错误","msg":"登录凭据已经过期","data":null})"},
    };
    // Served() builds the list afresh, so a route added later is probed without any change to this
    // test.
    for (const auto& path : Served()) {
        // kOpen routes answer without a session and are left out.
        if (kOpen.count(path)) continue;
        // "{}" is a well-formed object, so the refusal expected here is the session's and not the
        // bind refusal with code 1001 that kBadBody draws.
        for (const auto& c : cases) EXPECT_EQ(c.as.Post(path, "{}").body, c.reply) << path << ": " << c.what;
    }
}

// Each kBindLog route gets kBadBody from a client that passes the session check, so binding is the
// step that fails; the reply must be code 1001 with status 90901, and the route's own log text
// must appear exactly once more.
TEST(Routes, ABodyThatDoesNotBindIsRefusedAndLogged) {
    const harness::Client anonymous{svc.Port()};
    for (const auto& [path, text] : kBindLog) {
        // The count before the request is kept because the log also holds earlier requests; only
        // the rise is checked.
        const int before = Logged(text);
        // Of the kBindLog routes only /api/v1/auth/login is in kOpen, so it alone goes out without
        // a session; every other one uses the admin session.
        const auto r = (kOpen.count(path) ? anonymous : admin).Post(path, kBadBody);
        EXPECT_EQ(r.body, R"({"code":1001,"status":90901,"statusMsg":"响应错误","msg":"请求参数错误","data":null})")
            << path;
        // A rise of two would mean the refusal was logged twice, a rise of none that the route
        // never reached its bind.
        EXPECT_EQ(Logged(text), before + 1) << path;
    }
}

// Routes of kNoBody never read the body, so kBadBody must get a success reply with code 1000 and
// must add no ERROR line to the log.
TEST(Routes, ARouteWithoutABodyAnswersAsToAnyRequest) {
    const harness::Client anonymous{svc.Port()};
    for (const auto& [path, why] : kNoBody) {
        // A session of its own: one of these routes ends it.
        const harness::Client as =
            kOpen.count(path) ? anonymous : fixture::LoginAs(svc, "admin", setting::Conf.AdminPassword, "tavrelmob");
        // Counted just before the request, so an ERROR line written by this route alone moves the
        // count.
        const int before = Errors();
        const auto r = as.Post(path, kBadBody);
        // 1000 is the code of the success body the ping answers; a route that tried to bind
        // kBadBody would answer 1001, as the previous test expects of the kBindLog routes.
        EXPECT_EQ(r.code(), 1000) << path << " (" << why << "): " << r.body;
        // Equal counts mean the request logged no error, even where it answered 1000.
        EXPECT_EQ(Errors(), before) << path;
    }
}

}  // namespace
