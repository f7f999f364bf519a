// The service on a PostgreSQL server of its own, which this test restarts
// and stops: while the server is down requests answer 90902 at once; once it
// is back every request is served, the pool's dead connections replaced.
#include <gtest/gtest.h>

#include <pqxx/pqxx>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dao/pg/core/pool.h"
#include "setting/setting.h"
#include "support/logs.h"
#include "support/suite.h"

namespace {

namespace fs = std::filesystem;
using namespace fixture::names;

constexpr const char* kDropped = "db pool dropped broken connections";
constexpr const char* kAcquireFailed = "db acquire connection failed";
constexpr int kPoolSize = 20;

// A PostgreSQL cluster in a temporary folder on a free loopback port,
// created, started and stopped as scripts/services does for the shared one
// (as the postgres user when run as root).
class Cluster : public ::testing::Environment {
public:
    int port = 0;
    static constexpr const char* kDb = "qv_dbdown";

    void SetUp() override {
        char tmpl[] = "/tmp/qvpgdown.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        if (::getuid() == 0) {
            const passwd* pg = ::getpwnam("postgres");
            ASSERT_NE(pg, nullptr);
            ASSERT_EQ(::chown(dir_.c_str(), pg->pw_uid, pg->pw_gid), 0);
        }
        port = harness::FreeLoopbackPort();
        ASSERT_EQ(Run(Bin("initdb") + " -D " + dir_ + "/pg -U postgres -A trust -E UTF8 --locale=C.UTF-8 >" + dir_ +
                      "/initdb.log 2>&1"),
                  0);
        ASSERT_TRUE(Start());
        pqxx::connection admin(ConnString("postgres"));
        pqxx::nontransaction tx(admin);
        tx.exec(std::string("create database ") + kDb);
    }
    void TearDown() override {
        Stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    bool Start() {
        const bool ok = Run(Bin("pg_ctl") + " -D " + dir_ + "/pg -l " + dir_ + "/pg.log -w -t 60 -o '" + Options() +
                            "' start >/dev/null") == 0;
        Watch();
        return ok;
    }
    bool Stop() {
        const bool ok = Run(Bin("pg_ctl") + " -D " + dir_ + "/pg -m fast -w -t 30 stop >/dev/null") == 0;
        Watch();
        return ok;
    }
    bool Restart() {
        const bool ok = Run(Bin("pg_ctl") + " -D " + dir_ + "/pg -l " + dir_ + "/pg.log -m fast -w -t 60 -o '" +
                            Options() + "' restart >/dev/null") == 0;
        Watch();
        return ok;
    }
    std::string ConnString(const std::string& db) const {
        return "host=127.0.0.1 port=" + std::to_string(port) + " user=postgres dbname=" + db;
    }

private:
    // The server runs detached from this process (pg_ctl starts it so): it
    // is killed should the test binary end without its TearDown, rather
    // than left running on its port.
    void Watch() {
        if (postmaster_ > 0) harness::ForgetOnAbnormalEnd(postmaster_);
        postmaster_ = 0;
        std::ifstream pidFile(dir_ + "/pg/postmaster.pid");
        if (pidFile >> postmaster_ && postmaster_ > 0) harness::KillOnAbnormalEnd(postmaster_, false);
    }
    std::string Options() const {
        return "-c listen_addresses=127.0.0.1 -p " + std::to_string(port) + " -k " + dir_ +
               " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    }
    static std::string Bin(const std::string& name) {
        const std::string packaged = "/usr/lib/postgresql/15/bin/" + name;
        return fs::exists(packaged) ? packaged : name;
    }
    static int Run(const std::string& cmd) {
        return std::system(((::getuid() == 0 ? "runuser -u postgres -- " : "") + cmd).c_str());
    }
    std::string dir_;
    int postmaster_ = 0;
};

Cluster* const kCluster = static_cast<Cluster*>(::testing::AddGlobalTestEnvironment(new Cluster));

const auto* const kEnv = fixture::OnGround({.db = "qv_dbdown_unused", .tweak = [](setting::AppConfig& c) {
                                                c.PqConfig->Host = "127.0.0.1";
                                                c.PqConfig->Port = kCluster->port;
                                                c.PqConfig->DbName = Cluster::kDb;
                                                c.PqConfig->Username = "postgres";
                                                c.PqConfig->Password = "";
                                                c.PqConfig->MaxOpenConns = kPoolSize;
                                                c.PqConfig->MaxIdleConns = kPoolSize;
                                            }});

// Fills the pool by 30 list requests at once; how many connections it holds.
int64_t WarmPool() {
    for (int64_t st : harness::ParallelStatuses(admin, "/api/v1/rl/list", 30)) EXPECT_EQ(st, 0);
    return pg::DB()->IdleCount();
}

// The next 20 requests; how many did not answer status 0.
int FailedOfTwenty() {
    int failed = 0;
    for (int i = 0; i < 20; ++i) {
        auto r = admin.Post("/api/v1/rl/list");
        EXPECT_EQ(r.status(), 0) << "request " << i << ": " << r.body;
        failed += r.status() != 0;
    }
    return failed;
}

TEST(DatabaseServer, EveryRequestIsServedOnceARestartIsOver) {
    const int64_t pooled = WarmPool();
    ASSERT_GE(pooled, 3) << "the pool kept too few connections to show anything";
    const size_t before = harness::LogEntries(svc, kDropped).size();
    ASSERT_TRUE(kCluster->Restart());

    const int failed = FailedOfTwenty();
    std::printf("restart: %lld pooled connections, %d of 20 requests failed\n", static_cast<long long>(pooled),
                failed);
    auto dropped = harness::LogEntries(svc, kDropped);
    ASSERT_EQ(dropped.size(), before + 1);
    EXPECT_EQ(dropped.back().at("connections").to_number<int64_t>(), pooled);
    EXPECT_EQ(Logged(kAcquireFailed), 0);
}

TEST(DatabaseServer, WhileItIsDownRequestsFailAtOnceAndTheyAreServedOnceItIsBack) {
    ASSERT_GE(WarmPool(), 3);
    const size_t before = harness::LogEntries(svc, kDropped).size();
    ASSERT_TRUE(kCluster->Stop());

    // One after another, then many at once: each answers 90902 on the
    // server's refusal, none after waiting for a connection of the pool
    // (which would hold it for the pool's 30 s wait deadline).
    int requests = 0;
    for (int i = 0; i < 5; ++i, ++requests) {
        auto r = admin.Post("/api/v1/rl/list");
        EXPECT_EQ(r.status(), 90902) << r.body;
    }
    for (int64_t st : harness::ParallelStatuses(admin, "/api/v1/rl/list", 30)) {
        EXPECT_EQ(st, 90902);
        ++requests;
    }
    // (Ended here on such a wait: every later request would wait as long.)
    int waited = 0;
    for (const auto& e : harness::LogEntries(svc, kAcquireFailed)) {
        const auto* err = e.if_contains("error");
        ASSERT_TRUE(err && err->is_string());
        if (std::string(err->get_string()).find("waiting for a database connection") != std::string::npos) {
            ADD_FAILURE() << "a request waited for the pool: " << err->get_string();
            ++waited;
        }
    }
    ASSERT_EQ(waited, 0);
    // The dead connections went on one line; each failed request on its own.
    EXPECT_EQ(harness::LogEntries(svc, kDropped).size(), before + 1);
    EXPECT_EQ(Logged(kAcquireFailed), requests);
    EXPECT_EQ(pg::DB()->OpenCount(), 0);

    ASSERT_TRUE(kCluster->Start());
    const int failed = FailedOfTwenty();
    std::printf("down and back: %d of 20 requests failed once it was back\n", failed);
    EXPECT_EQ(harness::LogEntries(svc, kDropped).size(), before + 1);
    EXPECT_GE(pg::DB()->OpenCount(), 1);  // refilled as requests needed connections
}

}  // namespace
