// Entry point: configuration, logger, the service's start-up, then wait for
// SIGINT or SIGTERM and shut down gracefully.
#include <jemalloc/jemalloc.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/app.h"
#include "logger/logger.h"
#include "setting/setting.h"

// Options of jemalloc, the service's allocator. Freed pages stay with the
// process (no decay, and no separate arena that returns large blocks at once)
// so that the next request reuses them: in a virtual machine the first touch
// of a fresh page costs tens of microseconds, and a list of ten thousand rows
// would otherwise fault in some fifty megabytes per request, most of its time.
// Two arenas: with one per core, each worker thread would fault in its own
// copy of those pages after every purge. PagePurger below hands everything
// freed back to the system every few seconds instead, so a few large requests
// do not leave the process larger for good. MALLOC_CONF in the environment can
// still change these.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:-1,muzzy_decay_ms:-1,oversize_threshold:0,narenas:2";
}

namespace {

class PagePurger {
public:
    PagePurger()
        : thread_([this](std::stop_token stop) {
              std::unique_lock lock(mu_);
              while (!stop.stop_requested()) {
                  cv_.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; });
                  if (stop.stop_requested()) break;
                  // All arenas; a failure leaves the pages with the process.
                  static_assert(MALLCTL_ARENAS_ALL == 4096);
                  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
              }
          }) {}

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::jthread thread_;
};

}  // namespace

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
    PagePurger purger;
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
