// Pooled connections that the database server ended (a restart, a failover,
// a server that closes idle sessions) are replaced before a request uses
// them; a statement that breaks while it runs fails its request and is not
// run again.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <pqxx/pqxx>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dao/pg/core/pool.h"
#include "setting/setting.h"
#include "support/logs.h"
#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

constexpr int kPoolSize = 20;

const auto* const kEnv = fixture::OnGround({.db = "qv_dbreconnect", .tweak = [](setting::AppConfig& c) {
                                                c.PqConfig->MaxOpenConns = kPoolSize;
                                                c.PqConfig->MaxIdleConns = kPoolSize;
                                            }});

constexpr const char* kDropped = "db pool dropped broken connections";

// The service's sessions on its database (not the one asking).
constexpr const char* kServiceBackends =
    "from pg_stat_activity where datname = current_database() and pid <> pg_backend_pid()";

void WaitFor(const std::string& sql, const std::string& value) {
    // Bounded for a hang only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Q(sql) != value) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sql << " did not give " << value;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends every session of the service on its database from an admin
// connection, as a restart of the server does, and waits until they are gone.
void EndServiceSessions() {
    Q(std::string("select count(pg_terminate_backend(pid)) ") + kServiceBackends);
    WaitFor(std::string("select count(*) ") + kServiceBackends, "0");
}

TEST(PooledConnections, EveryRequestIsServedAfterTheServerEndedThem) {
    // Two events: each is logged on one line, however many connections it ended.
    for (int event = 1; event <= 2; ++event) {
        SCOPED_TRACE("event " + std::to_string(event));
        // Requests that overlap leave several connections in the pool, but how
        // many depends on how fast they arrive (under a sanitizer the client's
        // threads start one by one): three leases held at once add the rest.
        {
            std::vector<pg::Lease> held;
            for (int i = 0; i < 3; ++i) {
                std::string err;
                held.push_back(pg::DB()->Acquire(err));
                ASSERT_TRUE(held.back()) << err;
            }
        }
        for (int64_t st : harness::ParallelStatuses(admin, "/api/v1/rl/list", 30)) ASSERT_EQ(st, 0);
        const int64_t pooled = pg::DB()->IdleCount();
        ASSERT_GE(pooled, 3) << "the pool kept too few connections to show anything";

        EndServiceSessions();

        int failed = 0;
        for (int i = 0; i < 20; ++i) {
            auto r = admin.Post("/api/v1/rl/list");
            EXPECT_EQ(r.status(), 0) << "request " << i << ": " << r.body;
            failed += r.status() != 0;
        }
        std::printf("event %d: %lld pooled connections ended, %d of 20 requests failed\n", event,
                    static_cast<long long>(pooled), failed);
        auto dropped = harness::LogEntries(svc, kDropped);
        ASSERT_EQ(dropped.size(), size_t(event));
        EXPECT_EQ(dropped.back().at("connections").to_number<int64_t>(), pooled);
        EXPECT_EQ(Logged("GetRLList db.Query failed"), 0);
        EXPECT_EQ(Logged("db acquire connection failed"), 0);
        EXPECT_GE(pg::DB()->OpenCount(), 1);
    }
}

// A transaction that cannot begin because its connection broke, or a read
// outside any transaction, goes on on a fresh connection when nothing has
// run on the lease; once something has run, the break is the caller's.
TEST(PooledConnections, ABrokenBeginGoesOnOnAFreshConnectionOnlyBeforeAnythingRan) {
    struct Case {
        const char* name;
        bool usedFirst;
        bool read;  // a read outside any transaction in place of a transaction
    };
    for (const Case& k : {Case{"fresh lease", false, false}, Case{"used lease", true, false},
                          Case{"read on a fresh lease", false, true}}) {
        SCOPED_TRACE(k.name);
        const size_t before = harness::LogEntries(svc, kDropped).size();
        std::string err;
        pg::Lease c = pg::Acquire(err);
        ASSERT_TRUE(c) << err;
        if (k.usedFirst) {
            auto w = c.Begin();
            w.exec("select 1");
            w.commit();
        }
        // Ended after the pool handed the connection out in good order.
        EndServiceSessions();
        if (k.usedFirst) {
            EXPECT_THROW(c.Begin(), pqxx::broken_connection);
            EXPECT_EQ(harness::LogEntries(svc, kDropped).size(), before);
            continue;
        }
        if (k.read) {
            pqxx::result r = c.Read([](pqxx::connection& conn) {
                pqxx::nontransaction tx(conn);
                return tx.exec("select 1");
            });
            EXPECT_EQ(r[0][0].as<int>(), 1);
        } else {
            auto w = c.Begin();
            EXPECT_EQ(w.exec("select 1")[0][0].as<int>(), 1);
            w.commit();
        }
        EXPECT_EQ(harness::LogEntries(svc, kDropped).size(), before + 1);
    }
}

TEST(PooledConnections, AStatementThatBreaksWhileItRunsFailsItsRequestAndIsNotRunAgain) {
    // Every attempt to insert a risk level draws from a sequence (which no
    // rollback gives back), then waits.
    Q("create sequence qv_insert_attempts");
    Q("create function qv_slow_attempt() returns trigger language plpgsql as "
      "$$ begin perform nextval('qv_insert_attempts'); perform pg_sleep(30); return new; end $$");
    Q("create trigger qv_slow before insert on risklevel for each row execute function qv_slow_attempt()");
    const std::string levels = Q("select count(id) from risklevel");
    const int failedBefore = Logged("RiskLevel.Add  stmt.QueryRow failed");

    auto add = std::async(std::launch::async, [] {
        return admin.Post("/api/v1/rl/add", json::object{{"name", "cut level"}, {"color", "red"}});
    });
    WaitFor(std::string("select count(*) ") + kServiceBackends + " and wait_event = 'PgSleep'", "1");
    Q(std::string("select pg_terminate_backend(pid) ") + kServiceBackends + " and wait_event = 'PgSleep'");
    auto r = add.get();
    EXPECT_EQ(r.code(), 1000) << r.body;
    EXPECT_EQ(r.status(), 90902) << r.body;
    EXPECT_EQ(Q("select last_value from qv_insert_attempts"), "1");
    EXPECT_EQ(Q("select count(id) from risklevel"), levels);
    EXPECT_EQ(Logged("RiskLevel.Add  stmt.QueryRow failed"), failedBefore + 1);

    Q("drop trigger qv_slow on risklevel");
    r = admin.Post("/api/v1/rl/add", json::object{{"name", "level after the cut"}, {"color", "red"}});
    EXPECT_EQ(r.status(), 0) << r.body;
}

}  // namespace
