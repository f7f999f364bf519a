#pragma once
// Shared by the API tests: the local servers from scripts/services, a fresh
// database per test binary, the whole service started in process on a free
// port, and an HTTP client that speaks to it as a web client does.
#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setting/setting.h"

namespace route {
class Engine;
}

namespace harness {

struct Services {
    std::string pgHost = "127.0.0.1";
    int pgPort = 5432;
    std::string pgUser = "postgres";
    std::string pgPassword;
    std::string redisHost = "127.0.0.1";
    int redisPort = 6379;
    std::string s3Endpoint;
    std::string s3AccessKey;
    std::string s3SecretKey;
};

// The servers started by scripts/services (QV_SERVICES_ENV); aborts the test
// binary with a message when the variable is not set.
const Services& Env();

// A size line of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
int64_t StatusKiB(const std::string& key);
// Open descriptors of this process whose target path satisfies `match`.
int OpenDescriptors(const std::function<bool(const std::string& target)>& match);
// Open descriptors of this process on upload spool files: none once the
// uploads are answered, whatever their outcome.
int OpenSpoolFiles();
// A configuration for the engine alone (no database, object store or Redis):
// test mode, port 0, the in-process cache, the log in logDir/app.log.
setting::AppConfig EngineConfig(const std::string& name, const std::string& logDir);
// The engine alone in this process, on setting::Conf as the test set it
// (EngineConfig and its changes): the log, the in-process cache, the routes
// of route::Setup and those `routes` adds. The port it listens on; 0, with a
// failure recorded, when it did not start.
int StartEngine(const std::function<void(route::Engine&)>& routes);
// Stops what StartEngine started, and removes the log folder.
void StopEngine(const std::string& logDir);

// A file of the embedded web client by its path ("/index.html"); "" when absent.
std::string EmbeddedFile(const std::string& path);
// The path of the web client's entry script, which the entry page names
// ("/static/js/main.<hash>.js"); "" when it names none.
std::string MainScriptPath();

// A self-signed certificate for 127.0.0.1 (also its own CA) and its key, as
// PEM files; false when they could not be made.
bool MakeSelfSigned(const std::string& certFile, const std::string& keyFile);

// A port with nothing listening on it (bound once, then released), outside
// the ephemeral range that outgoing connections take ports from.
int FreeLoopbackPort();

// A helper process of the test's own (a server it starts, stops or pauses):
// in a process group of its own, its output in a file, never the test's.
// Resumed and killed, with all it started, on destruction, and also when the
// test process ends without destructors (a fatal signal, std::terminate,
// exit) or dies (the kernel's kill on the parent's death follows the thread
// that started it: make it on the test's main thread).
class Child {
public:
    // argv[0] is looked up on PATH when it has no slash.
    Child(std::vector<std::string> argv, const std::string& outputFile);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // False once it has ended (or never started).
    bool Running();
    // SIGSTOP and SIGCONT to the whole group.
    void Pause() const;
    void Resume() const;
    // Resumes and kills it and its group, and waits for it.
    void End();

private:
    int pid_ = -1;
};

// A process the test did not start as a Child (a daemon that a tool started,
// such as a database server) killed, with its group when `group`, should
// the test process end without destructors; forgotten once ended as usual.
void KillOnAbnormalEnd(int pid, bool group);
void ForgetOnAbnormalEnd(int pid);

// An object store of the test's own: the local store (QV_SOURCE_DIR's
// tools/node_modules/.bin/s3rver) on a free loopback port, its data in a
// folder of its own, over HTTPS with a certificate and key. For tests that
// stop or break their store: the one from scripts/services serves other
// test binaries at the same time. A Child, with its output in its folder,
// which goes on destruction.
class OwnStore {
public:
    OwnStore(const std::string& certFile = "", const std::string& keyFile = "");
    ~OwnStore();
    OwnStore(const OwnStore&) = delete;
    OwnStore& operator=(const OwnStore&) = delete;

    // Why there is no store to start ("" when there is one): a test skips.
    const std::string& Missing() const { return missing_; }
    // "127.0.0.1:port" once it listens; "" when it did not start.
    const std::string& Endpoint() const { return endpoint_; }
    // Stops the process (SIGSTOP), so that it takes connections into the
    // kernel's queue and answers nothing, and lets it go on (SIGCONT).
    void Pause() const;
    void Resume() const;

    // Pauses the store for as long as it lives, and lets it go on however
    // the test leaves the scope: declared after whatever waits on the store
    // (threads that send to the service), it is undone before they are joined.
    class Paused {
    public:
        explicit Paused(const OwnStore& store) : store_(store) { store_.Pause(); }
        ~Paused() { store_.Resume(); }
        Paused(const Paused&) = delete;
        Paused& operator=(const Paused&) = delete;

    private:
        const OwnStore& store_;
    };

private:
    std::unique_ptr<Child> process_;
    std::string dir_;
    std::string missing_;
    std::string endpoint_;
};

// libpq keyword/value connection text for a database on the local server.
std::string ConnString(const std::string& dbname);
// Creates an empty database with a unique name starting with prefix.
std::string CreateDatabase(const std::string& prefix);
void DropDatabase(const std::string& dbname);
// Runs SQL on a database and returns the first column of the first row ("" if none).
std::string Query(const std::string& dbname, const std::string& sql);
// The first column of every row of a query selecting one integer, in
// ascending order.
std::vector<int32_t> QueryIds(const std::string& dbname, const std::string& sql);

// A configuration for the in-process service: port 0, test mode, the given
// database, a bucket of its own, the in-process cache, a log file in a
// temporary folder.
setting::AppConfig TestConfig(const std::string& dbname);

// The whole service in this process. Start returns "" or the start-up error.
class Service {
public:
    Service() = default;
    // A service still running when its test ends (a failed check left before
    // Stop) is stopped, its database dropped.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    // tweak may change the configuration before start-up.
    std::string Start(const std::string& dbPrefix, const std::function<void(setting::AppConfig&)>& tweak = {});
    void Stop();
    // Stops the service and starts it again on the same database and
    // configuration (a new port); "" or the start-up error.
    std::string Restart();
    int Port() const { return port_; }
    const std::string& DbName() const { return db_; }
    const std::string& LogPath() const { return logPath_; }
    // Lines of the log file so far.
    std::vector<std::string> LogLines() const;

private:
    std::string Launch();  // starts the service on setting::Conf
    void Halt();           // stops it, keeping database and log
    int port_ = 0;
    std::string db_;
    std::string logPath_;
    bool started_ = false;
    bool live_ = false;  // between Start and Stop
};

struct Reply {
    int httpStatus = 0;
    std::string body;
    boost::json::value json;  // null when the body is not JSON
    int64_t code() const;
    int64_t status() const;
    const boost::json::value& data() const;
    const boost::json::value& msg() const;
};

struct Client {
    int port = 0;
    std::string token;
    std::string clientType = "tavrelweb";
    Reply Post(const std::string& path, const std::string& body = "{}") const;
    Reply Post(const std::string& path, const boost::json::value& body) const;
    Reply Post(const std::string& path, const char* body) const { return Post(path, std::string(body)); }
    // With further headers (User-Agent, X-Forwarded-For, ...); a header named
    // here replaces the client's own of that name.
    Reply PostWith(const std::string& path, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers) const;
};

// Posts an empty body to `path` n times at once; the statuses answered, in
// the order the requests were made.
std::vector<int64_t> ParallelStatuses(const Client& client, const std::string& path, int n);

// RSA PKCS#1 v1.5 encryption under a PEM public key, as a client does it:
// one block per (k - 11) bytes of plaintext, the blocks joined. "" on failure.
std::string ClientEncrypt(const std::string& publicPem, const std::string& plaintext);
// The password as a client sends it: base64 of ClientEncrypt.
std::string EncryptForServer(const std::string& publicPem, const std::string& password);

// The server's public key from /api/v1/auth/publickey ("" on failure).
std::string PublicKey(int port);

// Logs in over HTTP as a client does (public key, encrypted password, the
// client type header). The reply is the login's; on status 0 the returned
// client carries the token.
Client Login(int port, const std::string& usercode, const std::string& password,
             const std::string& clientType = "tavrelweb", Reply* reply = nullptr);

}  // namespace harness
