#include "dao/pg/schema/upgrade.h"

#include <stdexcept>
#include <vector>

#include "dao/pg/org/menu.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/schema/seed.h"
#include "dao/pg/schema/sysinfo.h"
#include "dao/pg/schema/tables.h"
#include "logger/logger.h"

// Each step runs as one transaction on one connection: its creation
// statements, the seeding of the tables it creates, its menus and rights, its
// column and menu statements and finally the version update. A step that
// breaks off anywhere leaves the database exactly at its old version, so the
// next start runs the same step again over an untouched schema (the creation
// statements would fail on tables left behind, and the menu inserts would add
// second rows).

namespace pg {

namespace {

constexpr Stmt kReadVersion{"upgrade.version.read", "select dbversion from sysinfo limit 1"};

constexpr Stmt kMenuInsert{
    "upgrade.sysmenu.insert",
    "insert into sysmenu(id,fatherid,title,path,icon,component,selected,indeterminate) values($1,$2,$3,$4,$5,$6,$7,$8)"};
// New entries go to the preset system administrator role only.
constexpr Stmt kRightInsert{
    "upgrade.sysrolemenu.insert",
    "insert into sysrolemenu(role_id,menu_id,selected,indeterminate,ts) values(10000,$1,true,false,now())"};

// ---- 1.0.0 to 1.1.0 ---------------------------------------------------------------

const std::vector<const char*> kColumns110 = {
    "alter table exectiveitem alter column description type varchar(2048)",
    "alter table exectivetemplate_h alter column description type varchar(2048)",
    "alter table exectivetemplate_b alter column description type varchar(2048)",
    "alter table executedoc_b alter column eiddescription type varchar(2048)",
    "alter table exectiveitem add column if not exists risklevel_id int default 0",
    "alter table exectivetemplate_b add column if not exists risklevel_id int default 0",
    "alter table executedoc_b add column  if not exists risklevel_id int default 0",
    "alter table disposedoc add column if not exists risklevel_id int default 0",
};

// ---- 1.1.0 to 1.2.0 ---------------------------------------------------------------

// The site pages of the earlier releases hung under four top-level entries of
// their own (100, 200, 300, 400); they move under the new entry 30, and the
// four old entries go together with every right granted on them.
const std::vector<const char*> kMenus120 = {
    "update sysmenu set fatherid=30 where id = any(ARRAY[110,210,220,310,410,420,430])",
    "delete from sysrolemenu  where menu_id=any(ARRAY[100,200,300,400])",
    "delete from sysmenu where id=any(ARRAY[100,200,300,400])",
};

const std::vector<const char*> kColumns120 = {
    "alter table sysuser add column if not exists isoperator smallint default 1",
    "alter table sysuser add column if not exists op_id int default 0",
};

struct Step {
    const char* name;
    const char* from;
    const char* to;
    // The step's name is followed by two blanks in some of its messages.
    const char* menuSep;
    const char* columnSep;
    const std::vector<const char*>* menuStatements;  // may be null
    const std::vector<const char*>* columnStatements;
    Stmt versionUpdate;
};

const Step kStep110{"upgradeDb100To110",
                    "1.0.0",
                    "1.1.0",
                    "  ",
                    "  ",
                    nullptr,
                    &kColumns110,
                    {"upgrade.version.110", "update sysinfo set dbversion='1.1.0' where dbversion='1.0.0'"}};

const Step kStep120{"upgradeDb110To120",
                    "1.1.0",
                    "1.2.0",
                    " ",
                    "  ",
                    &kMenus120,
                    &kColumns120,
                    {"upgrade.version.120", "update sysinfo set dbversion='1.2.0' where dbversion='1.1.0'"}};

std::string RunStep(const Step& s) {
    const std::string name = s.name;
    std::string err;
    Lease c = Acquire(err);
    if (!c) return err;
    std::string failMsg = name + " begin failed";
    try {
        pqxx::work w(*c);

        // The tables of the new version, each seeded right after it exists.
        for (const auto& t : Tables()) {
            if (t.Version != s.to) continue;
            failMsg = name + " Create table " + t.TableName + " failed";
            w.exec0(t.CreateSQL);
            SeedRows rows = SeedRowsFor(t.TableName);
            if (!rows) continue;
            std::string seedMsg = t.TableName + " seeding failed";
            try {
                rows(w, seedMsg);
            } catch (const std::exception& e) {
                Fail(seedMsg, e);  // the seeder's own line
                failMsg = name + " init table " + t.TableName + " failed";
                throw;
            }
        }

        // The menu entries of the new version, with their rights.
        for (const auto& m : SysFunctionList) {
            if (m.AddFromVersion != s.to) continue;
            failMsg = name + s.menuSep + "fail to insert data into sysmenu " + m.title;
            Exec(w, kMenuInsert, m.id, m.fatherid, m.title, m.path, m.icon, m.component, m.selected, m.indeterminate);
            failMsg = name + s.menuSep + "fail to insert data into sysRoleMenuSql " + m.title;
            Exec(w, kRightInsert, m.id);
        }

        if (s.menuStatements) {
            for (const char* sql : *s.menuStatements) {
                failMsg = name + " db.Exec(menuGradeSql) failed";
                w.exec0(sql);
            }
        }
        for (const char* sql : *s.columnStatements) {
            failMsg = name + s.columnSep + "alter table " + sql + " failed:";
            w.exec0(sql);
        }

        failMsg = name + " update sysinfo dbVersion failed";
        auto r = Exec(w, s.versionUpdate);
        // Another start that upgraded the row meanwhile, or a row that no
        // longer holds the old version: nothing of this step may stay.
        if (r.affected_rows() != 1)
            throw std::runtime_error("sysinfo: " + std::to_string(r.affected_rows()) + " rows at version " + s.from);
        failMsg = name + " commit failed";
        w.commit();
    } catch (const std::exception& e) {
        return Fail(failMsg, e);
    }
    PubSysInfo.dbversion = s.to;
    logger::Info(std::string("The DbVersion was upgraded from ") + s.from + " to " + s.to + "...");
    return "";
}

// One decimal part of a version: digits, no leading zero but for "0" itself.
bool ParsePart(std::string_view p, long& out) {
    if (p.empty() || p.size() > 9) return false;
    if (p.size() > 1 && p[0] == '0') return false;
    out = 0;
    for (char ch : p) {
        if (ch < '0' || ch > '9') return false;
        out = out * 10 + (ch - '0');
    }
    return true;
}

}  // namespace

bool ParseSchemaVersion(std::string_view text, SchemaVersion& out) {
    long parts[3];
    for (int i = 0; i < 3; ++i) {
        size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return false;
        if (!ParsePart(text.substr(0, dot), parts[i])) return false;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    out = {parts[0], parts[1], parts[2]};
    return true;
}

std::string UpgradeDb(bool& isFinish) {
    isFinish = false;
    std::string text;
    {
        std::string err;
        Lease c = Acquire(err);
        if (!c) return err;
        try {
            pqxx::nontransaction tx(*c);
            auto r = Exec(tx, kReadVersion);
            if (r.empty()) throw std::runtime_error("sql: no rows in result set");
            if (r[0][0].is_null()) throw std::runtime_error("sysinfo: dbversion is null");
            text = r[0][0].as<std::string>();
        } catch (const std::exception& e) {
            return Fail("UpgradeDb read dbversion failed", e);
        }
    }

    const SchemaVersion v100{1, 0, 0}, v110{1, 1, 0}, v120{1, 2, 0};
    SchemaVersion v;
    bool known = ParseSchemaVersion(text, v) && (v == v100 || v == v110 || v == v120);
    if (!known) {
        // A newer release's database, or a version no release ever wrote:
        // this program cannot know its tables, so it touches nothing.
        logger::Error("当前数据库版本大于服务器要求版本,系统无法启动,请使用对应的服务端软件",
                      {logger::Str("dbversion", text)});
        return "";
    }
    if (v == v100) {
        if (std::string err = RunStep(kStep110); !err.empty()) return err;
        v = v110;
    }
    if (v == v110) {
        if (std::string err = RunStep(kStep120); !err.empty()) return err;
    }
    isFinish = true;
    return "";
}

}  // namespace pg
