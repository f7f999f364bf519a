// Entry point: configuration, logger, the service's start-up, then wait for
// SIGINT or SIGTERM and shut down gracefully.
#include <csignal>
#include <cstdio>

#include "app/app.h"
#include "logger/logger.h"
#include "setting/setting.h"

// Options of jemalloc, the service's allocator. The C library's allocator
// keeps what a thread freed in that thread's arena, so a few large request
// bodies leave the process gigabytes larger for good. jemalloc's background
// thread returns freed pages to the system within seconds of their release
// (muzzy_decay_ms 0: released pages leave the resident set at once).
// MALLOC_CONF in the environment can still change these.
extern "C" {
const char* malloc_conf = "background_thread:true,dirty_decay_ms:2000,muzzy_decay_ms:0";
}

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
