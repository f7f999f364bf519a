// Start-up on databases left by the earlier releases: the service brings
// schema 1.0.0 and 1.1.0 to 1.2.0, a step that breaks off leaves its old
// version behind and is completed by the next start, and a version this
// program does not know stops start-up without a change.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <pqxx/pqxx>
#include <set>

#include "dao/pg/org/menu.h"
#include "dao/pg/schema/sysinfo.h"
#include "dao/pg/schema/tables.h"
#include "support/harness.h"
#include "support/legacy_db.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct LogLine {
    std::string level, msg, error;
    bool hasError = false;
};

std::vector<LogLine> ParseLog(const std::vector<std::string>& lines) {
    std::vector<LogLine> out;
    for (const auto& l : lines) {
        boost::system::error_code ec;
        auto v = boost::json::parse(l, ec);
        if (ec || !v.is_object()) continue;
        const auto& o = v.as_object();
        LogLine x;
        if (auto* p = o.if_contains("L")) x.level = p->as_string().c_str();
        if (auto* p = o.if_contains("M")) x.msg = p->as_string().c_str();
        if (auto* p = o.if_contains("error")) {
            x.hasError = true;
            x.error = p->is_string() ? p->as_string().c_str() : boost::json::serialize(*p);
        }
        out.push_back(x);
    }
    return out;
}

// Index of the first line with this message, or -1.
int Find(const std::vector<LogLine>& log, const std::string& msg) {
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].msg == msg) return static_cast<int>(i);
    return -1;
}

int CountPrefix(const std::vector<LogLine>& log, const std::string& prefix) {
    int n = 0;
    for (const auto& l : log) n += l.msg.rfind(prefix, 0) == 0;
    return n;
}

class UpgradeTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto* s : services_) s->Stop();
        for (const auto& db : dbs_) harness::DropDatabase(db);
    }

    // A new database as release `version` left it.
    std::string Fixture(const std::string& version) {
        std::string db = harness::CreateDatabase("qv_upgrade");
        dbs_.push_back(db);
        legacy::Populate(db, version);
        return db;
    }

    // Starts the whole service on `db`; the log of that start goes to `log`.
    // The service is stopped right away unless keep is set.
    std::string StartOn(const std::string& db, std::vector<LogLine>& log, bool keep = false) {
        auto svc = std::make_unique<harness::Service>();
        std::string err = svc->Start("qv_upgrade_svc", [&](setting::AppConfig& c) { c.PqConfig->DbName = db; });
        log = ParseLog(svc->LogLines());
        if (keep && err.empty()) {
            services_.push_back(svc.get());
            kept_.push_back(std::move(svc));
        } else {
            svc->Stop();
        }
        return err;
    }

    Rows Query(const std::string& db, const std::string& sql) {
        pqxx::connection c(harness::ConnString(db));
        pqxx::nontransaction tx(c);
        Rows out;
        for (const auto& row : tx.exec(sql)) {
            std::vector<std::string> r;
            for (const auto& f : row) r.push_back(f.is_null() ? "<null>" : f.c_str());
            out.push_back(std::move(r));
        }
        return out;
    }
    std::string Q(const std::string& db, const std::string& sql) {
        auto r = Query(db, sql);
        return r.empty() || r[0].empty() ? "" : r[0][0];
    }

    // Everything an upgrade could touch: the version, the tables and their
    // columns, the menus and every right, the users.
    Rows Snapshot(const std::string& db) {
        Rows out;
        auto add = [&](const std::string& sql) {
            for (auto& r : Query(db, sql)) out.push_back(std::move(r));
            out.push_back({"--"});
        };
        add("select dbid, dbversion, isfinish, publickey from sysinfo");
        add("select table_name, column_name, data_type, coalesce(character_maximum_length, 0), "
            "coalesce(column_default, '') from information_schema.columns where table_schema = 'public' "
            "order by table_name, ordinal_position");
        add("select autoid, id, fatherid, title, path, icon, component from sysmenu order by autoid");
        add("select id, role_id, menu_id, selected, indeterminate from sysrolemenu order by id");
        add("select * from sysuser order by id");
        return out;
    }

    std::vector<std::string> dbs_;
    std::vector<harness::Service*> services_;
    std::vector<std::unique_ptr<harness::Service>> kept_;
};

// ---- the two earlier releases ------------------------------------------------------

class UpgradeFrom : public UpgradeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UpgradeFrom, ReachesTheCurrentSchema) {
    const std::string version = GetParam();
    std::string db = Fixture(version);
    std::string sysBefore = Q(db, "select dbid || publickey from sysinfo");

    std::vector<LogLine> log;
    ASSERT_EQ(StartOn(db, log, /*keep=*/true), "");

    // The version, in the database and in the system information that
    // /pub/sysinfo sends, without a restart.
    EXPECT_EQ(Q(db, "select dbversion from sysinfo"), "1.2.0");
    EXPECT_EQ(Q(db, "select count(*) from sysinfo"), "1");
    EXPECT_EQ(Q(db, "select dbid || publickey from sysinfo"), sysBefore);
    harness::Reply login;
    auto admin = harness::Login(services_.back()->Port(), "admin", "Admin#1234", "tavrelweb", &login);
    ASSERT_EQ(login.status(), 0) << login.body;
    auto sysinfo = admin.Post("/api/v1/pub/sysinfo");
    ASSERT_EQ(sysinfo.code(), 1000) << sysinfo.body;
    EXPECT_EQ(sysinfo.data().at("dbversion"), "1.2.0");
    EXPECT_EQ(sysinfo.data().at("dbid"), boost::json::value(std::to_string(legacy::kDbID)));

    // Exactly the steps from this version ran, in order, each logged once.
    const std::string line110 = "The DbVersion was upgraded from 1.0.0 to 1.1.0...";
    const std::string line120 = "The DbVersion was upgraded from 1.1.0 to 1.2.0...";
    int at110 = Find(log, line110), at120 = Find(log, line120);
    ASSERT_GE(at120, 0);
    EXPECT_EQ(log[at120].level, "INFO");
    EXPECT_EQ(CountPrefix(log, "The DbVersion was upgraded"), version == "1.0.0" ? 2 : 1);
    if (version == "1.0.0") {
        ASSERT_GE(at110, 0);
        EXPECT_LT(at110, at120);
        EXPECT_EQ(log[at110].level, "INFO");
    } else {
        EXPECT_EQ(at110, -1);
    }
    EXPECT_GT(Find(log, "db connect success..."), at120);
    for (const auto& l : log) EXPECT_NE(l.level, "ERROR") << l.msg << " " << l.error;

    // Every table of the registry exists, and nothing else.
    std::set<std::string> want, got;
    for (const auto& t : pg::Tables()) want.insert(t.TableName);
    for (const auto& r : Query(db, "select tablename from pg_tables where schemaname = 'public'")) got.insert(r[0]);
    EXPECT_EQ(got, want);

    // Widened and added columns.
    auto column = [&](const std::string& table, const std::string& col) {
        return Q(db, "select data_type || ' ' || coalesce(character_maximum_length::text, '-') || ' ' || "
                     "coalesce(column_default, '-') from information_schema.columns "
                     "where table_schema = 'public' and table_name = '" + table + "' and column_name = '" + col + "'");
    };
    for (const auto& [table, col] : std::vector<std::pair<std::string, std::string>>{
             {"exectiveitem", "description"}, {"exectivetemplate_h", "description"},
             {"exectivetemplate_b", "description"}, {"executedoc_b", "eiddescription"}})
        EXPECT_EQ(column(table, col), "character varying 2048 -") << table << "." << col;
    for (const char* table : {"exectiveitem", "exectivetemplate_b", "executedoc_b", "disposedoc"})
        EXPECT_EQ(column(table, "risklevel_id"), "integer - 0") << table;
    EXPECT_EQ(column("sysuser", "isoperator"), "smallint - 1");
    EXPECT_EQ(column("sysuser", "op_id"), "integer - 0");

    // The rows that were there are kept; added columns hold their defaults.
    EXPECT_EQ(Query(db, "select isoperator, op_id, usercode from sysuser"), (Rows{{"1", "0", "admin"}}));
    EXPECT_EQ(Query(db, "select description, risklevel_id from exectiveitem where id = " +
                            std::to_string(legacy::kItemID)),
              (Rows{{legacy::kItemDescription, "0"}}));

    // Seeds of the new tables: written once by the step that created them.
    EXPECT_EQ(Query(db, "select id, name, color from risklevel order by id"),
              (Rows{{"1", "重大风险", "red"}, {"2", "较大风险", "orange"}, {"3", "一般风险", "yellow"},
                    {"4", "低风险", "blue"}, {"5", "无风险", "white"}}));
    EXPECT_EQ(Q(db, "select count(*) from landingpage"), "1");
    EXPECT_EQ(Query(db, "select id, name from operatingpost"), (Rows{{"10000", "预置岗位"}}));
    EXPECT_EQ(Query(db, "select id, classname, fatherid from documentclass"), (Rows{{"10000", "默认分类", "0"}}));

    // The menu table now equals the catalogue: the new entries added, 110 to
    // 430 moved under 30, and 100, 200, 300 and 400 gone.
    Rows catalogue;
    for (const auto& m : pg::SysFunctionList)
        catalogue.push_back({std::to_string(m.id), std::to_string(m.fatherid), m.title, m.path, m.icon, ""});
    EXPECT_EQ(Query(db, "select id, fatherid, title, path, icon, component from sysmenu order by id"), catalogue);

    // Rights: role 10000 holds every entry exactly once, the new ones ticked;
    // the public role keeps its five; no right points at a removed entry.
    Rows adminRights;
    for (const auto& m : pg::SysFunctionList) adminRights.push_back({std::to_string(m.id), "1"});
    EXPECT_EQ(Query(db, "select menu_id, count(*) from sysrolemenu where role_id = 10000 group by menu_id "
                        "order by menu_id"),
              adminRights);
    EXPECT_EQ(Query(db, "select count(*) from sysrolemenu r join sysmenu m on m.id = r.menu_id "
                        "where r.role_id = 10000 and m.id in (30, 500, 1070, 9130, 9040) "
                        "and r.selected and not r.indeterminate"),
              (Rows{{"5"}}));
    Rows publicRights;
    for (int id : legacy::PublicMenuIDs()) publicRights.push_back({std::to_string(id)});
    EXPECT_EQ(Query(db, "select menu_id from sysrolemenu where role_id = 10001 order by menu_id"), publicRights);
    EXPECT_EQ(Q(db, "select count(*) from sysrolemenu where menu_id not in (select id from sysmenu)"), "0");

    // A database at the current version is left alone at the next start.
    for (auto* s : services_) s->Stop();
    services_.clear();
    Rows after = Snapshot(db);
    ASSERT_EQ(StartOn(db, log), "");
    EXPECT_EQ(CountPrefix(log, "The DbVersion was upgraded"), 0);
    EXPECT_EQ(Snapshot(db), after);
}

INSTANTIATE_TEST_SUITE_P(Releases, UpgradeFrom, ::testing::Values("1.0.0", "1.1.0"),
                         [](const auto& info) { return std::string(info.param) == "1.0.0" ? "R100" : "R110"; });

// ---- a step that breaks off ------------------------------------------------------

TEST_F(UpgradeTest, BrokenStepLeavesItsOldVersionAndIsCompletedNextStart) {
    struct Case {
        const char* release;
        const char* breakSQL;  // makes the step fail after some of its work
        const char* repairSQL;
        const char* failMsg;
        const char* versionAfter;             // what the broken start leaves
        std::vector<std::string> stepTables;  // created by the failing step before it broke
        const char* seederMsg;                // the seeder's own line before the step's, if any
    };
    const std::vector<Case> cases = {
        // Fails at the first column statement, after both tables of 1.1.0
        // were created and seeded and their menus inserted.
        {"1.0.0", "create view item_names as select itemname, description from exectiveitem",
         "drop view item_names",
         "upgradeDb100To110  alter table alter table exectiveitem alter column description type varchar(2048) "
         "failed:",
         "1.0.0", {"landingpage", "risklevel"}, ""},
        // A risk-level table of another shape left behind by hand: creating it
        // "if not exists" passes, its seeder fails.
        {"1.0.0", "create table risklevel (id int)", "drop table risklevel",
         "upgradeDb100To110 init table risklevel failed", "1.0.0", {"landingpage"},
         "initRiskLevel insert default data:"},
        // Fails creating the fifth table, after operatingpost and documentclass
        // were created and seeded.
        {"1.1.0", "create table traincourse (id int)", "drop table traincourse",
         "upgradeDb110To120 Create table traincourse failed", "1.1.0", {"operatingpost", "documentclass", "document"},
         ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.release) + ": " + tc.breakSQL);
        std::string db = Fixture(tc.release);
        Query(db, tc.breakSQL);
        Rows before = Snapshot(db);

        std::vector<LogLine> log;
        std::string err = StartOn(db, log);
        ASSERT_NE(err, "");
        int failed = Find(log, tc.failMsg);
        ASSERT_GE(failed, 0);
        EXPECT_EQ(log[failed].level, "ERROR");
        EXPECT_TRUE(log[failed].hasError && !log[failed].error.empty());
        if (*tc.seederMsg) {
            int seeder = -1;
            for (int i = 0; i < failed; ++i)
                if (log[i].msg.rfind(tc.seederMsg, 0) == 0) seeder = i;
            ASSERT_GE(seeder, 0) << "no line starting with " << tc.seederMsg;
            EXPECT_EQ(log[seeder].level, "ERROR");
            EXPECT_EQ(log[seeder].error, log[failed].error);
        }
        int startup = Find(log, "数据库升级出现错误,程序无法启动");
        ASSERT_GT(startup, failed);
        EXPECT_EQ(log[startup].error, err);
        EXPECT_EQ(CountPrefix(log, "The DbVersion was upgraded"), 0);

        // Nothing of the failing step stayed.
        EXPECT_EQ(Q(db, "select dbversion from sysinfo"), tc.versionAfter);
        EXPECT_EQ(Snapshot(db), before);
        for (const auto& t : tc.stepTables)
            EXPECT_EQ(Q(db, "select count(*) from pg_tables where tablename = '" + t + "'"), "0") << t;

        // Without the cause the next start completes the upgrade, once.
        Query(db, tc.repairSQL);
        ASSERT_EQ(StartOn(db, log), "");
        EXPECT_EQ(Q(db, "select dbversion from sysinfo"), "1.2.0");
        EXPECT_EQ(Q(db, "select count(*) from sysmenu"), std::to_string(pg::SysFunctionList.size()));
        EXPECT_EQ(Q(db, "select count(*) from sysrolemenu where role_id = 10000"),
                  std::to_string(pg::SysFunctionList.size()));
        EXPECT_EQ(Q(db, "select count(*) from documentclass"), "1");
        EXPECT_EQ(Q(db, "select count(*) from risklevel"), "5");
    }
}

// ---- versions this program does not know -------------------------------------------

TEST_F(UpgradeTest, UnknownVersionStopsStartUpAndChangesNothing) {
    // "1.10.0" would sort before "1.2.0" as text; as numbers it is newer.
    for (const char* version : {"1.3.0", "1.10.0", "2.0.0", "1.0"}) {
        SCOPED_TRACE(version);
        std::string db = Fixture("1.1.0");
        Query(db, std::string("update sysinfo set dbversion = '") + version + "'");
        Rows before = Snapshot(db);

        std::vector<LogLine> log;
        std::string err = StartOn(db, log);
        EXPECT_EQ(err, "the database upgrade is incomplete");
        int newer = Find(log, "当前数据库版本大于服务器要求版本,系统无法启动,请使用对应的服务端软件");
        ASSERT_GE(newer, 0);
        EXPECT_EQ(log[newer].level, "ERROR");
        EXPECT_FALSE(log[newer].hasError);
        int incomplete = Find(log, "数据库升级没有完成,请联系软件服务商");
        ASSERT_GT(incomplete, newer);
        EXPECT_EQ(log[incomplete].level, "ERROR");
        EXPECT_EQ(log[incomplete].error, "the database upgrade is incomplete");
        EXPECT_EQ(Find(log, "db connect success..."), -1);
        EXPECT_EQ(Snapshot(db), before);
    }
}

}  // namespace
