#include "dao/pg/schema/db.h"

#include <memory>
#include <vector>

#include "dao/pg/site/dashboard.h"
#include "dao/pg/org/department.h"
#include "dao/pg/org/role.h"
#include "dao/pg/site/disposeDoc.h"
#include "dao/pg/site/executeDoc.h"
#include "dao/pg/site/message.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/archives/sceneItem.h"
#include "dao/pg/schema/seed.h"
#include "dao/pg/core/serialno.h"
#include "dao/pg/training/trainRecord.h"
#include "dao/pg/schema/sysinfo.h"
#include "dao/pg/schema/tables.h"
#include "dao/pg/schema/timezone.h"
#include "dao/pg/schema/upgrade.h"
#include "logger/logger.h"
#include "pkg/security/rsa.h"
#include "setting/setting.h"

namespace pg {

namespace {

std::unique_ptr<Pool> g_pool;

// Existence tests look at the current schema only: a table of the same name
// in another schema of the database is not ours.
constexpr Stmt kSysInfoExists{"db.sysinfo.exists",
                              "select count(tablename) as rownum from pg_tables "
                              "where tablename='sysinfo' and schemaname=current_schema()"};
constexpr Stmt kSysInfoRows{"db.sysinfo.rows", "select count(isFinish) from sysinfo"};
constexpr Stmt kSysInfoFinished{"db.sysinfo.finished", "select isfinish from sysinfo"};
constexpr Stmt kTableExists{"db.table.exists",
                            "select count(tablename) from pg_tables where tablename=$1 and schemaname=current_schema()"};
constexpr Stmt kSysInfoFinish{"db.sysinfo.finish", "update sysinfo set endtime=now(), isfinish=TRUE"};
constexpr Stmt kSysInfoKeys{"db.sysinfo.keys", "select publickey,privatekey from sysinfo"};

}  // namespace

Pool* DB() { return g_pool.get(); }

Lease Acquire(std::string& err) {
    Pool* p = g_pool.get();
    if (!p) {
        err = "sql: database is closed";
        logger::Error("db acquire connection failed", {logger::Err(err)});
        return {};
    }
    Lease l = p->Acquire(err);
    if (!l) logger::Error("db acquire connection failed", {logger::Err(err)});
    return l;
}

std::string CheckDbInit(bool& isFinish) {
    isFinish = false;
    std::string err;
    auto c = Acquire(err);
    if (!c) return err;
    std::string failMsg = "检查数据初始化出现错误";
    try {
        pqxx::nontransaction tx(*c);
        if (Exec(tx, kSysInfoExists).at(0).at(0).as<int64_t>() <= 0) return "";
        failMsg = "检查sysinfo表数据行数出现错误";
        if (Exec(tx, kSysInfoRows).at(0).at(0).as<int64_t>() != 1) return "";
        failMsg = "从sysinfo表中查询数据时出现错误";
        auto r = Exec(tx, kSysInfoFinished);
        if (r.empty()) throw std::runtime_error("no rows in result set");
        isFinish = r[0][0].as<bool>();
    } catch (const std::exception& e) {
        return Fail(failMsg, e);
    }
    return "";
}

std::string CreateTable(bool& isFinish) {
    isFinish = false;
    const auto& tables = Tables();
    {
        std::string err;
        auto c = Acquire(err);
        if (!c) return err;
        // Pass 1: the missing tables, each statement committing by itself.
        for (const auto& t : tables) {
            int64_t n = 0;
            try {
                pqxx::nontransaction tx(*c);
                n = Exec(tx, kTableExists, t.TableName).at(0).at(0).as<int64_t>();
            } catch (const std::exception& e) {
                return Fail("check table " + t.TableName + " exist failed", e);
            }
            if (n >= 1) {
                logger::Warn("Table " + t.TableName + "has already exists.");
                continue;
            }
            try {
                pqxx::nontransaction tx(*c);
                tx.exec0(t.CreateSQL);
            } catch (const std::exception& e) {
                return Fail("Create table " + t.TableName + " failed", e);
            }
            logger::Info("Create table " + t.TableName + " success");
        }
    }
    // Pass 2: every seeder in registry order.
    bool last = false;
    for (const auto& t : tables) {
        std::string err = SeederFor(t.TableName)(last);
        if (!err.empty()) {
            isFinish = last;
            return err;
        }
        logger::Info(t.TableName + " init success");
    }
    // Pass 3: the system row is finished.
    std::string err;
    auto c = Acquire(err);
    if (!c) return err;
    std::string failMsg = "准备向sysinfo表中写入初始化成功数据时出错";
    try {
        pqxx::nontransaction tx(*c);
        tx.conn().prepare(kSysInfoFinish.name, kSysInfoFinish.sql);
        tx.conn().prepare_now(kSysInfoFinish.name);
        failMsg = "准备向sysinfo表中写入完成数据时出错";
        tx.exec_prepared(kSysInfoFinish.name);
    } catch (const std::exception& e) {
        return Fail(failMsg, e);
    }
    logger::Info("db table init success...");
    isFinish = last;
    return "";
}

std::string InitRsa() {
    std::string err;
    auto c = Acquire(err);
    if (!c) return err;
    std::string publicPem, privatePem;
    try {
        pqxx::nontransaction tx(*c);
        auto r = Exec(tx, kSysInfoKeys);
        if (r.empty()) throw std::runtime_error("no rows in result set");
        publicPem = r[0][0].as<std::string>();
        privatePem = r[0][1].as<std::string>();
    } catch (const std::exception& e) {
        return Fail("从sysinfo表中获取rsa时出错", e);
    }
    // Empty texts are refused (and logged) by the key holder, public key first.
    return security::InitRsa(publicPem, privatePem);
}

std::string Init(const setting::PqConfig& cfg, int64_t reservedWorkers) {
    Close();
    // Every pooled session in the host's own time zone.
    const std::string zone = SessionTimeZone(cfg);
    g_pool = std::make_unique<Pool>(ConnString(cfg, zone), cfg.MaxOpenConns, cfg.MaxIdleConns, kConnectionWait,
                                    reservedWorkers);
    auto fail = [](std::string_view msg, const std::string& err) {
        if (!msg.empty()) logger::Error(msg, {logger::Err(err)});
        Close();
        return err;
    };

    {
        std::string err;
        Lease ping = g_pool->Acquire(err);
        if (!ping) return fail("db ping failed", err);
    }

    bool isFinish = false;
    if (std::string err = CheckDbInit(isFinish); !err.empty())
        return fail("检查数据库是否完成初始化出现错误，程序无法启动", err);
    if (!isFinish) {
        if (std::string err = CreateTable(isFinish); !err.empty()) return fail("数据库初始化出现错误，程序无法启动", err);
    }
    if (std::string err = InitRsa(); !err.empty()) return fail("初始化rsa时出错,程序无法启动", err);
    if (std::string err = PubSysInfo.Init(); !err.empty()) return fail("初始化系统信息失败,程序无法启动", err);
    bool upgraded = false;
    if (std::string err = UpgradeDb(upgraded); !err.empty()) return fail("数据库升级出现错误,程序无法启动", err);
    if (!upgraded) return fail("数据库升级没有完成,请联系软件服务商", "the database upgrade is incomplete");
    // Serial numbers rely on one row per pair (its own log line on failure).
    if (std::string err = EnsureSerialNoIndex(); !err.empty()) return fail("", err);
    // A department's delete check counts its children and members.
    if (std::string err = EnsureDeptIndexes(); !err.empty()) return fail("", err);
    // The role list reads the members of every role.
    if (std::string err = EnsureRoleIndexes(); !err.empty()) return fail("", err);
    if (std::string err = EnsureTrainingIndexes(); !err.empty()) return fail("", err);
    if (std::string err = EnsureExecuteDocIndexes(); !err.empty()) return fail("", err);
    if (std::string err = EnsureDisposeDocIndexes(); !err.empty()) return fail("", err);
    // Custom-field options tell whether any live item uses their field.
    if (std::string err = EnsureSIIndexes(); !err.empty()) return fail("", err);
    if (std::string err = EnsureSiteViewIndexes(); !err.empty()) return fail("", err);
    if (std::string err = EnsureMessageIndexes(); !err.empty()) return fail("", err);

    // The work above may rightly run long on a large database (an upgrade);
    // from here on every statement serves a request, and one that runs past
    // the statement timeout is cancelled rather than holding a connection.
    if (cfg.StatementTimeout > 0) {
        Close();
        g_pool = std::make_unique<Pool>(ConnString(cfg, zone, cfg.StatementTimeout), cfg.MaxOpenConns, cfg.MaxIdleConns,
                                        kConnectionWait, reservedWorkers);
    }

    logger::Info("db connect success...");
    return "";
}

void Close() {
    if (g_pool) {
        g_pool->Close();
        // A lease still out past the close's wait returns into this pool
        // later: it is kept (closed, without connections) rather than freed.
        static std::vector<std::unique_ptr<Pool>> retired;
        retired.push_back(std::move(g_pool));
    }
}

}  // namespace pg
