// Entry point: configuration, logger, the service's start-up, then wait for
// SIGINT or SIGTERM and shut down gracefully.
#if QV_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/app.h"
#include "logger/logger.h"
#include "route/engine.h"
#include "setting/setting.h"

#if QV_JEMALLOC
// Options of jemalloc, the service's allocator. Freed pages stay with the
// process (no decay, and no separate arena that returns large blocks at once)
// so that the next request reuses them: in a virtual machine the first touch
// of a fresh page costs tens of microseconds, and a list of ten thousand rows
// would otherwise fault in some fifty megabytes per request, most of its time.
// Two arenas: with one per core, each worker thread would fault in its own
// copy of those pages after every purge. PagePurger below hands what is freed
// back to the system instead, so large requests do not leave the process
// larger for good. MALLOC_CONF in the environment can still change these.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:-1,muzzy_decay_ms:-1,oversize_threshold:0,narenas:2";
}

namespace {

// Hands the freed pages that jemalloc keeps back to the system: five seconds
// after the last purge once a check (five times a second) finds no request
// started or ended since the one before, and at once when more than an
// eighth of the machine's memory of them piles up, so that a burst of large
// requests does not stack freed memory on top of what the next ones still
// need. A busy service keeps its pages: purging them under load made every
// large request fault its memory in again.
class PagePurger {
public:
    PagePurger()
        : thread_([this](std::stop_token stop) {
              using namespace std::chrono;
              const size_t kMaxKept = MaxKeptBytes();
              auto lastPurge = steady_clock::now();
              uint64_t ticks = route::ActivityTicks();
              std::unique_lock lock(mu_);
              while (!stop.stop_requested()) {
                  cv_.wait_for(lock, stop, milliseconds(200), [] { return false; });
                  if (stop.stop_requested()) break;
                  const uint64_t now = route::ActivityTicks();
                  const bool quiet = now == ticks;
                  ticks = now;
                  if ((!quiet || steady_clock::now() - lastPurge < seconds(5)) && KeptBytes() < kMaxKept) continue;
                  // All arenas; a failure leaves the pages with the process.
                  static_assert(MALLCTL_ARENAS_ALL == 4096);
                  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
                  lastPurge = steady_clock::now();
              }
          }) {}

private:
    // An eighth of the machine's memory, at least 256 MiB: room for the
    // pages that a few large lists in flight at once will take again.
    static size_t MaxKeptBytes() {
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
        const size_t total = pages > 0 && pageSize > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(pageSize) : 0;
        return std::max(total / 8, size_t{256} << 20);
    }

    // Freed pages held by all arenas, in bytes; 0 when the statistics cannot
    // be read (the five-second purge still runs).
    static size_t KeptBytes() {
        uint64_t epoch = 1;
        size_t len = sizeof(epoch);
        if (mallctl("epoch", &epoch, &len, &epoch, len) != 0) return 0;
        size_t pages = 0, pageSize = 0;
        len = sizeof(size_t);
        if (mallctl("stats.arenas.4096.pdirty", &pages, &len, nullptr, 0) != 0) return 0;
        len = sizeof(size_t);
        if (mallctl("arenas.page", &pageSize, &len, nullptr, 0) != 0) return 0;
        return pages * pageSize;
    }

    std::mutex mu_;
    std::condition_variable_any cv_;
    std::jthread thread_;
};

}  // namespace
#else
// A server built with a sanitizer allocates through the sanitizer's own
// allocator: there are no kept pages to hand back.
namespace {
struct PagePurger {};
}  // namespace
#endif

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
    if (app::StopServer() > 0) {
        // Requests cut at the end of the grace still run on the workers, on
        // the database pool and the cache: closing those under them would
        // only turn their work into errors. The process ends here with its
        // log written, skipping the closes and the static destructors that
        // the workers could still reach; the system takes back the rest.
        logger::Info("Server exiting");
        logger::Flush();
        std::_Exit(0);
    }
    logger::Info("Server exiting");
    closer.RunAll();
    logger::Shutdown();
    return 0;
}
