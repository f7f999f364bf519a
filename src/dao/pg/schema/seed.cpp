/*
 * Seeds the fixed rows a new database needs. Each table name maps to a seeder that runs a presence
 * test and then its inserts inside Run, with failMsg naming the step that threw; Run's error
 * string is what the seeder returns. SeederFor gives the stand-alone seeders that the creation
 * step calls in registry order. SeedRowsFor gives the same row writers to callers that already
 * hold a transaction. The preset user, role, department and classes use id 10000, which other
 * seeded rows reference as creator or owner, and MoveSequencePast keeps later serial ids clear of
 * these fixed ids.
 */
#include "dao/pg/schema/seed.h"

#include <stdexcept>
#include <unordered_map>

#include "dao/pg/org/menu.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/schema/sysinfo.h"
#include "logger/logger.h"
#include "pkg/mysf/mysf.h"
#include "pkg/security/password.h"
#include "pkg/security/rsa.h"
#include "setting/setting.h"

// Every seeder runs its presence test and its rows in one transaction, so a
// table holds all of its seed rows or none of them, and a first start that
// broke off is completed by the next one. Seeded rows carry fixed ids; the
// table's id sequence is moved past them in the same transaction, so that the
// first row a user adds does not collide with a seeded id.

namespace pg {

std::string DefaultPassword;

namespace {

// ---- statements ----------------------------------------------------------------

constexpr Stmt kSysUserInsert{"seed.sysuser.insert", R"(
insert into sysuser(id, usercode, username, password, description, systemflag, createuserid, create_time)
values (10000, 'admin', '系统管理员', $1, '系统预置', 1, 10000, now()))"};

// The eight parameters are bound in order from each SysFunctionList entry, including its own id,
// so menu ids come from that list and not from a sequence.
constexpr Stmt kSysMenuInsert{"seed.sysmenu.insert", R"(
insert into sysmenu(id, fatherid, title, path, icon, component, selected, indeterminate)
values ($1, $2, $3, $4, $5, $6, $7, $8))"};

// Every link this statement writes is stored selected and not indeterminate; only the role and
// menu ids vary.
constexpr Stmt kRoleMenuInsert{"seed.sysrolemenu.insert", R"(
insert into sysrolemenu(role_id, menu_id, selected, indeterminate, ts) values ($1, $2, true, false, now()))"};

// Only dbid, the key pair and the version are written here; endtime and isfinish stay unset until
// the creation step's last pass marks the row finished.
constexpr Stmt kSysInfoInsert{"seed.sysinfo.insert", R"(
insert into sysinfo(dbid, privatekey, publickey, dbversion, starttime) values ($1, $2, $3, $4, now()))"};

constexpr const char* kIntroText =
    "一套实用有效的企业安全生产信息化系统,包含现场管理、文档管理、培训管理、劳保用品管理四大模块，帮助企业有效落实安全生产措施.";

// ---- helpers -------------------------------------------------------------------

// The skip test: true (and a warning) when the count query finds rows.
bool HasRecord(pqxx::work& w, std::string& failMsg, const std::string& label, const std::string& countSql) {
    // Set before the count runs, so a failing count query is reported under this label.
    failMsg = label + " checkRecord failed";
    auto n = w.exec1(countSql)[0].as<int64_t>();
    // Any count above zero makes the caller return before writing anything.
    if (n <= 0) return false;
    logger::Warn(label + " table has already exist data");
    return true;
}

// Moves the table's id sequence (when `id` is serial) past the highest id.
void MoveSequencePast(pqxx::work& w, std::string& failMsg, const std::string& table) {
    failMsg = table + " move id sequence failed";
    // Sets the sequence to the larger of the table's highest id and the sequence's last value,
    // each taken as 1 when null, so a sequence that already stands higher is never moved back. For
    // example, seeded ids 10000 and 10001 with an unused sequence give setval 10001, and the next
    // nextval is 10002. When the id column has no serial sequence, pg_get_serial_sequence yields
    // null, the join matches nothing and no setval runs. The table name goes through quote_name as
    // an identifier and through quote as a literal.
    w.exec(
        "select setval(s.seq, greatest(coalesce((select max(id) from " + w.quote_name(table) +
        "), 1), coalesce(q.last_value, 1)))"
        " from (select pg_get_serial_sequence(" + w.quote(table) + ", 'id') as seq) s"
        " join pg_sequences q on format('%I.%I', q.schemaname, q.sequencename) = s.seq");
}

template <class Fn>
std::string Seed(bool& isFinish, Fn&& fn) {
    // An error leaves isFinish false; only an empty error from Run sets it true.
    isFinish = false;
    std::string err = Run([&](pqxx::work& w, std::string& failMsg) { fn(w, failMsg); });
    if (err.empty()) isFinish = true;
    return err;
}

// ---- seeders -------------------------------------------------------------------

std::string initSysInfo(bool& isFinish) {
    isFinish = false;
    bool tooMany = false;
    std::string err = Run([&](pqxx::work& w, std::string& failMsg) {
        failMsg = "查询sysinfo表记录数据时出现错误";
        // The count decides the path. More than one row leaves the table untouched. One row is
        // deleted and rewritten, and none means a fresh insert. The delete and the insert share
        // the transaction, so a failed key generation or insert keeps the old row.
        auto n = w.exec1("select count(isfinish) from sysinfo")[0].as<int64_t>();
        if (n > 1) {
            tooMany = true;
            return;
        }
        if (n == 1) {
            failMsg = "删除sysinfo系统旧数据时出现错误";
            w.exec0("delete from sysinfo");
        }
        failMsg = "生成rsa key时出错";
        std::string priv, pub;
        // A key-generation error is thrown so that Run reports it under the message set just
        // above, and nothing is written.
        if (std::string e = security::GenRsaKey(2048, priv, pub); !e.empty()) throw std::runtime_error(e);
        int64_t dbid = mysf::NextID();
        failMsg = "向sysinfo中插入开始数据时错误";
        Exec(w, kSysInfoInsert, dbid, priv, pub, kQvServerVersion);
    });
    if (!err.empty()) return err;
    // Too many rows is logged but returned as no error with isFinish false, so the creation step
    // continues past this seeder.
    if (tooMany) {
        logger::Error("sysinfo表中数据数量超过1条");
        return "";
    }
    isFinish = true;
    return "";
}

void initSysroleRows(pqxx::work& w, std::string& failMsg) {
    // The skip test looks only at role 10000; when it exists, role 10001 and the sequence are left
    // as they are.
    if (HasRecord(w, failMsg, "sysrole sysadmin", "select count(id) from sysrole where id=10000")) return;
    failMsg = "检查角色表中插入预置数据sysadmin出现错误";
    w.exec0("insert into sysrole(id, rolename, description, systemflag, alluserflag) "
            "values (10000, 'systemadmin', '系统预置角色', 1, 0)");
    // Role 10001 is inserted only when it is absent, so a database that already has it still gets
    // role 10000 without a duplicate.
    if (!HasRecord(w, failMsg, "sysrole public", "select count(id) from sysrole where id=10001")) {
        failMsg = "检查角色表中插入预置数据public出现错误";
        w.exec0("insert into sysrole(id, rolename, description, systemflag, alluserflag) "
                "values (10001, 'public', '系统预置角色', 1, 1)");
    }
    MoveSequencePast(w, failMsg, "sysrole");
}
std::string initSysrole(bool& isFinish) { return Seed(isFinish, initSysroleRows); }

void initSysUserRows(pqxx::work& w, std::string& failMsg) {
    if (HasRecord(w, failMsg, "sysuser", "select count(id) from sysuser where id=10000")) return;
    failMsg = "准备向sysuser表中插入预置admin数据时出错";
    if (DefaultPassword.empty()) {
        // No built-in password: the preset administrator gets the one
        // the operator configured, or is not created at all.
        if (setting::Conf.AdminPassword.empty())
            throw std::runtime_error("admin_password is not set; the preset administrator cannot be created");
        if (std::string e = security::EncryptPassword(setting::Conf.AdminPassword, DefaultPassword); !e.empty())
            throw std::runtime_error(e);
    }
    w.conn().prepare(kSysUserInsert.name, kSysUserInsert.sql);
    // prepare_now makes the server prepare at once, so a fault in the statement is reported under
    // the preparing message before failMsg moves on to the insert.
    w.conn().prepare_now(kSysUserInsert.name);
    failMsg = "向sysuser表中插入预置admin数据时出错";
    // The stored password is bound as a parameter rather than spliced into the SQL text.
    w.exec_prepared0(kSysUserInsert.name, DefaultPassword);
    MoveSequencePast(w, failMsg, "sysuser");
}
std::string initSysUser(bool& isFinish) { return Seed(isFinish, initSysUserRows); }

void initSysMenuRows(pqxx::work& w, std::string& failMsg) {
    // Any row at all skips the whole menu, so a partly filled table is never completed here.
    if (HasRecord(w, failMsg, "sysmenu", "select count(id) from sysmenu")) return;
    failMsg = "准备向sysmenu中插入初始数据时出错";
    w.conn().prepare(kSysMenuInsert.name, kSysMenuInsert.sql);
    w.conn().prepare_now(kSysMenuInsert.name);
    for (const auto& m : SysFunctionList) {
        // The failure text names the entry by its title, which points at the exact menu row that
        // failed.
        failMsg = "向sysmenu中插入初始数据'" + m.title + "'时出错";
        w.exec_prepared0(kSysMenuInsert.name, m.id, m.fatherid, m.title, m.path, m.icon, m.component, m.selected,
                         m.indeterminate);
    }
}
std::string initSysMenu(bool& isFinish) { return Seed(isFinish, initSysMenuRows); }

void initSysUserRoleRows(pqxx::work& w, std::string& failMsg) {
    // Both rows link user 10000 to roles 10000 and 10001, the fixed ids that the sysuser and
    // sysrole seeders insert; any existing link of that user skips both rows.
    if (HasRecord(w, failMsg, "sysuserrole", "select count(id) from sysuserrole where user_id=10000")) return;
    failMsg = "向sysuserrole插入系统管理员角色时出错";
    w.exec0("insert into sysuserrole(user_id, role_id, ts) values (10000, 10000, now())");
    failMsg = "向sysuserrole插入普通用户角色时出错";
    w.exec0("insert into sysuserrole(user_id, role_id, ts) values (10000, 10001, now())");
}
std::string initSysUserRole(bool& isFinish) { return Seed(isFinish, initSysUserRoleRows); }

void initSysRoleMenuRows(pqxx::work& w, std::string& failMsg) {
    // Only role 10000's links are tested; role 10001's links are written with them or not at all.
    if (HasRecord(w, failMsg, "sysrolemenu", "select count(id) from sysrolemenu where role_id=10000")) return;
    struct Group {
        int32_t role;
        const SystemMenus& list;
        const char* prepareMsg;
        const char* entryMsg;
    };
    // Role 10000 gets every entry of SysFunctionList and role 10001 every entry of
    // PublicFunctionList.
    const Group groups[] = {
        {10000, SysFunctionList, "准备向sysrolemenu中插入sysadmin角色初始数据时错误", "向sysrolemenu中插入sysadmin角色初始数据"},
        {10001, PublicFunctionList, "准备向sysrolemenu中插入public角色初始数据时错误", "向sysrolemenu中插入public角色初始数据"},
    };
    for (const auto& g : groups) {
        failMsg = g.prepareMsg;
        // The statement is prepared once for each group, under that group's preparing message.
        w.conn().prepare(kRoleMenuInsert.name, kRoleMenuInsert.sql);
        w.conn().prepare_now(kRoleMenuInsert.name);
        for (const auto& m : g.list) {
            failMsg = std::string(g.entryMsg) + m.title + "时出错";
            w.exec_prepared0(kRoleMenuInsert.name, g.role, m.id);
        }
    }
}
std::string initSysRoleMenu(bool& isFinish) { return Seed(isFinish, initSysRoleMenuRows); }

void initDepartmentRows(pqxx::work& w, std::string& failMsg) {
    if (HasRecord(w, failMsg, "department", "select count(id) from department where id=10000")) return;
    failMsg = "initDepartment insert initvalue failed";
    w.exec0("insert into department(id, deptcode, deptname, description, createuserid) "
            "values (10000, 'default', '预置部门', '系统预置部门', 10000)");
    MoveSequencePast(w, failMsg, "department");
}
std::string initDepartment(bool& isFinish) { return Seed(isFinish, initDepartmentRows); }

void initOperatingPostRows(pqxx::work& w, std::string& failMsg) {
    if (HasRecord(w, failMsg, "operatingpost", "select count(id) from operatingpost where id=10000")) return;
    failMsg = "initOperatingPost insert initvalue failed";
    w.exec0("insert into operatingpost(id, name, description, createuserid) "
            "values (10000, '预置岗位', '系统预置岗位', 10000)");
    MoveSequencePast(w, failMsg, "operatingpost");
}
std::string initOperatingPost(bool& isFinish) { return Seed(isFinish, initOperatingPostRows); }

// The default root class of sceneitemclass, exectiveitemclass and documentclass.
void DefaultClassRows(pqxx::work& w, std::string& failMsg, const std::string& table, const std::string& failText) {
    // Each caller passes a fixed table name, which is joined directly into the SQL text.
    if (HasRecord(w, failMsg, table, "select count(id) from " + table + " where id=10000")) return;
    failMsg = failText;
    w.exec0("insert into " + table + "(id, classname, description, createuserid) "
            "values (10000, '默认分类', '系统预置', 10000)");
    MoveSequencePast(w, failMsg, table);
}

void initSceneItemClassRows(pqxx::work& w, std::string& failMsg) {
    DefaultClassRows(w, failMsg, "sceneitemclass", "initSceneItemClass insert initvalue failed");
}
std::string initSceneItemClass(bool& isFinish) { return Seed(isFinish, initSceneItemClassRows); }

void initExectiveItemClassRows(pqxx::work& w, std::string& failMsg) {
    DefaultClassRows(w, failMsg, "exectiveitemclass", "initExectiveItemClass insert initvalue failed");
}
std::string initExectiveItemClass(bool& isFinish) { return Seed(isFinish, initExectiveItemClassRows); }

void initDocumentClassRows(pqxx::work& w, std::string& failMsg) {
    DefaultClassRows(w, failMsg, "documentclass", "initDocumentClass insert initvalue failed");
}
std::string initDocumentClass(bool& isFinish) { return Seed(isFinish, initDocumentClassRows); }

void initSceneItemOptionRows(pqxx::work& w, std::string& failMsg) {
    if (HasRecord(w, failMsg, "sceneitemoption", "select count(id) from sceneitemoption")) return;
    failMsg = "initSceneItemOption insert initvalues failed";
    // Ten fixed options with ids 1 to 10. For n = 3 the row has id 3, code udf3, and the same
    // number in its name and display name.
    for (int n = 1; n <= 10; ++n) {
        std::string num = std::to_string(n);
        w.exec0("insert into sceneitemoption(id, code, name, displayname) values (" + num + ", 'udf" + num +
                "', '自定义项" + num + "', '自定义项" + num + "')");
    }
}
std::string initSceneItemOption(bool& isFinish) { return Seed(isFinish, initSceneItemOptionRows); }

void initLandingPageRows(pqxx::work& w, std::string& failMsg) {
    // The skip test counts any row. file_id is stored as 0 and modifyuserid as the preset user
    // 10000.
    if (HasRecord(w, failMsg, "landingpage", "select count(file_id) from landingpage")) return;
    failMsg = "landingpage insert initvalue failed";
    // The intro text goes through quote, so it is escaped as an SQL literal.
    w.exec0("insert into landingpage(sysnamedisp, introtext, file_id, modifyuserid) values ('Quorvane现场管理系统', " +
            w.quote(std::string(kIntroText)) + ", 0, 10000)");
}
std::string initLandingPage(bool& isFinish) { return Seed(isFinish, initLandingPageRows); }

void initRiskLevelRows(pqxx::work& w, std::string& failMsg) {
    if (HasRecord(w, failMsg, "risklevel", "select count(id) from risklevel")) return;
    // Each level is an id, a name and a colour; the ids run from 1 to 5.
    const char* levels[][3] = {
        {"1", "重大风险", "red"},  {"2", "较大风险", "orange"}, {"3", "一般风险", "yellow"},
        {"4", "低风险", "blue"},   {"5", "无风险", "white"},
    };
    for (const auto& l : levels) {
        std::string sql = std::string("insert into risklevel(id, name, description, color, createuserid) values (") +
                          l[0] + ", '" + l[1] + "', '系统预置', '" + l[2] + "', 10000)";
        // failMsg carries the whole statement, so a failure shows which level broke.
        failMsg = "initRiskLevel insert default data:" + sql + " failed.";
        w.exec0(sql);
    }
    // After ids 1 to 5, the sequence is set to 5 unless it already stands higher.
    MoveSequencePast(w, failMsg, "risklevel");
}
std::string initRiskLevel(bool& isFinish) { return Seed(isFinish, initRiskLevelRows); }

std::string simpleInitTable(bool& isFinish) {
    // This seeder has nothing to write, so it reports finished at once without touching the
    // database.
    isFinish = true;
    return "";
}
void simpleInitTableRows(pqxx::work&, std::string&) {}

}  // namespace

// An unknown table name gets simpleInitTable, so every registry table has a seeder that reports
// finished.
Seeder SeederFor(std::string_view tableName) {
    static const std::unordered_map<std::string_view, Seeder> seeders = {
        {"sysinfo", initSysInfo},
        {"sysrole", initSysrole},
        {"sysuser", initSysUser},
        {"sysmenu", initSysMenu},
        {"sysuserrole", initSysUserRole},
        {"sysrolemenu", initSysRoleMenu},
        {"department", initDepartment},
        {"operatingpost", initOperatingPost},
        {"sceneitemclass", initSceneItemClass},
        {"sceneitemoption", initSceneItemOption},
        {"exectiveitemclass", initExectiveItemClass},
        {"landingpage", initLandingPage},
        {"risklevel", initRiskLevel},
        {"documentclass", initDocumentClass},
    };
    auto it = seeders.find(tableName);
    return it == seeders.end() ? simpleInitTable : it->second;
}

SeedRows SeedRowsFor(std::string_view tableName) {
    static const std::unordered_map<std::string_view, SeedRows> rows = {
        {"sysrole", initSysroleRows},
        {"sysuser", initSysUserRows},
        {"sysmenu", initSysMenuRows},
        {"sysuserrole", initSysUserRoleRows},
        {"sysrolemenu", initSysRoleMenuRows},
        {"department", initDepartmentRows},
        {"operatingpost", initOperatingPostRows},
        {"sceneitemclass", initSceneItemClassRows},
        {"sceneitemoption", initSceneItemOptionRows},
        {"exectiveitemclass", initExectiveItemClassRows},
        {"landingpage", initLandingPageRows},
        {"risklevel", initRiskLevelRows},
        {"documentclass", initDocumentClassRows},
    };
    // This is checked before the lookup because sysinfo is absent from the map and would otherwise
    // get the no-op writer.
    if (tableName == "sysinfo") return nullptr;
    auto it = rows.find(tableName);
    return it == rows.end() ? simpleInitTableRows : it->second;
}

}  // namespace pg
