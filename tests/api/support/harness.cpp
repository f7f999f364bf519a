/*
 * Supplies the helpers the API tests share: reading this process's /proc entries, starting and
 * stopping the HTTP engine or the whole service against a fresh Postgres database, running helper
 * processes such as a local object store, and posting requests as a signed-in client.
 * Service::Start builds setting::Conf from Env() and TestConfig, lets the test tweak it, then
 * calls app::Start; Stop undoes it all, including the database. Child processes are recorded in
 * g_watched from fork until they are reaped, so that an abnormal end of the test binary still
 * kills them. Login fetches the server's public key, encrypts the password with it and keeps the
 * returned token in the Client.
 */
#include "harness.h"
#include "logs.h"
#include "rawconn.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pqxx/pqxx>

#include "app/app.h"
#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "route/route.h"
#include "ui/embedded.h"
#include "pkg/security/base64.h"

namespace harness {

namespace fs = std::filesystem;

// Reads a line such as "VmRSS:   1234 kB": stoll skips the spaces and stops at " kB", giving 1234.
// Returns -1 when no line has the key.
int64_t StatusKiB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    return -1;
}

int OpenDescriptors(const std::function<bool(const std::string& target)>& match) {
    int n = 0;
    // A link that cannot be read (its descriptor closed during the walk) is skipped, not counted.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec);
        if (!ec && match(target.string())) ++n;
    }
    return n;
}

int OpenSpoolFiles() {
    return OpenDescriptors([](const std::string& target) {
        // Matches on the file name alone, so a file already unlinked still counts: Linux shows its
        // target as "…/qv-upload-x (deleted)", whose name still starts with the prefix.
        return std::filesystem::path(target).filename().string().rfind("qv-upload-", 0) == 0;
    });
}

setting::AppConfig EngineConfig(const std::string& name, const std::string& logDir) {
    setting::AppConfig c;
    c.Name = name;
    c.Mode = "test";
    // Port 0 lets the kernel choose; the real port is read afterwards through app::BoundPort.
    c.Port = 0;
    c.LogConfig = std::make_shared<setting::LogConfig>();
    c.LogConfig->Level = "info";
    c.LogConfig->Filename = (fs::path(logDir) / "app.log").string();
    c.LogConfig->MaxSize = 100;
    c.RedisConfig = std::make_shared<setting::RedisConfig>();
    return c;
}

// Needs setting::Conf set first (EngineConfig). Each failure is recorded with ADD_FAILURE, which
// does not end the test, and 0 is returned, so callers check the port.
int StartEngine(const std::function<void(route::Engine&)>& routes) {
    if (std::string err = logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode); !err.empty()) {
        ADD_FAILURE() << "log: " << err;
        return 0;
    }
    if (std::string err = cache::Init(false); !err.empty()) {
        ADD_FAILURE() << "cache: " << err;
        return 0;
    }
    auto engine = route::Setup(setting::Conf.Mode);
    if (routes) routes(*engine);
    app::StartServer(std::move(engine), false);
    const int port = app::BoundPort();
    if (port <= 0) ADD_FAILURE() << "the engine did not start";
    return port;
}

// Undoes StartEngine in roughly reverse order; the log directory goes last, once the logger no
// longer writes into it.
void StopEngine(const std::string& logDir) {
    app::StopServer();
    route::SetSessionCheck(nullptr);
    route::SetTokenCheck(nullptr);
    cache::Close();
    logger::Shutdown();
    fs::remove_all(logDir);
}

std::string EmbeddedFile(const std::string& path) {
    // The table ends at the entry whose path is null. A file not found gives an empty string, and
    // the data is copied up to its first NUL.
    for (const ui::EmbeddedFile* e = ui::kEmbeddedFiles; e->path; ++e)
        if (path == e->path) return std::string(e->data);
    return {};
}

std::string MainScriptPath() {
    const std::string index = EmbeddedFile("/index.html");
    std::smatch found;
    // The script name carries an 8-hex-digit hash; an index without such a reference, or no index
    // at all, gives "".
    if (!std::regex_search(index, found, std::regex(R"(/static/js/main\.[0-9a-f]{8}\.js)"))) return "";
    return found.str();
}

const Services& Env() {
    // Parsed once, on first use; a function-local static is initialised thread-safely, so
    // concurrent first calls do not read the file twice.
    static Services s = [] {
        Services out;
        const char* path = std::getenv("QV_SERVICES_ENV");
        // Ends the whole binary with status 2 rather than failing one test, since no test that
        // needs the services could run.
        if (!path || !*path) {
            std::cerr << "QV_SERVICES_ENV is not set: run the tests through scripts/test\n";
            std::exit(2);
        }
        std::ifstream in(path);
        if (!in) {
            std::cerr << "cannot read " << path << "\n";
            std::exit(2);
        }
        // Lines without '=' and unknown keys are ignored; values are kept verbatim, and a port
        // that is not a number makes stoi throw.
        for (std::string line; std::getline(in, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string k = line.substr(0, eq), v = line.substr(eq + 1);
            if (k == "PG_HOST") out.pgHost = v;
            else if (k == "PG_PORT") out.pgPort = std::stoi(v);
            else if (k == "PG_USER") out.pgUser = v;
            else if (k == "PG_PASSWORD") out.pgPassword = v;
            else if (k == "REDIS_HOST") out.redisHost = v;
            else if (k == "REDIS_PORT") out.redisPort = std::stoi(v);
            else if (k == "S3_ENDPOINT") out.s3Endpoint = v;
            else if (k == "S3_ACCESS_KEY") out.s3AccessKey = v;
            else if (k == "S3_SECRET_KEY") out.s3SecretKey = v;
        }
        return out;
    }();
    return s;
}

bool MakeSelfSigned(const std::string& certFile, const std::string& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    if (!key || !x) return false;
    // Version 2 is X.509 v3, the numbering being zero-based; v3 is needed for the extensions
    // below.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from a minute ago, to absorb clock skew, until an hour from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Self-issued: the issuer is the subject, and the certificate is signed with its own key
    // below.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    bool ok = X509_sign(x, key, EVP_sha256()) > 0;
    FILE* f = std::fopen(certFile.c_str(), "w");
    // Once ok is false the writes are skipped, but each file is still opened with "w", so it is
    // created or emptied all the same.
    ok = ok && f && PEM_write_X509(f, x);
    if (f) std::fclose(f);
    f = std::fopen(keyFile.c_str(), "w");
    ok = ok && f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (f) std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
    return ok;
}

namespace {

// Whether port is free on every address (a bind there succeeds); 0 asks the
// kernel for one, which is then returned.
int BindsOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    // On success the port is the bound one, so for 0 it is the kernel's choice; any failure gives
    // -1.
    return ok ? ntohs(a.sin_port) : -1;
}

}  // namespace

int FreeLoopbackPort() {
    // Drawn below the kernel's ephemeral range, as scripts/free-port does:
    // a port from that range may be taken by any outgoing connection (other
    // tests open thousands) before the server that is to listen on it binds.
    int low = 32768;
    // The file holds the range's low and high bounds; only the first, the low bound, is read.
    if (std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range"); f) f >> low;
    thread_local std::mt19937 rng{std::random_device{}()};
    // Draws only when at least 1,000 ports lie below the range. With low = 32768 ports come from
    // 10000 to 32767, up to 2,000 tries; otherwise the kernel's own choice is returned, or -1.
    for (int i = 0; i < 2000 && low - 10000 >= 1000; ++i) {
        const int port = std::uniform_int_distribution<int>(10000, low - 1)(rng);
        if (BindsOn(port) == port) return port;
    }
    return BindsOn(0);
}

namespace {
// Processes this test process started and has not ended yet (a process
// group, or one process, each): killed on any way out of the test binary
// that skips destructors (a failed check that ends it, an abort,
// std::terminate, exit), so that no helper, stopped or running, outlives the
// test and holds what it inherited or the port it listens on.
struct Watched {
    int pid;
    bool group;
};
std::mutex g_watchedMu;
std::vector<Watched> g_watched;

void KillNow(const Watched& w) {
    // A stopped process ends only once it runs again.
    if (w.group) {
        ::killpg(w.pid, SIGCONT);
        ::killpg(w.pid, SIGKILL);
    } else {
        ::kill(w.pid, SIGCONT);
        ::kill(w.pid, SIGKILL);
    }
}

void KillAllWatched() {
    // No lock: this may run in a signal handler, or while a thread that is
    // going away holds it; an entry left stale names a process already gone.
    for (const Watched& w : g_watched) KillNow(w);
}

[[noreturn]] void OnTerminate() {
    KillAllWatched();
    std::abort();
}

void OnFatalSignal(int sig) {
    KillAllWatched();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void WatchForAbnormalEnd() {
    static std::once_flag once;
    std::call_once(once, [] {
        // std::atexit covers exit(); it does not run destructors of objects on the stack, which is
        // why the watched list is needed there too.
        std::set_terminate(OnTerminate);
        // Faults (SIGSEGV and the like) stay the sanitizers'; a Child dies with this
        // process all the same.
        for (int sig : {SIGABRT, SIGTERM, SIGINT, SIGHUP})
            ::signal(sig, OnFatalSignal);
        std::atexit(KillAllWatched);
    });
}
}  // namespace

void KillOnAbnormalEnd(int pid, bool group) {
    // A pid of 0 or below would make kill or killpg reach this process's own group, or every
    // process it may signal.
    if (pid <= 0) return;
    WatchForAbnormalEnd();
    std::lock_guard lock(g_watchedMu);
    g_watched.push_back({pid, group});
}

void ForgetOnAbnormalEnd(int pid) {
    std::lock_guard lock(g_watchedMu);
    // Removes every entry with that pid, so a pid recorded twice is forgotten at once.
    std::erase_if(g_watched, [pid](const Watched& w) { return w.pid == pid; });
}

Child::Child(std::vector<std::string> args, const std::string& outputFile) {
    // Everything the child needs is made before the fork: a test process has
    // threads, and the child may only exec. Its output goes to a file, never
    // to the test's: a helper that outlived the test would otherwise hold the
    // pipe its runner reads until the helper ended.
    std::vector<char*> argv;
    // argv points into the strings of args, which live until the constructor returns, well past
    // the exec in the child.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // O_CLOEXEC keeps these descriptors out of any other exec; the copies dup2 makes on 0, 1 and 2
    // do not carry the flag and so survive the child's exec.
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
        return;
    }
    const int parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A group of its own, so that whatever it starts ends with it; and
        // killed by the kernel once the thread that started it ends, however.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl; the child would then already have a new
        // parent and never get the signal, so it ends now.
        if (::getppid() != parent) ::_exit(127);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    if (pid_ < 0) return;
    ::setpgid(pid_, pid_);  // here too: the group exists before any kill below, whichever runs first
    // Watched as a whole group from here until End or Running reaps it.
    KillOnAbnormalEnd(pid_, true);
}

Child::~Child() { End(); }

bool Child::Running() {
    if (pid_ <= 0) return false;
    // waitpid returns 0 while the child runs; anything other than its pid, an error included,
    // counts as still running. A return of its pid also reaps it.
    if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return true;
    // Ended by itself: whatever it started goes too.
    ::killpg(pid_, SIGKILL);
    ForgetOnAbnormalEnd(pid_);
    pid_ = -1;
    return false;
}

void Child::Pause() const {
    // SIGSTOP cannot be caught or ignored, so the whole group halts; a listening socket of a
    // stopped process still has its connections accepted by the kernel.
    if (pid_ > 0) ::killpg(pid_, SIGSTOP);
}

void Child::Resume() const {
    if (pid_ > 0) ::killpg(pid_, SIGCONT);
}

void Child::End() {
    if (pid_ <= 0) return;
    // SIGCONT then SIGKILL to the group, so that a paused child dies too; the blocking waitpid
    // then reaps it, leaving no zombie.
    KillNow({pid_, true});
    ::waitpid(pid_, nullptr, 0);
    ForgetOnAbnormalEnd(pid_);
    pid_ = -1;
}

OwnStore::OwnStore(const std::string& certFile, const std::string& keyFile) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    // Without QV_SOURCE_DIR the path stays empty and the store is reported as missing; endpoint_
    // stays empty in every failing case.
    const fs::path bin = src ? fs::path(src) / "tools/node_modules/.bin/s3rver" : fs::path();
    if (bin.empty() || !fs::exists(bin)) {
        missing_ = "QV_SOURCE_DIR with the local store not set";
        return;
    }
    const int port = FreeLoopbackPort();
    // The pid and port in the name keep two stores of one process, and of concurrent test
    // processes, apart.
    dir_ = (fs::temp_directory_path() / ("qv-store-" + std::to_string(::getpid()) + "-" + std::to_string(port))).string();
    fs::create_directories(dir_ + "/data");
    std::vector<std::string> args = {bin.string(), "--silent",  "--address", "127.0.0.1",
                                     "--port",     std::to_string(port), "--directory", dir_ + "/data"};
    // Given a certificate and key, the store serves TLS with them.
    if (!certFile.empty()) args.insert(args.end(), {"--key", keyFile, "--cert", certFile});
    process_ = std::make_unique<Child>(std::move(args), dir_ + "/store.log");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls for up to 60 s until the store accepts a connection; a store that exits ends the wait
    // early through Running().
    while (process_->Running() && std::chrono::steady_clock::now() < until) {
        if (const int fd = ConnectFrom(port, ""); fd >= 0) {
            ::close(fd);
            endpoint_ = "127.0.0.1:" + std::to_string(port);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    process_->End();  // it never listened: ended here, not left behind
}

OwnStore::~OwnStore() {
    // The child is ended and reaped before its directory is removed, so nothing writes into it
    // afterwards.
    process_.reset();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

void OwnStore::Pause() const {
    if (process_) process_->Pause();
}

void OwnStore::Resume() const {
    if (process_) process_->Resume();
}

namespace {
std::string Quote(const std::string& v) {
    std::string out = "'";
    for (char c : v) {
        // Connection-string quoting: a quote or backslash gets a backslash before it, so it's
        // becomes 'it\'s'.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}
}  // namespace

std::string ConnString(const std::string& dbname) {
    const auto& e = Env();
    return "host=" + Quote(e.pgHost) + " port=" + std::to_string(e.pgPort) + " user=" + Quote(e.pgUser) +
           " password=" + Quote(e.pgPassword) + " dbname=" + Quote(dbname);
}

std::string CreateDatabase(const std::string& prefix) {
    static std::atomic<int> seq{0};
    // The pid and a per-process counter give each call a new name, as prefix_4321_0, then
    // prefix_4321_1.
    std::string name = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(seq++);
    pqxx::connection c(ConnString("postgres"));
    // A nontransaction, since Postgres refuses CREATE and DROP DATABASE inside a transaction
    // block. A database left by an earlier process with the same pid is dropped first, its
    // sessions forced off.
    pqxx::nontransaction tx(c);
    tx.exec("drop database if exists " + tx.quote_name(name) + " with (force)");
    tx.exec("create database " + tx.quote_name(name));
    return name;
}

void DropDatabase(const std::string& dbname) {
    // Errors are printed, never thrown, as this runs from Stop and so from ~Service.
    try {
        pqxx::connection c(ConnString("postgres"));
        pqxx::nontransaction tx(c);
        tx.exec("drop database if exists " + tx.quote_name(dbname) + " with (force)");
    } catch (const std::exception& e) {
        std::cerr << "drop database " << dbname << ": " << e.what() << "\n";
    }
}

std::string Query(const std::string& dbname, const std::string& sql) {
    pqxx::connection c(ConnString(dbname));
    pqxx::nontransaction tx(c);
    auto r = tx.exec(sql);
    // No rows and a NULL value both give "", so they cannot be told from an empty string.
    if (r.empty() || r[0][0].is_null()) return "";
    return r[0][0].c_str();
}

std::vector<int32_t> QueryIds(const std::string& dbname, const std::string& sql) {
    pqxx::connection c(ConnString(dbname));
    pqxx::nontransaction tx(c);
    std::vector<int32_t> out;
    // The query's first column is renamed x and sorted, so the ids come back in ascending order
    // whatever order the query gives.
    for (const auto& row : tx.exec("select x from (" + sql + ") t(x) order by x")) out.push_back(row[0].as<int32_t>());
    return out;
}

setting::AppConfig TestConfig(const std::string& dbname) {
    const auto& e = Env();
    setting::AppConfig c;
    c.Name = "quorvane";
    c.Mode = "test";
    c.Port = 0;
    c.StartTime = "2023-01-01";
    c.MachineID = 1;
    c.UserLockTh = 5;
    c.IpLockTh = 10;
    c.IpLockedMinutes = 30;
    c.TokenSecret = "api-test-token-secret";
    c.AdminPassword = "Admin#1234";
    c.LogConfig = std::make_shared<setting::LogConfig>();
    c.LogConfig->Level = "debug";
    // One log directory per database, so that each Service removes only its own.
    c.LogConfig->Filename = (fs::temp_directory_path() / ("qv-api-" + dbname) / "app.log").string();
    c.LogConfig->MaxSize = 100;
    c.PqConfig = std::make_shared<setting::PqConfig>();
    c.PqConfig->Host = e.pgHost;
    c.PqConfig->Port = e.pgPort;
    c.PqConfig->DbName = dbname;
    c.PqConfig->Username = e.pgUser;
    c.PqConfig->Password = e.pgPassword;
    c.PqConfig->MaxOpenConns = 20;
    c.PqConfig->MaxIdleConns = 5;
    c.PqConfig->MaxRecord = 1000;
    c.MinioConfig = std::make_shared<setting::MinioConfig>();
    c.MinioConfig->Endpoint = e.s3Endpoint;
    c.MinioConfig->AccessKeyID = e.s3AccessKey;
    c.MinioConfig->SecretAccessKey = e.s3SecretKey;
    std::string bucket = "qv-" + dbname;
    // S3 bucket names may not hold underscores, so qv_store_stall_4321_0 becomes the bucket
    // qv-qv-store-stall-4321-0.
    std::replace(bucket.begin(), bucket.end(), '_', '-');
    c.MinioConfig->DefaultBucket = bucket;
    c.RedisConfig = std::make_shared<setting::RedisConfig>();
    c.RedisConfig->Enabled = false;
    c.RedisConfig->Host = e.redisHost;
    c.RedisConfig->Port = e.redisPort;
    c.RedisConfig->PoolSize = 4;
    return c;
}

namespace {
// One closer for every Service: app::Start is given it, and Halt and a failed Launch call RunAll
// on it.
app::Closer g_closer;
}

Service::~Service() {
    if (live_) Stop();
}

std::string Service::Start(const std::string& dbPrefix, const std::function<void(setting::AppConfig&)>& tweak) {
    db_ = CreateDatabase(dbPrefix);
    // Set before anything can fail, so that the destructor still calls Stop and drops the database
    // when Start fails.
    live_ = true;
    setting::Conf = TestConfig(db_);
    if (tweak) tweak(setting::Conf);
    logPath_ = setting::Conf.LogConfig->Filename;
    // Clears what an earlier run left in this log directory before the logger opens the file
    // again.
    fs::remove_all(fs::path(logPath_).parent_path());
    if (std::string err = logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode); !err.empty()) return err;
    return Launch();
}

std::string Service::Launch() {
    std::string err = app::Start(g_closer);
    if (!err.empty()) {
        // Runs whatever app::Start had registered before it failed. started_ stays false, so Halt
        // does nothing afterwards.
        g_closer.RunAll();
        return err;
    }
    started_ = true;
    port_ = app::BoundPort();
    return "";
}

void Service::Halt() {
    if (started_) {
        app::StopServer();
        g_closer.RunAll();
        started_ = false;
    }
}

void Service::Stop() {
    // Cleared first so the destructor does not stop twice; Stop also suits a Service whose Start
    // failed.
    live_ = false;
    Halt();
    logger::Shutdown();
    if (!db_.empty()) DropDatabase(db_);
    fs::remove_all(fs::path(logPath_).parent_path());
}

std::string Service::Restart() {
    // Keeps the database, the logger and setting::Conf as they are, and starts the application
    // again on them.
    Halt();
    return Launch();
}

std::vector<std::string> Service::LogLines() const {
    // Flushed first, so that lines the logger still buffers are in the file.
    logger::Flush();
    std::ifstream in(logPath_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

namespace {
// How a log line spells its message.
std::string MessageField(const std::string& msg) { return "\"M\":" + boost::json::serialize(boost::json::value(msg)); }
}  // namespace

int Logged(const Service& svc, const std::string& msg) {
    const std::string needle = MessageField(msg);
    int n = 0;
    // Counts lines, not occurrences: a line holding the needle twice counts once.
    for (const auto& l : svc.LogLines())
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

std::vector<boost::json::object> LogEntries(const Service& svc, const std::string& msg) {
    const std::string needle = MessageField(msg);
    std::vector<boost::json::object> out;
    for (const auto& l : svc.LogLines()) {
        if (l.find(needle) == std::string::npos) continue;
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(l, ec);
        // A line that holds the needle but is not a JSON object is skipped.
        if (!ec && v.is_object()) out.push_back(std::move(v.as_object()));
    }
    return out;
}

boost::json::object LastRequestLine(const std::string& logFile, const std::string& path) {
    logger::Flush();
    std::ifstream in(logFile);
    boost::json::object last;
    for (std::string l; std::getline(in, l);) {
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(l, ec);
        if (ec || !v.is_object()) continue;
        auto& o = v.as_object();
        // Each later match replaces the earlier one, so the last request line for the path wins;
        // none gives an empty object.
        if (o.contains("status") && o.at("path") == path.c_str()) last = std::move(o);
    }
    return last;
}

// Each accessor copes with a body that is not JSON: code and status give -1, and data and msg a
// reference to a static null, so callers can test is_string() without checks.
int64_t Reply::code() const { return json.is_object() && json.as_object().contains("code") ? json.at("code").to_number<int64_t>() : -1; }
int64_t Reply::status() const { return json.is_object() && json.as_object().contains("status") ? json.at("status").to_number<int64_t>() : -1; }
const boost::json::value& Reply::data() const {
    static const boost::json::value null;
    return json.is_object() && json.as_object().contains("data") ? json.at("data") : null;
}
const boost::json::value& Reply::msg() const {
    static const boost::json::value null;
    return json.is_object() && json.as_object().contains("msg") ? json.at("msg") : null;
}

Reply Client::Post(const std::string& path, const std::string& body) const { return PostWith(path, body, {}); }

Reply Client::PostWith(const std::string& path, const std::string& body,
                       const std::vector<std::pair<std::string, std::string>>& headers) const {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(60, 0);
    httplib::Headers h;
    // Authorization and XClientType are added only when the caller's headers lack them, compared
    // without case, so the caller's own values win.
    auto named = [&](const char* name) {
        for (const auto& [k, v] : headers)
            if (::strcasecmp(k.c_str(), name) == 0) return true;
        return false;
    };
    if (!token.empty() && !named("Authorization")) h.emplace("Authorization", "Bearer " + token);
    if (!clientType.empty() && !named("XClientType")) h.emplace("XClientType", clientType);
    for (const auto& [k, v] : headers) h.emplace(k, v);
    auto res = cli.Post(path.c_str(), h, body, "application/json");
    Reply r;
    // A request that never got an answer returns the Reply as default-built, with no body or JSON.
    if (!res) return r;
    r.httpStatus = res->status;
    r.body = res->body;
    boost::system::error_code ec;
    r.json = boost::json::parse(r.body, ec);
    // A body that is not JSON leaves json null, so code() gives -1.
    if (ec) r.json = nullptr;
    return r;
}

Reply Client::Post(const std::string& path, const boost::json::value& body) const {
    return Post(path, boost::json::serialize(body));
}

std::vector<int64_t> ParallelStatuses(const Client& client, const std::string& path, int n) {
    std::vector<std::future<int64_t>> running;
    for (int i = 0; i < n; ++i)
        running.push_back(std::async(std::launch::async, [&client, &path] { return client.Post(path).status(); }));
    std::vector<int64_t> out;
    for (auto& f : running) out.push_back(f.get());
    return out;
}

std::string ClientEncrypt(const std::string& publicPem, const std::string& plaintext) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicPem.data(), static_cast<int>(publicPem.size())),
                                                   BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                             EVP_PKEY_free);
    if (!key) return "";
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    // PKCS#1 v1.5 padding takes 11 bytes of each block: a 2048-bit key (k = 256) carries 245
    // bytes, so 300 bytes go as 245 and 55, giving 512 bytes out.
    const size_t piece = k - 11;
    std::string out;
    // The at == 0 case lets an empty plaintext still be encrypted once, as one block of no bytes;
    // the break below then ends the loop.
    for (size_t at = 0; at < plaintext.size() || at == 0; at += piece) {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data()) + at;
        size_t inLen = std::min(piece, plaintext.size() - at);
        size_t len = 0;
        if (EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
            EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, inLen) <= 0)
            return "";
        std::string block(len, '\0');
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &len, in, inLen) <= 0) return "";
        block.resize(len);
        out += block;
        if (plaintext.empty()) break;
    }
    return out;
}

std::string EncryptForServer(const std::string& publicPem, const std::string& password) {
    return security::Base64Encode(ClientEncrypt(publicPem, password));
}

std::string PublicKey(int port) {
    Client c{port, "", ""};
    Reply r = c.Post("/api/v1/auth/publickey");
    // Any failure, a non-string data among them, gives "", which makes the encryption below fail
    // and return "".
    return r.data().is_string() ? std::string(r.data().get_string()) : "";
}

Client Login(int port, const std::string& usercode, const std::string& password, const std::string& clientType,
             Reply* reply) {
    static std::string cachedKey;
    static int cachedPort = 0;
    // The key is fetched again only when the port changes or no key was obtained.
    if (cachedPort != port || cachedKey.empty()) {
        cachedKey = PublicKey(port);
        cachedPort = port;
    }
    Client c{port, "", clientType};
    boost::json::object body;
    body["usercode"] = usercode;
    body["password"] = EncryptForServer(cachedKey, password);
    Reply r = c.Post("/api/v1/auth/login", boost::json::value(std::move(body)));
    // The token is kept only on code 1000 with status 0; otherwise it stays empty, which is what
    // callers check after a failed sign-in.
    if (r.code() == 1000 && r.status() == 0 && r.data().is_string()) c.token = std::string(r.data().get_string());
    if (reply) *reply = std::move(r);
    return c;
}

}  // namespace harness
