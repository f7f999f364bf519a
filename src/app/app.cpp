#include "app/app.h"

#include <cstdio>

#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "pkg/environment/environment.h"
#include "pkg/minio/minio.h"
#include "pkg/mysf/mysf.h"
#include "setting/setting.h"

namespace app {

namespace {

const char* kMakerWebAddress = "https://www.quorvane.com";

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

}  // namespace

std::string Start(Closer& closer) {
    const auto& conf = setting::Conf;

    if (std::string err = mysf::Init(conf.StartTime, conf.MachineID); !err.empty()) {
        logger::Error("init snowflake failed:", {logger::Err(err)});
        return err;
    }

    // TODO(engine): database.

    // The cache: Redis when the section enables it, else in process.
    if (std::string err = cache::Init(conf.RedisConfig && conf.RedisConfig->Enabled); !err.empty()) {
        logger::Error("cache Init failed:", {logger::Err(err)});
        return err;
    }
    closer.Add([] { cache::Close(); });

    const auto& mc = *conf.MinioConfig;
    if (std::string err = minio::Init(mc.Endpoint, mc.AccessKeyID, mc.SecretAccessKey, mc.Secure, mc.SelfSigned,
                                      mc.DefaultBucket, mc.TrustedCert);
        !err.empty()) {
        logger::Error("minio Init failed:", {logger::Err(err)});
        return err;
    }
    logger::Info("minio init success...");

    // TODO(engine): validation messages, engine.

    bool useTLS = false;
    std::string port = std::to_string(conf.Port);
    if (conf.Mode == "release") PrintBanner(useTLS, port);
    return "";
}

void StopServer() {}

int BoundPort() { return setting::Conf.Port; }

}  // namespace app
