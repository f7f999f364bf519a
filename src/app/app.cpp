#include "app/app.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "control/validate.h"
#include "dao/cache/cache.h"
#include "dao/pg/schema/db.h"
#include "logger/logger.h"
#include "pkg/environment/environment.h"
#include "dao/pg/org/right.h"
#include "pkg/minio/minio.h"
#include "pkg/mysf/mysf.h"
#include "route/route.h"
#include "net/server.h"
#include "setting/setting.h"

namespace app {

namespace {

const char* kMakerWebAddress = "https://www.quorvane.com";

// Workers that run handlers. Handlers wait on the database (a pool of
// max_open_conns, 50 by default), the cache and the object store, so there
// are more workers than cores, though only a few per core run at once while
// the queue moves; requests beyond them wait in the queue, their connections
// costing no thread.
constexpr size_t kWorkers = 64;

void PrintBanner(bool tls, const std::string& port) {
    const std::string rule(63, '.');
    auto line = [](const std::string& s) { std::printf("%s\n", s.c_str()); };
    line(rule);
    line(" ");
    line("Quorvane现场管理系统");
    line("在浏览器中输入以下地址访问系统:");
    for (const auto& addr : environment::GetLocalIPs()) {
        std::string dotted;
        if (addr.empty() || !environment::IsIPv4(addr, dotted)) continue;
        line(std::string(tls ? "https" : "http") + "://" + dotted + ":" + port);
    }
    line(" ");
    line(rule);
    line(" ");
    line("奎沃恩信息技术有限公司");
    line(kMakerWebAddress);
    line(" ");
    line(rule);
    line(" ");
    line("Quorvane 现场管理系统正在运行,请勿关闭此窗口...");
    line("Quorvane Scene Management System Backend Services running, Don't close this window...");
    line(" ");
    line(rule);
    std::fflush(stdout);
}

// Whether a file's metadata can be read, without following a final link.
std::string StatNoFollow(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "lstat " + path + ": " + std::strerror(errno);
    return "";
}

// TLS only when asked for and both files are there; both are always tested.
bool ChooseTLS(const setting::AppConfig& conf) {
    if (!conf.TLS) return false;
    bool ok = true;
    if (std::string err = StatNoFollow(conf.CertificateFile); !err.empty()) {
        logger::Error("get CertificateFile failed", {logger::Err(err)});
        ok = false;
    }
    if (std::string err = StatNoFollow(conf.PrivateKeyFile); !err.empty()) {
        logger::Error("get PrivateKeyFile failed", {logger::Err(err)});
        ok = false;
    }
    if (!ok) logger::Info("没有找到证书文件或私钥文件,系统将以http方式提供服务!");
    return ok;
}

std::unique_ptr<net::Server> g_server;

// The engine's deadlines and limits from the http section; 0 or absent takes
// the server's default.
net::ServerOptions Options(const setting::AppConfig& conf, bool tls) {
    net::ServerOptions o;
    o.port = conf.Port;
    o.tls = tls;
    o.certificateFile = conf.CertificateFile;
    o.privateKeyFile = conf.PrivateKeyFile;
    o.workers = kWorkers;
    const auto& h = conf.Http;
    if (h.HeaderTimeout > 0) o.headerTimeout = std::chrono::seconds(h.HeaderTimeout);
    if (h.MinBodyRate > 0) o.minBodyRate = h.MinBodyRate;
    if (h.MinSendRate > 0) o.minSendRate = h.MinSendRate;
    if (h.RateWindow > 0) o.rateWindow = std::chrono::seconds(h.RateWindow);
    if (!h.UploadSpoolDir.empty()) o.uploadSpoolDir = h.UploadSpoolDir;
    if (h.UploadSpoolBytes > 0) o.uploadSpoolBytes = h.UploadSpoolBytes;
    if (h.UploadSpoolShare > 0) o.uploadSpoolShare = h.UploadSpoolShare;
    if (h.BodyMemoryBytes > 0) o.bodyMemoryBytes = h.BodyMemoryBytes;
    if (h.BodyMemoryShare > 0) o.bodyMemoryShare = h.BodyMemoryShare;
    if (h.MaxConnections > 0) o.maxConnections = static_cast<size_t>(h.MaxConnections);
    if (h.MaxConnectionsPerAddress > 0) o.maxConnectionsPerAddress = static_cast<size_t>(h.MaxConnectionsPerAddress);
    return o;
}

}  // namespace

std::string Start(Closer& closer) {
    const auto& conf = setting::Conf;

    if (std::string err = mysf::Init(conf.StartTime, conf.MachineID); !err.empty()) {
        logger::Error("init snowflake failed:", {logger::Err(err)});
        return err;
    }

    // The database: pool, first-start creation and seeding, key pair, system
    // information, upgrade. The pool keeps as many connections as workers are
    // kept for clients that run nothing else, so that such a client's request
    // does not wait behind the others' for a connection.
    if (std::string err = pg::Init(*conf.PqConfig, static_cast<int64_t>(net::ReservedWorkers(kWorkers)));
        !err.empty()) {
        logger::Error("init postgresql failed:", {logger::Err(err)});
        return err;
    }
    closer.Add([] { pg::Close(); });

    // The cache: Redis when the section enables it, else in process.
    if (std::string err = cache::Init(conf.RedisConfig && conf.RedisConfig->Enabled); !err.empty()) {
        logger::Error("cache Init failed:", {logger::Err(err)});
        return err;
    }
    closer.Add([] { cache::Close(); });
    // Rights cached by an earlier run (Redis keeps them across restarts) may
    // predate a schema upgrade or a change made while the service was down.
    pg::DropRightsCache();

    const auto& mc = *conf.MinioConfig;
    minio::Deadlines deadlines;
    if (mc.ConnectTimeout > 0) deadlines.connect = std::chrono::seconds(mc.ConnectTimeout);
    if (mc.StallTimeout > 0) deadlines.stall = std::chrono::seconds(mc.StallTimeout);
    if (mc.CallTimeout > 0) deadlines.call = std::chrono::seconds(mc.CallTimeout);
    if (std::string err = minio::Init(mc.Endpoint, mc.AccessKeyID, mc.SecretAccessKey, mc.Secure, mc.SelfSigned,
                                      mc.DefaultBucket, mc.TrustedCert, deadlines);
        !err.empty()) {
        logger::Error("minio Init failed:", {logger::Err(err)});
        return err;
    }
    logger::Info("minio init success...");

    if (std::string err = control::InitTrans("zh"); !err.empty()) {
        logger::Error("init validator trans failed:", {logger::Err(err)});
        return err;
    }

    auto engine = route::Setup(conf.Mode);

    bool useTLS = ChooseTLS(conf);
    std::string port = std::to_string(conf.Port);
    if (conf.Mode == "release") PrintBanner(useTLS, port);

    return StartServer(std::move(engine), useTLS);
}

std::string StartServer(std::unique_ptr<route::Engine> engine, bool tls) {
    std::string err;
    auto server = net::Server::Start(std::move(engine), Options(setting::Conf, tls), err);
    if (!server) {
        logger::Error("listen and serve failed", {logger::Err(err)});
        std::fprintf(stderr, "listen and serve failed: %s\n", err.c_str());
        return err;
    }
    g_server = std::move(server);
    return "";
}

size_t StopServer(std::chrono::milliseconds grace) {
    if (!g_server) return 0;
    auto server = std::move(g_server);
    // Stops accepting; idle kept-alive connections end, running requests finish.
    const size_t cut = server->Stop(grace);
    if (cut > 0) {
        logger::Error("Server Shutdown failed:",
                      {logger::Err("context deadline exceeded"), logger::Int("requests", static_cast<int64_t>(cut))});
        // Requests still running own the server: leave it to the process's end.
        server.release();
    }
    return cut;
}

int BoundPort() { return g_server ? g_server->Port() : 0; }

size_t ServerThreads() { return g_server ? g_server->Threads() : 0; }

}  // namespace app
