// Reading a 20-term list filter as the web client writes it, against a field
// table the size of the bill lists', and rendering it for the count and data
// queries. Run: cmake --build build --target filter_bench && build/filter_bench
#include <benchmark/benchmark.h>

#include <string>

#include "dao/pg/core/filter.h"

namespace {

using pg::FieldKind;

constexpr pg::Field kFields[] = {
    {"h.billdate", FieldKind::String},   {"h.billnumber", FieldKind::String}, {"h.status", FieldKind::Int},
    {"h.dept_id", FieldKind::Object},    {"h.si_id", FieldKind::Object},      {"h.eit_id", FieldKind::Object},
    {"h.description", FieldKind::String}, {"h.createuserid", FieldKind::Object}, {"h.confirmuserid", FieldKind::Object},
    {"b.ep_id", FieldKind::Object},      {"b.status", FieldKind::Int},         {"b.starttime", FieldKind::String},
    {"b.endtime", FieldKind::String},    {"b.description", FieldKind::String}, {"b.qty", FieldKind::Number},
};

// Twenty terms mixing every kind, the contain tests and null tests with the
// client's stray operand.
std::string TwentyTerms() {
    const char* terms[] = {
        "h.billdate >= '20240506' ",      "h.billdate <= '20240512' ",    "h.status = 1 ",
        "h.dept_id = 10342 ",             "h.billnumber ilike '%WO2024%' ", "b.ep_id != 77 ",
        "h.si_id is not null 0 ",         "b.status < 3 ",                 "b.starttime >= '202405060800' ",
        "b.endtime <= '202405122359' ",   "h.description not ilike '%test run%' ", "b.qty > 12.75 ",
        "h.eit_id = 5 ",                  "h.createuserid = 10001 ",       "h.confirmuserid is null 0 ",
        "b.description ilike '%leak%' ",  "h.status != 3 ",                "b.qty <= 1000 ",
        "h.dept_id >= 1 ",                "h.billnumber is not null '' ",
    };
    std::string out;
    for (size_t i = 0; i < std::size(terms); ++i) {
        if (i > 0) out += i % 5 == 0 ? "or " : "and ";
        out += terms[i];
    }
    return out;
}

void BM_ReadCondition(benchmark::State& state) {
    const std::string text = TwentyTerms();
    pg::Condition c;
    if (std::string err = pg::ReadCondition(text, kFields, c); !err.empty() || c.TermCount() != 20) {
        state.SkipWithError(("filter refused: " + err).c_str());
        return;
    }
    for (auto _ : state) {
        std::string err = pg::ReadCondition(text, kFields, c);
        benchmark::DoNotOptimize(err);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("20 terms, " + std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_ReadCondition);

// Reading plus the two joins a list runs (count and data).
void BM_ReadAndJoin(benchmark::State& state) {
    const std::string text = TwentyTerms();
    const std::string count = "select count(h.id) from workorder_h as h where (h.dr = 0)";
    const std::string data = "select h.id, h.billnumber from workorder_h as h where (h.dr = 0)";
    pg::Condition c;
    for (auto _ : state) {
        std::string err = pg::ReadCondition(text, kFields, c);
        std::string a = pg::JoinCondition(count, c, 0);
        std::string b = pg::JoinCondition(data, c, 0);
        benchmark::DoNotOptimize(err);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadAndJoin);

}  // namespace

BENCHMARK_MAIN();
