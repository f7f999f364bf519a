#pragma once
// Whole databases as releases 1.0.0 and 1.1.0 left them, for the upgrade
// tests: the tables of that release (legacy_schema.h), its preset rows, its
// menus with the rights of the two preset roles, and a finished system row
// carrying that version and a fresh key pair.
#include <string>
#include <vector>

namespace legacy {

// A menu entry as a release wrote it into sysmenu.
struct Menu {
    int id;
    int fatherid;
    const char* title;
    const char* path;
    const char* icon;
};

// The menu table of a release, in id order. Release 1.0.0 kept the site pages
// under four top-level entries of their own (100, 200, 300, 400); 1.1.0 added
// 1070 and 9130. "1.0.0" or "1.1.0"; anything else throws.
std::vector<Menu> Menus(const std::string& version);

// The entries every user got through the public role 10001.
const std::vector<int>& PublicMenuIDs();

// Fills the (empty) database `dbname` with the state that release `version`
// left after its first start: tables, preset rows, menus, rights of role
// 10000 (every entry) and 10001 (the public entries), one finished system row
// at `version`, and one executive item whose description fits the old
// width. Throws on failure.
void Populate(const std::string& dbname, const std::string& version);

// The dbid written into the system row.
inline constexpr long long kDbID = 7123456789012345678LL;

// The executive item written by Populate.
inline constexpr int kItemID = 501;
inline constexpr const char* kItemDescription = "检查灭火器压力表指针是否处于绿色区域";

}  // namespace legacy
