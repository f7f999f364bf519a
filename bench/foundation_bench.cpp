// IDs per second and log lines per second to the rotating file.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "logger/logger.h"
#include "pkg/mysf/mysf.h"
#include "setting/setting.h"

static void BM_NextID(benchmark::State& state) {
    // The node is a function-local static, so in the four-thread run every thread draws from one
    // shared generator and the rate includes their contention for it.
    static mysf::Node node(1672531200000LL, 1);
    for (auto _ : state) benchmark::DoNotOptimize(node.Generate());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextID)->Threads(1)->Threads(4)->UseRealTime();

static void BM_LogLine(benchmark::State& state) {
    // Only thread 0 sets up the log; the other threads meet it where the timed loop begins, so
    // none of them logs before Init.
    if (state.thread_index() == 0) {
        setting::LogConfig cfg;
        cfg.Filename = (std::filesystem::temp_directory_path() / "qv-bench-log/app.log").string();
        cfg.MaxSize = 50;
        cfg.MaxBackups = 2;
        logger::Init(cfg, "release");
    }
    for (auto _ : state)
        logger::Info("/api/v1/dept/list", {logger::Int("status", 200), logger::Str("method", "POST"),
                                            logger::Str("path", "/api/v1/dept/list"), logger::Str("ip", "127.0.0.1"),
                                            logger::Dur("cost", std::chrono::microseconds(850))});
    state.SetItemsProcessed(state.iterations());
    // The timed loop also ends only when every thread has reached it, so thread 0 shuts the log
    // down and removes its directory after the others stop writing.
    if (state.thread_index() == 0) {
        logger::Shutdown();
        std::filesystem::remove_all(std::filesystem::temp_directory_path() / "qv-bench-log");
    }
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
