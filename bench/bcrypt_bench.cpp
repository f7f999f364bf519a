// Password verifications per second: the chosen cost beside the next two, on
// one thread and on as many threads as the machine has cores (a login burst).
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "pkg/security/password.h"

namespace {

void BM_VerifyPassword(benchmark::State& state) {
    const int cost = static_cast<int>(state.range(0));
    std::string stored;
    if (std::string err = security::EncryptPasswordWithCost("Correct horse 9!", cost, stored); !err.empty()) {
        state.SkipWithError(err.c_str());
        return;
    }
    for (auto _ : state) {
        bool ok = security::VerifyPasswordWith("", stored, "Correct horse 9!");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("cost " + std::to_string(cost) + (cost == security::kBcryptCost ? " (chosen)" : ""));
}

BENCHMARK(BM_VerifyPassword)->Arg(security::kBcryptCost)->Arg(11)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyPassword)
    ->Arg(security::kBcryptCost)
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
