// Entry point: configuration, logger, the service's start-up, then wait for
// SIGINT or SIGTERM and shut down gracefully.
#include <csignal>
#include <cstdio>

#include "app/app.h"
#include "logger/logger.h"
#include "setting/setting.h"

int main() {
    // Block the stop signals in every thread started from here on; the main
    // thread takes them one at a time with sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (std::string err = setting::Init(); !err.empty()) {
        std::printf("ConfigInit settings failed: %s\n", err.c_str());
        return 1;
    }
    const auto& conf = setting::Conf;
    if (std::string err = logger::Init(*conf.LogConfig, conf.Mode); !err.empty()) {
        std::printf("init logger failed: %s\n", err.c_str());
        return 1;
    }
    app::Closer closer;
    closer.Add([] { logger::Flush(); });
    logger::Info("logger init success...");

    if (conf.TokenSecret.empty()) {
        logger::Error("token_secret is not set in config.yaml; refusing to start without a token signing key");
        closer.RunAll();
        return 1;
    }

    if (std::string err = app::Start(closer); !err.empty()) {
        closer.RunAll();
        return 1;
    }

    int sig = 0;
    sigwait(&stopSignals, &sig);

    logger::Info("Shutdown Server...");
    app::StopServer();
    logger::Info("Server exiting");
    closer.RunAll();
    logger::Shutdown();
    return 0;
}
