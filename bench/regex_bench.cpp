// Benchmarks of the regular-expression facade on file paths: the matcher's own
// mask pattern, and a runaway pattern ("(a+)+$") that backtracks without end on a
// path holding a long run of "a". A search that the engine gives up on counts as
// done: its time is the time the facade takes to fail it.
//
//   build/bench/regex_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <string>

#include "batch/VBScriptRegex.h"

namespace {

// A path with a run of `run` letters "a" in one of its folder names.
std::string LongPath(int run) {
  return "/srv/exchange/2026/" + std::string(static_cast<std::size_t>(run), 'a') + "/quarterly report.xlsx";
}

void Search(benchmark::State& state, const char* pattern) {
  const std::string path = LongPath(static_cast<int>(state.range(0)));
  std::int64_t failed = 0;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(Regex::IsMatch(pattern, TRegexOptions::IgnoreCase, path));
    } catch (const ERegexException&) {
      ++failed;
    }
  }
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgIterations);
  state.counters["path_bytes"] = static_cast<double>(path.size());
}

void BM_Runaway(benchmark::State& state) { Search(state, "(a+)+$"); }

// The same expression compiled once and used for every path, as the matcher does.
void BM_RunawayCompiled(benchmark::State& state) {
  const std::string path = LongPath(static_cast<int>(state.range(0)));
  auto compiled = Regex::Compile("(a+)+$", TRegexOptions::IgnoreCase);
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(compiled->IsMatch(path));
    } catch (const ERegexException&) {
    }
  }
}
void BM_Mask(benchmark::State& state) { Search(state, ".*\\.xls.?$"); }

BENCHMARK(BM_Runaway)->Arg(24)->Arg(64)->Arg(256)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunawayCompiled)->Arg(64)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mask)->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
