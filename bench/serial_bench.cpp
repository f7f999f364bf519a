// Bill serial numbers under load, beside pgbench running the same statement
// with the same number of clients in the same run; and the time of a first
// start on an empty database and of a start on a finished one.
//
// Run through bench/serial/run (starts the local servers, builds, runs).
// Needs QV_SERVICES_ENV; optional: QV_BENCH_SECONDS (default 5),
// QV_BENCH_CLIENTS (default 50).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <pqxx/pqxx>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dao/pg/schema/db.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/serialno.h"
#include "logger/logger.h"
#include "pkg/mysf/mysf.h"
#include "setting/setting.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads KEY=value lines. A line with no '=' is skipped, the value keeps everything after the first
// '=', and a later repeat of a key overwrites the earlier one. A file that cannot be opened gives
// an empty map, which then fails at env.at or std::stoi.
std::map<std::string, std::string> ReadEnv(const char* path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        if (auto eq = l.find('='); eq != std::string::npos) out[l.substr(0, eq)] = l.substr(eq + 1);
    return out;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Draws per second of `clients` threads for `seconds`; thread i draws the
// pair of date dateOf(i).
template <class DateOf>
double Draws(int clients, int seconds, DateOf dateOf) {
    // Each thread counts its successful draws locally and adds them to the shared total once, at
    // the end. Only failures touch a shared counter per draw, so successful draws do not contend
    // on it.
    std::atomic<bool> stop{false};
    std::atomic<long> total{0}, failed{0};
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            std::string date = dateOf(i), no;
            pub::ResStatus st;
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                // An empty error string means the draw succeeded; only successes count toward the
                // rate.
                if (pg::GetLatestSerialNo("WO", date, no, st).empty()) ++n;
                else ++failed;
            }
            total += n;
        });
    // The clock started before the threads were created and stops after they are joined, so thread
    // start-up and shutdown fall inside the measured time.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (failed) std::cerr << failed << " draws failed\n";
    // This is successful draws per wall-clock second. For example, 100000 draws over 5.02 s give
    // about 19920 draws/s.
    return total / secs;
}

// pgbench with the same statement, prepared, `clients` connections.
double PgBench(const std::map<std::string, std::string>& env, const std::string& db, int clients, int seconds,
               const std::string& dateExpr) {
    // The process id in the script name keeps two runs on one machine from sharing a file.
    fs::path script = fs::temp_directory_path() / ("qv-serial-bench-" + std::to_string(::getpid()) + ".sql");
    {
        std::ofstream out(script);
        // The first call for a pair inserts serial 1, and each later call adds one to it. The
        // voucher type 'PB' keeps these rows apart from the 'WO' pairs drawn through
        // GetLatestSerialNo.
        out << "insert into serialno as s (datestring, vouchertype, serialno) values (" << dateExpr
            << ", 'PB', 1) on conflict (vouchertype, datestring) do update set serialno = s.serialno + 1 "
               "returning s.serialno;\n";
    }
    // Uses -j with at most 8 pgbench threads, whatever the client count. The 2>&1 captures
    // pgbench's errors too, so they can be printed when no rate is found.
    std::string cmd = "PGPASSWORD='" + env.at("PG_PASSWORD") + "' pgbench -n -M prepared -h " + env.at("PG_HOST") +
                      " -p " + env.at("PG_PORT") + " -U " + env.at("PG_USER") + " -c " + std::to_string(clients) +
                      " -j " + std::to_string(std::min(clients, 8)) + " -T " + std::to_string(seconds) + " -f " +
                      script.string() + " " + db + " 2>&1";
    std::string output;
    // If popen fails, the output stays empty and the rate comes back as 0.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
        ::pclose(p);
    }
    fs::remove(script);
    std::smatch m;
    // Takes the rate that leaves out connection set-up time. A 0 here is caught by the ratio
    // guards at the printf calls.
    if (std::regex_search(output, m, std::regex(R"(tps = ([0-9.]+) \(without initial connection time\))")))
        return std::stod(m[1]);
    std::cerr << "pgbench gave no rate:\n" << output << "\n";
    return 0;
}

}  // namespace

int main() {
    const char* envPath = std::getenv("QV_SERVICES_ENV");
    if (!envPath) {
        std::cerr << "QV_SERVICES_ENV is not set (run bench/serial/run)\n";
        return 2;
    }
    auto env = ReadEnv(envPath);
    // A non-numeric value gives std::atoi's 0, which means zero seconds and zero clients rather
    // than the defaults.
    int seconds = std::getenv("QV_BENCH_SECONDS") ? std::atoi(std::getenv("QV_BENCH_SECONDS")) : 5;
    int clients = std::getenv("QV_BENCH_CLIENTS") ? std::atoi(std::getenv("QV_BENCH_CLIENTS")) : 50;

    // The process id makes the database name unique to this run. The same name is dropped at the
    // end.
    std::string db = "qvbench_serial_" + std::to_string(::getpid());
    setting::PqConfig cfg;
    cfg.Host = env["PG_HOST"];
    cfg.Port = std::stoi(env["PG_PORT"]);
    cfg.Username = env["PG_USER"];
    cfg.Password = env["PG_PASSWORD"];
    // Connects to the "postgres" database to drop and re-create the bench database. The braces
    // close this connection before pg::Init opens the pool.
    cfg.DbName = "postgres";
    {
        pqxx::connection c(pg::ConnString(cfg));
        pqxx::nontransaction tx(c);
        tx.exec("drop database if exists " + tx.quote_name(db) + " with (force)");
        tx.exec("create database " + tx.quote_name(db));
    }
    cfg.DbName = db;
    // One pool connection per client thread, so no draw waits for a connection.
    cfg.MaxOpenConns = clients;
    cfg.MaxIdleConns = clients;

    setting::Conf.AdminPassword = "bench-admin-password";
    setting::LogConfig logCfg;
    logCfg.Level = "warn";
    logCfg.Filename = (fs::temp_directory_path() / ("qv-serial-bench-log-" + std::to_string(::getpid())) / "app.log").string();
    logCfg.MaxSize = 10;
    logger::Init(logCfg, "release");
    // Snowflake IDs are initialised before the database, in the same order app::Start uses.
    mysf::Init("2023-01-01", 1);

    // The first Init runs on the freshly created, empty database. The second runs after Close, on
    // the database that the first Init has already set up.
    auto t0 = Clock::now();
    if (std::string err = pg::Init(cfg); !err.empty()) {
        std::cerr << "first start failed: " << err << "\n";
        return 1;
    }
    double firstStart = Ms(Clock::now() - t0);
    pg::Close();
    t0 = Clock::now();
    if (std::string err = pg::Init(cfg); !err.empty()) {
        std::cerr << "second start failed: " << err << "\n";
        return 1;
    }
    double laterStart = Ms(Clock::now() - t0);
    std::printf("start on an empty database:    %8.1f ms\n", firstStart);
    std::printf("start on a finished database:  %8.1f ms\n", laterStart);

    // Warm the pool and the statement on every connection.
    Draws(clients, 1, [](int i) { return "1999" + std::to_string(1000 + i); });

    // Every thread uses the same date here, so all the threads contend for one pair. The next run
    // gives each thread its own date. These dates differ from the 1999... dates used to warm up.
    double onePair = Draws(clients, seconds, [](int) { return std::string("20240101"); });
    // pgbench gets the same shapes: one fixed date, or one date per client built from :client_id.
    // Its dates fall in a range other than the service's 2025... dates.
    double pgOnePair = PgBench(env, db, clients, seconds, "'20240101'");
    double manyPairs = Draws(clients, seconds, [](int i) { return std::to_string(20250000 + i); });
    double pgManyPairs = PgBench(env, db, clients, seconds, "(20260000 + :client_id)::text");

    std::printf("%d callers, one pair:   %9.0f draws/s   pgbench %9.0f tps   ratio %.2f\n", clients, onePair, pgOnePair,
                pgOnePair > 0 ? onePair / pgOnePair : 0.0);
    std::printf("%d callers, %d pairs:   %9.0f draws/s   pgbench %9.0f tps   ratio %.2f\n", clients, clients, manyPairs,
                pgManyPairs, pgManyPairs > 0 ? manyPairs / pgManyPairs : 0.0);

    // The pool is closed before the drop. Errors from the drop are only reported; the exit code
    // stays 0.
    pg::Close();
    logger::Shutdown();
    fs::remove_all(fs::path(logCfg.Filename).parent_path());
    try {
        cfg.DbName = "postgres";
        pqxx::connection c(pg::ConnString(cfg));
        pqxx::nontransaction tx(c);
        tx.exec("drop database if exists " + tx.quote_name(db) + " with (force)");
    } catch (const std::exception& e) {
        std::cerr << "drop database: " << e.what() << "\n";
    }
    return 0;
}
