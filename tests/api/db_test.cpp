// The database step of start-up against a real PostgreSQL: the pool, the
// first-start creation and seeding, later starts, the system information and
// bill serial numbers.
#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <pqxx/pqxx>
#include <set>
#include <thread>

#include "dao/pg/schema/db.h"
#include "dao/pg/org/menu.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/serialno.h"
#include "dao/pg/schema/sysinfo.h"
#include "dao/pg/schema/tables.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pkg/mysf/mysf.h"
#include "pkg/security/rsa.h"
#include "pkg/taskpool/taskpool.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/waits.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct LogLine {
    std::string level, msg, error;
};

// One database and one log file per test; pg::Init runs against them.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mysf::Init("2023-01-01", 1), "");
        db_ = harness::CreateDatabase("dbtest");
        setting::Conf = harness::TestConfig(db_);
        logPath_ = setting::Conf.LogConfig->Filename;
        fs::remove_all(fs::path(logPath_).parent_path());
        ASSERT_EQ(logger::Init(*setting::Conf.LogConfig, "test"), "");
    }
    void TearDown() override {
        pg::Close();
        logger::Shutdown();
        fs::remove_all(fs::path(logPath_).parent_path());
        harness::DropDatabase(db_);
    }

    std::string Start() { return pg::Init(*setting::Conf.PqConfig); }

    // Log lines written since the last call.
    std::vector<LogLine> NewLog() {
        logger::Flush();
        std::ifstream in(logPath_);
        std::vector<LogLine> out;
        size_t n = 0;
        for (std::string l; std::getline(in, l); ++n) {
            if (n < seen_) continue;
            auto v = boost::json::parse(l).as_object();
            LogLine line{std::string(v.at("L").as_string()), std::string(v.at("M").as_string()), ""};
            if (v.contains("error")) line.error = std::string(v.at("error").as_string());
            out.push_back(line);
        }
        seen_ = n;
        return out;
    }

    std::string Q(const std::string& sql) { return harness::Query(db_, sql); }
    void X(const std::string& sql) {
        pqxx::connection c(harness::ConnString(db_));
        pqxx::nontransaction tx(c);
        tx.exec(sql);
    }
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        pqxx::connection c(harness::ConnString(db_));
        pqxx::nontransaction tx(c);
        std::vector<std::vector<std::string>> out;
        for (const auto& row : tx.exec(sql)) {
            std::vector<std::string> r;
            for (const auto& f : row) r.push_back(f.is_null() ? "<null>" : f.c_str());
            out.push_back(r);
        }
        return out;
    }

    std::string db_;
    std::string logPath_;
    size_t seen_ = 0;
};

std::vector<std::string> Msgs(const std::vector<LogLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.msg);
    return out;
}

// Every seeded row, as text, so that two snapshots can be compared.
const char* kSeedSnapshot[] = {
    "select id, rolename, description, systemflag, alluserflag, createuserid from sysrole order by id",
    "select id, usercode, username, description, systemflag, createuserid, isoperator, status, locked, dept_id, op_id "
    "from sysuser order by id",
    "select id, fatherid, title, path, icon, component, selected, indeterminate from sysmenu order by autoid",
    "select user_id, role_id from sysuserrole order by id",
    "select role_id, menu_id, selected, indeterminate from sysrolemenu order by id",
    "select id, deptcode, deptname, description, createuserid, fatherid, leader from department order by id",
    "select id, name, description, createuserid, status from operatingpost order by id",
    "select id, classname, description, createuserid, fatherid, status from sceneitemclass order by id",
    "select id, classname, description, createuserid, fatherid, status from exectiveitemclass order by id",
    "select id, classname, description, createuserid, fatherid, status from documentclass order by id",
    "select id, code, name, displayname, udc_id, defaultvalue_id, enable from sceneitemoption order by id",
    "select sysnamedisp, introtext, file_id, modifyuserid from landingpage",
    "select id, name, description, color, createuserid, status from risklevel order by id",
};

}  // namespace

TEST_F(DbTest, FirstStartCreatesSeedsAndFinishes) {
    // Tables of the same names in another schema are not ours.
    X("create schema other; create table other.sysinfo(isfinish bool); insert into other.sysinfo values (true);"
      "create table other.sysrole(id int)");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Start(), "");
    auto elapsed = std::chrono::steady_clock::now() - t0;
    std::cout << "first start took " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
              << " ms\n";

    // The log: every table created, every seeder run, in registry order.
    const auto& tables = pg::Tables();
    ASSERT_EQ(tables.size(), 45u);
    std::vector<std::string> want;
    for (const auto& t : tables) want.push_back("Create table " + t.TableName + " success");
    for (const auto& t : tables) want.push_back(t.TableName + " init success");
    want.push_back("db table init success...");
    want.push_back("RSA init success...");
    want.push_back("db connect success...");
    auto log = NewLog();
    EXPECT_EQ(Msgs(log), want);
    for (const auto& l : log) EXPECT_EQ(l.level, "INFO") << l.msg;

    // The tables exist in registry order (creation order of their catalogue rows).
    std::vector<std::vector<std::string>> created = Rows(
        "select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace "
        "where c.relkind = 'r' and n.nspname = current_schema() order by c.oid");
    ASSERT_EQ(created.size(), tables.size());
    for (size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(created[i][0], tables[i].TableName) << i;

    // The system row: finished, current schema version, the key pair in its PEM forms.
    auto sys = Rows("select dbid, dbversion, isfinish, starttime is not null, endtime is not null, "
                    "privatekey, publickey from sysinfo");
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0][1], "1.2.0");
    EXPECT_EQ(sys[0][2], "t");
    EXPECT_EQ(sys[0][3], "t");
    EXPECT_EQ(sys[0][4], "t");
    EXPECT_EQ(sys[0][5].rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(sys[0][6].rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);

    // The system information read at start, as /pub/sysinfo sends it.
    EXPECT_EQ(std::to_string(pg::PubSysInfo.dbid), sys[0][0]);
    EXPECT_EQ(pg::PubSysInfo.publickey, sys[0][6]);
    EXPECT_EQ(security::QvRsa.publicKey, sys[0][6]);
    EXPECT_EQ(security::QvRsa.BlockSize(), 256);
    auto json = boost::json::parse(codec::Encode(pg::PubSysInfo)).as_object();
    std::vector<std::string> keys;
    for (const auto& kv : json) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"dbid", "publickey", "dbversion", "serversoft"}));
    EXPECT_EQ(json.at("dbid"), boost::json::value(sys[0][0]));
    EXPECT_EQ(json.at("dbversion"), "1.2.0");
    EXPECT_EQ(boost::json::serialize(json.at("serversoft")),
              R"({"qvsoftname":"Quorvane现场管理系统服务端","qvserverversion":"1.2.0"})");

    // Roles, the administrator and his memberships.
    EXPECT_EQ(Rows(kSeedSnapshot[0]), (std::vector<std::vector<std::string>>{
                                          {"10000", "systemadmin", "系统预置角色", "1", "0", "0"},
                                          {"10001", "public", "系统预置角色", "1", "1", "0"}}));
    EXPECT_EQ(Rows(kSeedSnapshot[1]), (std::vector<std::vector<std::string>>{
                                          {"10000", "admin", "系统管理员", "系统预置", "1", "10000", "1", "0", "0", "0", "0"}}));
    std::string stored = Q("select password from sysuser where id=10000");
    EXPECT_EQ(stored.rfind("$2b$", 0), 0u);
    crypt_data cd{};
    EXPECT_EQ(std::string(crypt_rn(setting::Conf.AdminPassword.c_str(), stored.c_str(), &cd, sizeof cd)), stored);
    EXPECT_EQ(Rows(kSeedSnapshot[3]), (std::vector<std::vector<std::string>>{{"10000", "10000"}, {"10000", "10001"}}));

    // The menu table is the catalogue; the rights: all entries for 10000, the public list for 10001.
    auto menus = Rows(kSeedSnapshot[2]);
    ASSERT_EQ(menus.size(), pg::SysFunctionList.size());
    ASSERT_EQ(menus.size(), 49u);
    for (size_t i = 0; i < menus.size(); ++i) {
        const auto& m = pg::SysFunctionList[i];
        EXPECT_EQ(menus[i], (std::vector<std::string>{std::to_string(m.id), std::to_string(m.fatherid), m.title, m.path,
                                                      m.icon, "", "f", "f"}));
    }
    auto rights = Rows(kSeedSnapshot[4]);
    std::vector<std::vector<std::string>> wantRights;
    for (const auto& m : pg::SysFunctionList) wantRights.push_back({"10000", std::to_string(m.id), "t", "f"});
    for (int id : {1, 10, 15, 9910, 9920}) wantRights.push_back({"10001", std::to_string(id), "t", "f"});
    EXPECT_EQ(rights, wantRights);

    // Department, post, default classes, options, landing page, risk levels.
    EXPECT_EQ(Rows(kSeedSnapshot[5]), (std::vector<std::vector<std::string>>{
                                          {"10000", "default", "预置部门", "系统预置部门", "10000", "0", "0"}}));
    EXPECT_EQ(Rows(kSeedSnapshot[6]),
              (std::vector<std::vector<std::string>>{{"10000", "预置岗位", "系统预置岗位", "10000", "0"}}));
    for (int i : {7, 8, 9})
        EXPECT_EQ(Rows(kSeedSnapshot[i]),
                  (std::vector<std::vector<std::string>>{{"10000", "默认分类", "系统预置", "10000", "0", "0"}}))
            << kSeedSnapshot[i];
    auto options = Rows(kSeedSnapshot[10]);
    ASSERT_EQ(options.size(), 10u);
    for (int n = 1; n <= 10; ++n) {
        std::string s = std::to_string(n);
        EXPECT_EQ(options[n - 1], (std::vector<std::string>{s, "udf" + s, "自定义项" + s, "自定义项" + s, "0", "0", "0"}));
    }
    EXPECT_EQ(Rows(kSeedSnapshot[11]),
              (std::vector<std::vector<std::string>>{
                  {"Quorvane现场管理系统",
                   "一套实用有效的企业安全生产信息化系统,包含现场管理、文档管理、培训管理、劳保用品管理四大模块，帮助企业有效落实安全生产措施.",
                   "0", "10000"}}));
    EXPECT_EQ(Rows(kSeedSnapshot[12]), (std::vector<std::vector<std::string>>{
                                           {"1", "重大风险", "系统预置", "red", "10000", "0"},
                                           {"2", "较大风险", "系统预置", "orange", "10000", "0"},
                                           {"3", "一般风险", "系统预置", "yellow", "10000", "0"},
                                           {"4", "低风险", "系统预置", "blue", "10000", "0"},
                                           {"5", "无风险", "系统预置", "white", "10000", "0"}}));
    // Tables without seed rows stay empty.
    for (const char* t : {"sysloginfault", "filelist", "sceneitem", "serialno", "workorder_h", "lpaissuedoc_file"})
        EXPECT_EQ(Q(std::string("select count(*) from ") + t), "0") << t;

    // Rows that users add with their default ids do not collide with seeded ones.
    EXPECT_EQ(Q("insert into risklevel(name, description, color) values ('x', '', 'green') returning id"), "6");
    EXPECT_EQ(Q("insert into sysrole(rolename) values ('r') returning id"), "10002");
    EXPECT_EQ(Q("insert into sysuser(usercode, username, password) values ('u', 'u', 'p') returning id"), "10001");
    EXPECT_EQ(Q("insert into department(deptcode, deptname) values ('d', 'd') returning id"), "10001");
    EXPECT_EQ(Q("insert into operatingpost(name) values ('p') returning id"), "10001");
    for (const char* t : {"sceneitemclass", "exectiveitemclass", "documentclass"})
        EXPECT_EQ(Q(std::string("insert into ") + t + "(classname) values ('c') returning id"), "10001") << t;
}

TEST_F(DbTest, ColumnsMatchTheExpectedSchema) {
    // The columns as PostgreSQL reports them after a first start, against the
    // reviewed expectation shared with the registry's own test.
    fs::path file = fs::path(__FILE__).parent_path() / "data" / "schema_1_2_0.tsv";
    if (const char* src = std::getenv("QV_SOURCE_DIR")) file = fs::path(src) / "tests/api/data/schema_1_2_0.tsv";
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::vector<std::string> want;
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) want.push_back(l);

    ASSERT_EQ(Start(), "");
    std::map<std::string, size_t> order;
    for (size_t i = 0; i < pg::Tables().size(); ++i) order[pg::Tables()[i].TableName] = i;
    pqxx::connection c(harness::ConnString(db_));
    pqxx::nontransaction tx(c);
    std::vector<std::pair<std::pair<size_t, int>, std::string>> got;
    for (const auto& r : tx.exec(
             "select table_name, column_name, data_type, character_maximum_length, column_default, ordinal_position "
             "from information_schema.columns where table_schema = current_schema()")) {
        std::string type = r[2].c_str();
        if (!r[3].is_null()) type += "(" + std::string(r[3].c_str()) + ")";
        std::string line = std::string(r[0].c_str()) + "\t" + r[1].c_str() + "\t" + type + "\t" +
                           (r[4].is_null() ? "" : r[4].c_str());
        got.push_back({{order.at(r[0].c_str()), r[5].as<int>()}, line});
    }
    std::sort(got.begin(), got.end());
    std::vector<std::string> lines;
    for (auto& g : got) lines.push_back(g.second);
    EXPECT_EQ(lines, want);
}

TEST_F(DbTest, LaterStartCreatesAndInsertsNothing) {
    ASSERT_EQ(Start(), "");
    pg::Close();
    NewLog();
    std::vector<std::vector<std::vector<std::string>>> before;
    for (const char* q : kSeedSnapshot) before.push_back(Rows(q));
    auto sysBefore = Rows("select dbid, publickey, starttime, endtime from sysinfo");

    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Start(), "");
    auto elapsed = std::chrono::steady_clock::now() - t0;
    std::cout << "start on a finished database took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";

    EXPECT_EQ(Msgs(NewLog()), (std::vector<std::string>{"RSA init success...", "db connect success..."}));
    for (size_t i = 0; i < std::size(kSeedSnapshot); ++i) EXPECT_EQ(Rows(kSeedSnapshot[i]), before[i]) << kSeedSnapshot[i];
    EXPECT_EQ(Rows("select dbid, publickey, starttime, endtime from sysinfo"), sysBefore);

    // A table dropped by hand from a finished database stays missing.
    pg::Close();
    X("drop table traincourse_file");
    ASSERT_EQ(Start(), "");
    EXPECT_EQ(Q("select count(*) from pg_tables where tablename='traincourse_file'"), "0");
}

TEST_F(DbTest, UnfinishedDatabaseIsCompletedByTheNextStart) {
    ASSERT_EQ(Start(), "");
    pg::Close();
    std::string oldDbid = Q("select dbid from sysinfo");

    // As a first start that broke off would leave it: the system row not
    // finished, a table missing, some seeded tables without their rows, and
    // role 10001 missing beside role 10000.
    X("update sysinfo set isfinish=false, endtime=null");
    X("drop table document_file");
    X("delete from risklevel");
    X("delete from documentclass");
    X("delete from sysrolemenu");
    X("delete from sysrole where id=10001");
    NewLog();

    ASSERT_EQ(Start(), "");
    auto log = NewLog();
    auto msgs = Msgs(log);
    // Existing tables are reported and left alone; the missing one is created.
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "Table sysinfohas already exists."), 1);
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "Create table document_file success"), 1);
    size_t warnings = 0;
    for (const auto& l : log)
        if (l.msg.find("has already exists.") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 44u);
    EXPECT_EQ(msgs.back(), "db connect success...");

    EXPECT_EQ(Q("select isfinish and endtime is not null from sysinfo"), "t");
    EXPECT_EQ(Q("select count(*) from sysinfo"), "1");
    EXPECT_NE(Q("select dbid from sysinfo"), oldDbid);  // a repeated first start replaces the system row
    EXPECT_EQ(Q("select string_agg(id::text, ',' order by id) from risklevel"), "1,2,3,4,5");
    EXPECT_EQ(Q("select count(*) from documentclass where id=10000"), "1");
    EXPECT_EQ(Q("select count(*) from sysrolemenu"), "54");
    EXPECT_EQ(Q("select count(*) from document_file"), "0");
    // Role 10000 present: the role seeder ends without adding 10001.
    EXPECT_EQ(Q("select string_agg(id::text, ',') from sysrole"), "10000");
    // Seeded tables that were whole are not written again.
    EXPECT_EQ(Q("select count(*) from sysmenu"), "49");
    EXPECT_EQ(Q("select count(*) from sceneitemoption"), "10");
}

TEST_F(DbTest, TwoSystemRowsAreReportedAndStartGoesOn) {
    ASSERT_EQ(Start(), "");
    pg::Close();
    X("insert into sysinfo(dbid, dbversion) values (1, '1.2.0')");
    NewLog();
    ASSERT_EQ(Start(), "");
    auto log = NewLog();
    bool reported = false;
    for (const auto& l : log)
        if (l.msg == "sysinfo表中数据数量超过1条") reported = l.level == "ERROR" && l.error.empty();
    EXPECT_TRUE(reported);
    EXPECT_EQ(Q("select count(*) from sysinfo where isfinish"), "2");
    EXPECT_EQ(Msgs(log).back(), "db connect success...");
}

TEST_F(DbTest, UnreachableDatabaseEndsStartUp) {
    pqxx::connection probe(harness::ConnString(db_));  // the server itself is up
    // A loopback port with nothing listening on it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    int freePort = ntohs(addr.sin_port);
    ::close(fd);
    setting::Conf.PqConfig->Port = freePort;
    std::string err = Start();
    EXPECT_NE(err, "");
    auto log = NewLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].msg, "db ping failed");
    EXPECT_EQ(log[0].level, "ERROR");
    EXPECT_NE(log[0].error, "");
    EXPECT_EQ(pg::DB(), nullptr);
}

TEST_F(DbTest, PasswordIsOneQuotedValue) {
    // Values with blanks, quotes and backslashes stay one value each.
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"plain", "'plain'"}, {"a b", "'a b'"}, {"it's", R"('it\'s')"}, {R"(a\b)", R"('a\\b')"}, {"", "''"}})
        EXPECT_EQ(pg::QuoteConnValue(in), out) << in;

    // A password that would add an option when pasted into the text unquoted
    // (the local server trusts every login, so the password itself is not checked).
    setting::Conf.PqConfig->Password = "secret dbname=postgres";
    pg::Pool pool(pg::ConnString(*setting::Conf.PqConfig), 2, 2);
    std::string err;
    auto c = pool.Acquire(err);
    ASSERT_TRUE(c) << err;
    pqxx::nontransaction tx(*c);
    EXPECT_EQ(tx.exec1("select current_database()")[0].as<std::string>(), db_);
}

namespace {
// Whether the thread `tid` of this process is asleep (state S in its stat).
bool ThreadSleeps(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}
}  // namespace

TEST_F(DbTest, PoolBoundsWaitsAndDropsBrokenConnections) {
    std::string conn = pg::ConnString(*setting::Conf.PqConfig);
    {
        // One open connection: a second caller waits, then gets a
        // database-failure error instead of hanging.
        pg::Pool pool(conn, 1, 1, 300ms);
        std::string err;
        auto a = pool.Acquire(err);
        ASSERT_TRUE(a) << err;
        auto t0 = std::chrono::steady_clock::now();
        auto b = pool.Acquire(err);
        EXPECT_FALSE(b);
        EXPECT_NE(err.find("timed out"), std::string::npos) << err;
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
    }
    {
        // A waiting caller gets the connection as soon as it comes back, not
        // on its wait deadline: far later than any slowness of the machine.
        pg::Pool pool(conn, 1, 1, 240s);
        std::string err;
        auto a = pool.Acquire(err);
        ASSERT_TRUE(a) << err;
        std::atomic<pid_t> waiterTid{0};
        auto waiter = std::async(std::launch::async, [&] {
            waiterTid = ::gettid();
            std::string e;
            return static_cast<bool>(pool.Acquire(e));
        });
        // However the test ends, closing the pool wakes a waiter left
        // waiting, so the future's end does not wait out its deadline.
        struct CloseAtEnd {
            pg::Pool& pool;
            ~CloseAtEnd() { pool.Close(); }
        } closeAtEnd{pool};
        // The connection comes back once the waiter sleeps (nothing but the
        // pool's wait puts it to sleep), so that its wake is what is seen.
        ASSERT_TRUE(harness::Eventually([&] { return waiterTid != 0 && ThreadSleeps(waiterTid); }));
        a = pg::Lease();
        ASSERT_EQ(waiter.wait_for(harness::kHang), std::future_status::ready) << "the waiter was not woken";
        EXPECT_TRUE(waiter.get());
    }
    {
        // A named statement is prepared once per connection, on first use.
        pg::Pool pool(conn, 1, 1);
        constexpr pg::Stmt kAdd{"test.add", "select $1::int + 1"};
        for (int i = 0; i < 3; ++i) {
            std::string err;
            auto c = pool.Acquire(err);
            ASSERT_TRUE(c) << err;
            pqxx::work w(*c);
            EXPECT_EQ(pg::Exec(w, kAdd, i).at(0).at(0).as<int>(), i + 1);
            EXPECT_EQ(w.exec1("select count(*) from pg_prepared_statements where name='test.add'")[0].as<int>(), 1);
            w.commit();
        }
    }
    {
        // Idle connections are kept up to the idle limit.
        pg::Pool pool(conn, 0, 2);
        std::vector<pg::Lease> leases;
        for (int i = 0; i < 4; ++i) {
            std::string err;
            leases.push_back(pool.Acquire(err));
            ASSERT_TRUE(leases.back()) << err;
        }
        EXPECT_EQ(pool.OpenCount(), 4);
        leases.clear();
        EXPECT_EQ(pool.OpenCount(), 2);
        EXPECT_EQ(pool.IdleCount(), 2);
    }
    {
        // A connection that broke while leased is not handed out again. The
        // lease is held across the termination, so that the pool's own check
        // at hand-out cannot step in first, and the backend is waited for
        // until it is gone.
        pg::Pool pool(conn, 2, 2);
        std::string err;
        int pid = 0;
        {
            auto c = pool.Acquire(err);
            ASSERT_TRUE(c) << err;
            {
                pqxx::nontransaction tx(*c);
                pid = tx.exec1("select pg_backend_pid()")[0].as<int>();
            }
            X("select pg_terminate_backend(" + std::to_string(pid) + ")");
            for (int i = 0; i < 100 && Q("select count(*) from pg_stat_activity where pid = " + std::to_string(pid)) != "0"; ++i)
                std::this_thread::sleep_for(20ms);
            EXPECT_ANY_THROW({
                pqxx::nontransaction tx(*c);
                tx.exec("select 1");
            });
        }
        EXPECT_EQ(pool.OpenCount(), 0);
        auto c = pool.Acquire(err);
        ASSERT_TRUE(c) << err;
        pqxx::nontransaction tx(*c);
        EXPECT_NE(tx.exec1("select pg_backend_pid()")[0].as<int>(), pid);
    }
}

TEST_F(DbTest, PoolKeepsItsLastConnectionsForClientsThatRunNothingElse) {
    // Two connections, one kept (one reserved worker). The test's thread is
    // no worker: its leases are shared ones. A short wait for a connection
    // tells the leases that must wait.
    const std::string conn = pg::ConnString(*setting::Conf.PqConfig);
    pg::Pool pool(conn, 2, 2, 300ms, 1);
    // A lease asked for on another thread, holding none there: whether one came.
    auto elsewhere = [&](std::string& err) {
        return std::async(std::launch::async, [&] { return static_cast<bool>(pool.Acquire(err)); }).get();
    };
    // A lease asked for by the first job of a client on a worker pool.
    auto firstJobOfAClient = [&](std::string& err) {
        bool got = false;
        {
            taskpool::Pool workers(1, 1);
            workers.Post([&] { got = static_cast<bool>(pool.Acquire(err)); });
        }  // the shutdown runs it and waits for it
        return got;
    };
    std::string err;
    {
        auto shared = pool.Acquire(err);
        ASSERT_TRUE(shared) << err;
        // The shared part is taken: another shared lease waits, and gets none.
        EXPECT_FALSE(elsewhere(err));
        EXPECT_NE(err.find("timed out"), std::string::npos) << err;
        // The kept connection goes to a job whose client ran nothing else.
        EXPECT_TRUE(firstJobOfAClient(err)) << err;
        // And to a further lease of a job that holds one: it waits only when
        // every connection is out, as it would without the reserve.
        auto further = pool.Acquire(err);
        EXPECT_TRUE(further) << err;
    }
    {
        // A lease whose connection broke before its first use goes on, on a
        // fresh connection, as the same kind: it still holds the shared part.
        auto shared = pool.Acquire(err);
        ASSERT_TRUE(shared) << err;
        X("select count(pg_terminate_backend(pid)) from pg_stat_activity "
          "where datname = current_database() and pid <> pg_backend_pid()");
        ASSERT_TRUE(harness::Eventually([&] {
            return Q("select count(*) from pg_stat_activity where datname = current_database() "
                     "and pid <> pg_backend_pid()") == "0";
        }));
        {
            auto tx = shared.Begin();
            EXPECT_EQ(tx.exec1("select 1")[0].as<int>(), 1);
            tx.commit();
        }
        EXPECT_FALSE(elsewhere(err)) << "a renewed lease no longer counted as shared";
        EXPECT_TRUE(firstJobOfAClient(err)) << err;
    }
    // Given back, and once only: one shared lease is had again, a second not.
    auto again = pool.Acquire(err);
    EXPECT_TRUE(again) << err;
    EXPECT_FALSE(elsewhere(err)) << "a lease gave its part back twice";
}

TEST_F(DbTest, SerialNumbers) {
    ASSERT_EQ(Start(), "");
    auto draw = [](const std::string& type, const std::string& date) {
        std::string no;
        pub::ResStatus st = -1;
        std::string err = pg::GetLatestSerialNo(type, date, no, st);
        EXPECT_EQ(err.empty(), st == pub::StatusOK);
        return err.empty() ? no : "status " + std::to_string(st);
    };
    EXPECT_EQ(draw("WO", "20240131"), "WO202401310001");
    EXPECT_EQ(draw("WO", "20240131"), "WO202401310002");
    EXPECT_EQ(draw("ED", "20240131"), "ED202401310001");
    EXPECT_EQ(draw("WO", "20240201"), "WO202402010001");

    // Give-back only of the latest number of the pair.
    for (int i = 0; i < 2; ++i) draw("DD", "20240131");
    EXPECT_EQ(draw("DD", "20240131"), "DD202401310003");
    EXPECT_EQ(draw("DD", "20240131"), "DD202401310004");
    pg::CancelSerialNo("20240131", "DD", "DD202401310003");  // no longer the latest: a gap
    EXPECT_EQ(draw("DD", "20240131"), "DD202401310005");
    pg::CancelSerialNo("20240131", "DD", "DD202401310005");
    EXPECT_EQ(draw("DD", "20240131"), "DD202401310005");
    pg::CancelSerialNo("20240131", "DD", "XX202401310005");  // not a number of this pair
    pg::CancelSerialNo("20240131", "DD", "DD20240131");
    EXPECT_EQ(draw("DD", "20240131"), "DD202401310006");

    // Past 9999 the counter takes five digits.
    X("update serialno set serialno=9999 where vouchertype='LD' and datestring='20240131'");
    draw("LD", "20240131");
    X("update serialno set serialno=9999 where vouchertype='LD' and datestring='20240131'");
    EXPECT_EQ(draw("LD", "20240131"), "LD2024013110000");

    // A date that does not fit: a database failure, no number.
    EXPECT_EQ(draw("TR", "202401311"), "status 90902");
    EXPECT_EQ(Q("select count(*) from serialno where vouchertype='TR'"), "0");
    // One row per pair.
    EXPECT_EQ(Q("select count(*) from (select 1 from serialno group by vouchertype, datestring having count(*) > 1) d"), "0");
}

TEST_F(DbTest, ConcurrentDrawsAreDistinctAndConsecutive) {
    ASSERT_EQ(Start(), "");
    constexpr int kThreads = 50, kEach = 4;
    std::vector<std::future<std::vector<std::string>>> futs;
    for (int t = 0; t < kThreads; ++t)
        futs.push_back(std::async(std::launch::async, [] {
            std::vector<std::string> out;
            for (int i = 0; i < kEach; ++i) {
                std::string no;
                pub::ResStatus st;
                if (pg::GetLatestSerialNo("WO", "20240301", no, st).empty()) out.push_back(no);
            }
            return out;
        }));
    std::set<std::string> all;
    size_t n = 0;
    for (auto& f : futs)
        for (auto& s : f.get()) {
            all.insert(s);
            ++n;
        }
    EXPECT_EQ(n, 200u);
    ASSERT_EQ(all.size(), 200u);
    char first[32], last[32];
    std::snprintf(first, sizeof first, "WO20240301%04d", 1);
    std::snprintf(last, sizeof last, "WO20240301%04d", 200);
    EXPECT_EQ(*all.begin(), first);
    EXPECT_EQ(*all.rbegin(), last);
    EXPECT_EQ(Q("select count(*) || ':' || max(serialno) from serialno where vouchertype='WO'"), "1:200");
}

TEST_F(DbTest, PairsDoNotWaitForEachOther) {
    ASSERT_EQ(Start(), "");
    std::string no;
    pub::ResStatus st;
    ASSERT_EQ(pg::GetLatestSerialNo("WO", "20240401", no, st), "");

    // Declared first, so that however the test ends the lock below goes
    // before the draws waiting on it are waited for.
    std::future<std::string> other, otherDate, same;
    // Another session holds the lock of the pair WO/20240401.
    pqxx::connection blocker(harness::ConnString(db_));
    pqxx::work hold(blocker);
    hold.exec("select * from serialno where vouchertype='WO' and datestring='20240401' for update");

    auto drawAsync = [](std::string type, std::string date) {
        return std::async(std::launch::async, [type, date] {
            std::string n;
            pub::ResStatus s;
            pg::GetLatestSerialNo(type, date, n, s);
            return n;
        });
    };
    // Other pairs, existing or new, go through at once.
    // (Bounded for a hang only: one that waited on the lock would never end
    // while the lock is held.)
    other = drawAsync("ED", "20240401");
    otherDate = drawAsync("WO", "20240402");
    ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(otherDate.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(other.get(), "ED202404010001");
    EXPECT_EQ(otherDate.get(), "WO202404020001");
    // The same pair waits until the lock is gone.
    // The same pair waits until the lock is gone: its session is seen
    // waiting on the lock, with no number drawn.
    same = drawAsync("WO", "20240401");
    bool waits = false;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !waits && same.wait_for(20ms) == std::future_status::timeout && std::chrono::steady_clock::now() < until;)
        waits = Q("select count(*) from pg_stat_activity where datname = current_database() and "
                  "wait_event_type = 'Lock'") != "0";
    EXPECT_TRUE(waits);
    EXPECT_EQ(same.wait_for(0s), std::future_status::timeout);
    hold.commit();
    ASSERT_EQ(same.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(same.get(), "WO202404010002");
}

TEST_F(DbTest, MenuCatalogue) {
    // The public list repeats catalogue entries with an empty version.
    ASSERT_EQ(pg::PublicFunctionList.size(), 5u);
    for (const auto& p : pg::PublicFunctionList) {
        auto it = std::find_if(pg::SysFunctionList.begin(), pg::SysFunctionList.end(),
                               [&](const auto& m) { return m.id == p.id; });
        ASSERT_NE(it, pg::SysFunctionList.end());
        EXPECT_EQ(p.title, it->title);
        EXPECT_EQ(p.path, it->path);
        EXPECT_EQ(p.icon, it->icon);
        EXPECT_EQ(p.AddFromVersion, "");
    }
    // Ascending ids; every child's parent is a top-level entry before it.
    std::set<int> top;
    int prev = 0;
    std::map<std::string, int> perVersion;
    for (const auto& m : pg::SysFunctionList) {
        EXPECT_GT(m.id, prev);
        prev = m.id;
        if (m.fatherid == 0) top.insert(m.id);
        else EXPECT_TRUE(top.count(m.fatherid)) << m.id;
        EXPECT_EQ(m.icon.empty(), m.fatherid != 0) << m.id;
        ++perVersion[m.AddFromVersion];
    }
    // The upgrade steps add 2 entries for 1.1.0 and 18 for 1.2.0.
    EXPECT_EQ(perVersion, (std::map<std::string, int>{{"1.0.0", 29}, {"1.1.0", 2}, {"1.2.0", 18}}));
    auto first = boost::json::parse(codec::Encode(pg::SysFunctionList[0]));
    EXPECT_EQ(boost::json::serialize(first),
              R"({"id":1,"fatherid":0,"title":"首页","path":"/private/dashboard","icon":"Home","component":"",)"
              R"("selected":false,"indeterminate":false,"AddFromVersion":"1.0.0"})");
}
