/*
 * Builds a database as release 1.0.0 or 1.1.0 left it. Menus gives a version's menu table: the
 * 1.0.0 entries, plus the 1.1.0 additions when asked, sorted by id. Populate creates that
 * version's tables through Tables and writes the preset roles, admin user, menus and rights,
 * department, classes, options, the 1.1.0 extras, one executive item and the system row, all in a
 * single transaction. CheckVersion guards both entry points, so an unknown version throws before
 * anything is made or written.
 */
#include "support/legacy_db.h"

#include <algorithm>
#include <pqxx/pqxx>
#include <stdexcept>

#include "pkg/security/password.h"
#include "pkg/security/rsa.h"
#include "support/harness.h"
#include "support/legacy_schema.h"

namespace legacy {

namespace {

// The menus of 1.0.0. The site pages hung under four top-level entries that
// later releases folded into one ("现场管理", id 30).
const std::vector<Menu> kMenus100 = {
    {1, 0, "首页", "/private/dashboard", "Home"},
    {10, 0, "日程", "/private/calendar", "CalendarMonth"},
    {15, 0, "消息", "/private/message", "Message"},
    {20, 0, "通讯录", "/private/addressBook", "ContactPhone"},
    {100, 0, "指令", "/private/workOrder", "Assignment"},
    {110, 100, "指令单", "/private/workOrder/workOrderDoc", ""},
    {200, 0, "执行", "/private/execute", "PlaylistAddCheck"},
    {210, 200, "执行单", "/private/execute/executeDoc", ""},
    {220, 200, "执行单审阅", "/private/execute/executeDocReview", ""},
    {300, 0, "问题", "/private/problem", "ReportProblem"},
    {310, 300, "问题处理单", "/private/problem/disposeDoc", ""},
    {400, 0, "统计", "/private/reports", "Assessment"},
    {410, 400, "指令单执行统计", "/private/reports/workOrderStat", ""},
    {420, 400, "执行单统计", "/private/reports/executeDocStat", ""},
    {430, 400, "问题处理单统计", "/private/reports/problemDisposeStat", ""},
    {1000, 0, "档案", "/private/archive", "Article"},
    {1010, 1000, "部门档案", "/private/archive/department", ""},
    {1016, 1000, "现场档案类别", "/private/archive/sceneItemClass", ""},
    {1020, 1000, "现场档案", "/private/archive/sceneItem", ""},
    {1030, 1000, "自定义档案类别", "/private/archive/userDefineClass", ""},
    {1040, 1000, "自定义档案", "/private/archive/userDefine", ""},
    {1050, 1000, "执行项目类别", "/private/archive/exectiveItemClass", ""},
    {1060, 1000, "执行项目", "/private/archive/exectiveItem", ""},
    {1100, 0, "模板", "/private/template", "FormatListNumbered"},
    {1110, 1100, "执行模板", "/private/template/execItemTemplate", ""},
    {9000, 0, "权限", "/private/permission", "People"},
    {9010, 9000, "角色管理", "/private/permission/role", ""},
    {9020, 9000, "用户管理", "/private/permission/user", ""},
    {9030, 9000, "权限分配", "/private/permission/permissionAssignment", ""},
    {9100, 0, "设置", "/private/options", "Settings"},
    {9110, 9100, "现场档案自定义项", "/private/options/sceneItemOption", ""},
    {9910, 0, "个人中心", "/private/my/profile", "ManageAccounts"},
    {9920, 0, "关于", "/private/my/about", "Info"},
};

// Only the entries 1.1.0 adds; Menus appends them to a copy of kMenus100 rather than listing them
// there.
const std::vector<Menu> kMenus110 = {
    {1070, 1000, "风险等级", "/private/archive/riskLevel", ""},
    {9130, 9100, "首页定义", "/private/options/landingPageSetup", ""},
};

// Only the two exact strings pass; "1.1", "1.0" or "" throw std::invalid_argument.
void CheckVersion(const std::string& version) {
    if (version != "1.0.0" && version != "1.1.0") throw std::invalid_argument("legacy db: unknown version " + version);
}

}  // namespace

std::vector<Menu> Menus(const std::string& version) {
    CheckVersion(version);
    std::vector<Menu> out = kMenus100;
    if (version == "1.1.0") out.insert(out.end(), kMenus110.begin(), kMenus110.end());
    // The appended entries sit at the end until this sort: 1070 moves between 1060 and 1100, and
    // 9130 between 9110 and 9910.
    std::sort(out.begin(), out.end(), [](const Menu& a, const Menu& b) { return a.id < b.id; });
    return out;
}

// Built once on first call; the returned reference stays valid for the whole run. Every id here is
// a top-level entry (fatherid 0) in both versions.
const std::vector<int>& PublicMenuIDs() {
    static const std::vector<int> ids = {1, 10, 15, 9910, 9920};
    return ids;
}

void Populate(const std::string& dbname, const std::string& version) {
    CheckVersion(version);
    std::string priv, pub, password;
    // The key pair and the admin's stored password are made before connecting, so a failure here
    // throws with the database untouched.
    if (std::string e = security::GenRsaKey(2048, priv, pub); !e.empty()) throw std::runtime_error(e);
    if (std::string e = security::EncryptPassword("Admin#1234", password); !e.empty()) throw std::runtime_error(e);

    pqxx::connection c(harness::ConnString(dbname));
    // Nothing is written until commit; a throw from any statement below leaves the work
    // uncommitted, and pqxx aborts it on destruction.
    pqxx::work w(c);
    for (const auto& t : Tables(version)) w.exec0(t.CreateSQL);

    // 10000 is the administrators' role; 10001 has alluserflag 1, the role every user gets.
    w.exec0("insert into sysrole(id, rolename, description, systemflag, alluserflag) values "
            "(10000, 'systemadmin', '系统预置角色', 1, 0), (10001, 'public', '系统预置角色', 1, 1)");
    w.exec_params0("insert into sysuser(id, usercode, username, password, description, systemflag, createuserid) "
                   "values (10000, 'admin', '系统管理员', $1, '系统预置', 1, 10000)",
                   password);
    // The admin holds both roles, so its rights are the union of 10000's and 10001's.
    w.exec0("insert into sysuserrole(user_id, role_id) values (10000, 10000), (10000, 10001)");
    // Every menu of the version goes into sysmenu with an empty component, and role 10000 gets a
    // selected, non-indeterminate right to each.
    for (const auto& m : Menus(version)) {
        w.exec_params0("insert into sysmenu(id, fatherid, title, path, icon, component) values ($1, $2, $3, $4, $5, '')",
                       m.id, m.fatherid, m.title, m.path, m.icon);
        w.exec_params0("insert into sysrolemenu(role_id, menu_id, selected, indeterminate) values (10000, $1, true, false)",
                       m.id);
    }
    // Role 10001 is given only the public entries, so for 1.0.0 it holds 5 of the 33 menus.
    for (int id : PublicMenuIDs())
        w.exec_params0("insert into sysrolemenu(role_id, menu_id, selected, indeterminate) values (10001, $1, true, false)",
                       id);
    w.exec0("insert into department(id, deptcode, deptname, description, createuserid) "
            "values (10000, 'default', '预置部门', '系统预置部门', 10000)");
    for (const char* table : {"sceneitemclass", "exectiveitemclass"})
        w.exec0(std::string("insert into ") + table +
                "(id, classname, description, createuserid) values (10000, '默认分类', '系统预置', 10000)");
    // Ten options, codes "udf1" to "udf10"; $3 fills both name and displayname.
    for (int n = 1; n <= 10; ++n)
        w.exec_params0("insert into sceneitemoption(id, code, name, displayname) values ($1, $2, $3, $3)", n,
                       "udf" + std::to_string(n), "自定义项" + std::to_string(n));
    // Rows written only for 1.1.0, in landingpage and risklevel; 1.0.0 gets neither.
    if (version == "1.1.0") {
        w.exec0("insert into landingpage(sysnamedisp, introtext, file_id, modifyuserid) "
                "values ('Quorvane现场管理系统', '企业安全生产信息化系统', 0, 10000)");
        w.exec0("insert into risklevel(id, name, description, color, createuserid) values "
                "(1, '重大风险', '系统预置', 'red', 10000), (2, '较大风险', '系统预置', 'orange', 10000), "
                "(3, '一般风险', '系统预置', 'yellow', 10000), (4, '低风险', '系统预置', 'blue', 10000), "
                "(5, '无风险', '系统预置', 'white', 10000)");
    }
    // Some work of the operators, which an upgrade must keep.
    w.exec_params0("insert into exectiveitem(id, itemcode, itemname, class_id, description, createuserid) "
                   "values ($1, 'EI001', '灭火器检查', 10000, $2, 10000)",
                   kItemID, kItemDescription);

    // Written last, marked finished, carrying the requested version, kDbID and the key pair made
    // above.
    w.exec_params0("insert into sysinfo(dbid, privatekey, publickey, starttime, endtime, dbversion, isfinish) "
                   "values ($1, $2, $3, now(), now(), $4, true)",
                   kDbID, priv, pub, version);
    w.commit();
}

}  // namespace legacy
