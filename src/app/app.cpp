#include "app/app.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "control/validate.h"
#include "dao/cache/cache.h"
#include "dao/pg/schema/db.h"
#include "logger/logger.h"
#include "pkg/environment/environment.h"
#include "dao/pg/org/right.h"
#include "pkg/minio/minio.h"
#include "pkg/mysf/mysf.h"
#include "pkg/taskpool/taskpool.h"
#include "route/route.h"
#include "setting/setting.h"

namespace app {

namespace {

const char* kMakerWebAddress = "https://www.quorvane.com";

// Workers kept ready, and the ceiling the pool grows to under load (one per
// kept-alive connection plus the requests waiting on the database).
constexpr size_t kBaseWorkers = 64;
constexpr size_t kMaxWorkers = 1024;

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

struct ServerTask {
    std::unique_ptr<route::Engine> engine;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::future<void> done;
    int port = 0;
};
std::unique_ptr<ServerTask> g_task;

// Binds on every interface: IPv6 with IPv4-mapped peers where the host has
// IPv6, else IPv4 alone. Returns the port, or -1 with the error text.
int Bind(httplib::Server& s, int port, std::string& err) {
    // httplib listens with a backlog of 5, which drops connections when many
    // clients connect at once; the listening socket is widened after binding.
    auto listening = std::make_shared<int>(-1);
    s.set_socket_options([listening](socket_t sock) {
        httplib::default_socket_options(sock);
        *listening = sock;
    });
    auto bindOn = [&](int family, const char* host) {
        s.set_address_family(family);
        errno = 0;
        int bound = port == 0 ? s.bind_to_any_port(host) : (s.bind_to_port(host, port) ? port : -1);
        if (bound > 0 && *listening >= 0) ::listen(*listening, SOMAXCONN);
        return bound;
    };
    int bound = bindOn(AF_INET6, "::");
    if (bound < 0) {
        int e6 = errno;
        bound = bindOn(AF_INET, "0.0.0.0");
        if (bound < 0) {
            int e = errno ? errno : e6;
            err = "listen tcp :" + std::to_string(port) + ": bind: " + (e ? std::strerror(e) : "failed");
        }
    }
    return bound;
}

}  // namespace

std::string Start(Closer& closer) {
    const auto& conf = setting::Conf;

    if (std::string err = mysf::Init(conf.StartTime, conf.MachineID); !err.empty()) {
        logger::Error("init snowflake failed:", {logger::Err(err)});
        return err;
    }

    // The database: pool, first-start creation and seeding, key pair, system
    // information, upgrade.
    if (std::string err = pg::Init(*conf.PqConfig); !err.empty()) {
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
    if (std::string err = minio::Init(mc.Endpoint, mc.AccessKeyID, mc.SecretAccessKey, mc.Secure, mc.SelfSigned,
                                      mc.DefaultBucket, mc.TrustedCert);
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

    StartServer(std::move(engine), useTLS);
    return "";
}

void StartServer(std::unique_ptr<route::Engine> engine, bool tls) {
    const auto& conf = setting::Conf;
    auto task = std::make_unique<ServerTask>();
    task->engine = std::move(engine);
    if (tls) task->server = std::make_unique<httplib::SSLServer>(conf.CertificateFile.c_str(), conf.PrivateKeyFile.c_str());
    else task->server = std::make_unique<httplib::Server>();
    auto& s = *task->server;

    if (!s.is_valid()) {
        logger::Error("listen and serve failed", {logger::Err("cannot load the certificate or the private key")});
        g_task = std::move(task);
        return;
    }
    s.new_task_queue = [] { return new taskpool::ElasticPool(kBaseWorkers, kMaxWorkers); };
    s.set_tcp_nodelay(true);
    s.set_keep_alive_max_count(10000);
    // An idle kept-alive connection holds its worker until this runs out, and a
    // graceful stop waits for it: keep it below the 5-second stop deadline.
    s.set_keep_alive_timeout(4);
    task->engine->Attach(s);

    std::string err;
    int bound = Bind(s, conf.Port, err);
    if (bound < 0) {
        logger::Error("listen and serve failed", {logger::Err(err)});
        g_task = std::move(task);
        return;
    }
    task->port = bound;
    std::promise<void> finished;
    task->done = finished.get_future();
    task->thread = std::thread([&s, p = std::move(finished)]() mutable {
        if (!s.listen_after_bind()) logger::Error("listen and serve failed", {logger::Err("accept loop ended")});
        p.set_value();
    });
    // stop() only takes effect once the accept loop runs.
    for (int i = 0; i < 500 && !s.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_task = std::move(task);
}

void StopServer() {
    if (!g_task) return;
    auto task = std::move(g_task);
    if (task->thread.joinable()) {
        // Stops accepting; idle kept-alive connections end, running requests finish.
        task->server->stop();
        if (task->done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            logger::Error("Server Shutdown failed:", {logger::Err("context deadline exceeded")});
            // Requests still running own the server: leave it to the process's end.
            task->thread.detach();
            task.release();
            return;
        }
        task->thread.join();
    }
}

int BoundPort() { return g_task ? g_task->port : 0; }

}  // namespace app
