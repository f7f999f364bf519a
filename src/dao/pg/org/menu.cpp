/*
 * Defines the built-in menu catalogue as two constant vectors built at static initialisation. It
 * also holds the single compiled copy of the SystemMenu codec and row reader that menu.h declares
 * extern. Entries form a two-level tree: fatherid 0 marks a top-level entry, and each child names
 * its parent's id, as 110 names 30. The public list repeats five top-level entries of the
 * catalogue.
 */
#include "dao/pg/org/menu.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {
// Builds an entry by aggregate initialisation in SystemMenu's field order, so reordering the
// fields in menu.h would silently shift these values. component is always empty and both check
// flags start false.
SystemMenu M(int32_t id, int32_t fatherid, const char* title, const char* path, const char* icon, const char* version) {
    return SystemMenu{id, fatherid, title, path, icon, "", false, false, version};
}
}  // namespace

// Each parent comes before its children, and gaps are left between groups. Top-level entries carry
// an icon name and children an empty one. The last argument is the version that introduced the
// entry, for example 1.2.0 for 1011, the operating-post archive.
const SystemMenus SysFunctionList = {
    M(1, 0, "首页", "/private/dashboard", "Home", "1.0.0"),
    M(10, 0, "日程", "/private/calendar", "CalendarMonth", "1.0.0"),
    M(15, 0, "消息", "/private/message", "Message", "1.0.0"),
    M(20, 0, "通讯录", "/private/addressBook", "ContactPhone", "1.0.0"),
    M(30, 0, "现场管理", "/private/scene", "Streetview", "1.2.0"),
    M(110, 30, "指令单", "/private/workOrder/workOrderDoc", "", "1.0.0"),
    M(210, 30, "执行单", "/private/execute/executeDoc", "", "1.0.0"),
    M(220, 30, "执行单审阅", "/private/execute/executeDocReview", "", "1.0.0"),
    M(310, 30, "问题处理单", "/private/problem/disposeDoc", "", "1.0.0"),
    M(410, 30, "指令单执行统计", "/private/reports/workOrderStat", "", "1.0.0"),
    M(420, 30, "执行单统计", "/private/reports/executeDocStat", "", "1.0.0"),
    M(430, 30, "问题处理单统计", "/private/reports/problemDisposeStat", "", "1.0.0"),
    M(500, 0, "文档管理", "/private/document", "Inventory", "1.2.0"),
    M(510, 500, "文档类别", "/private/document/class", "", "1.2.0"),
    M(520, 500, "上传文档", "/private/document/upload", "", "1.2.0"),
    M(530, 500, "查阅文档", "/private/document/lookup", "", "1.2.0"),
    M(600, 0, "培训管理", "/private/train", "School", "1.2.0"),
    M(610, 600, "培训课程", "/private/train/course", "", "1.2.0"),
    M(620, 600, "培训记录", "/private/train/record", "", "1.2.0"),
    M(630, 600, "授课查询", "/private/train/givelessons", "", "1.2.0"),
    M(640, 600, "受训查询", "/private/train/receivetraining", "", "1.2.0"),
    M(700, 0, "劳保管理", "/private/lpa", "Masks", "1.2.0"),
    M(710, 700, "岗位定额", "/private/lpa/quota", "", "1.2.0"),
    M(720, 700, "发放向导", "/private/lpa/wizard", "", "1.2.0"),
    M(730, 700, "发放单", "/private/lpa/issuedvoucher", "", "1.2.0"),
    M(740, 700, "发放查询", "/private/lpa/issuedquery", "", "1.2.0"),
    M(1000, 0, "档案", "/private/archive", "Article", "1.0.0"),
    M(1010, 1000, "部门档案", "/private/archive/department", "", "1.0.0"),
    M(1011, 1000, "岗位档案", "/private/archive/operatingpost", "", "1.2.0"),
    M(1016, 1000, "现场档案类别", "/private/archive/sceneItemClass", "", "1.0.0"),
    M(1020, 1000, "现场档案", "/private/archive/sceneItem", "", "1.0.0"),
    M(1030, 1000, "自定义档案类别", "/private/archive/userDefineClass", "", "1.0.0"),
    M(1040, 1000, "自定义档案", "/private/archive/userDefine", "", "1.0.0"),
    M(1050, 1000, "执行项目类别", "/private/archive/exectiveItemClass", "", "1.0.0"),
    M(1060, 1000, "执行项目", "/private/archive/exectiveItem", "", "1.0.0"),
    M(1070, 1000, "风险等级", "/private/archive/riskLevel", "", "1.1.0"),
    M(1080, 1000, "劳保用品档案", "/private/archive/laborProtection", "", "1.2.0"),
    M(1100, 0, "模板", "/private/template", "FormatListNumbered", "1.0.0"),
    M(1110, 1100, "执行模板", "/private/template/execItemTemplate", "", "1.0.0"),
    M(9000, 0, "权限", "/private/permission", "People", "1.0.0"),
    M(9010, 9000, "角色管理", "/private/permission/role", "", "1.0.0"),
    M(9020, 9000, "用户管理", "/private/permission/user", "", "1.0.0"),
    M(9030, 9000, "权限分配", "/private/permission/permissionAssignment", "", "1.0.0"),
    M(9040, 9000, "在线用户", "/private/permission/onlineUser", "", "1.2.0"),
    M(9100, 0, "设置", "/private/options", "Settings", "1.0.0"),
    M(9110, 9100, "现场档案自定义项", "/private/options/sceneItemOption", "", "1.0.0"),
    M(9130, 9100, "首页定义", "/private/options/landingPageSetup", "", "1.1.0"),
    M(9910, 0, "个人中心", "/private/my/profile", "ManageAccounts", "1.0.0"),
    M(9920, 0, "关于", "/private/my/about", "Info", "1.0.0"),
};

// Each entry copies the title, path and icon of the catalogue entry with the same id but leaves
// the version empty. A comparison of whole entries with their catalogue copies therefore fails on
// that field alone, and a text change in one list needs the same change in the other.
const SystemMenus PublicFunctionList = {
    M(1, 0, "首页", "/private/dashboard", "Home", ""),
    M(10, 0, "日程", "/private/calendar", "CalendarMonth", ""),
    M(15, 0, "消息", "/private/message", "Message", ""),
    M(9910, 0, "个人中心", "/private/my/profile", "ManageAccounts", ""),
    M(9920, 0, "关于", "/private/my/about", "Info", ""),
};

}  // namespace pg

// The codec and row reader of the records of menu.h.
template struct codec::Record<pg::SystemMenu>;
// These explicit instantiations are the definitions that the extern template declarations in
// menu.h send every other file to.
template struct pg::RowReader<pg::SystemMenu>;
