// Benchmarks of number-format rendering alone: a few thousand values of the kinds a
// workbook column holds (money, dates, date-times, ratios, whole numbers) rendered
// through the format codes such columns use, appended to one reused buffer the way
// the CSV builder does.
//
//   build/bench/numfmt_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sheets/numfmt/numfmt.h"

namespace {

// The number of values per kind; each benchmark iteration renders all of them.
constexpr std::size_t kValues = 4096;

// A small deterministic generator (xorshift), the same values on every run.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  // Three shift-xor steps; a nonzero state never becomes zero, so the sequence does not stall.
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Reduces by modulo into [0, n); n must be nonzero.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // The top 53 bits divided by 2^53 give an exactly representable double in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

enum class Values { Whole, Money, SignedMoney, Dates, Stamps, Ratios, Large, Mixed };

// A fresh Rng on each call restarts the sequence, so every kind and every benchmark gets the same
// draws.
std::vector<double> values(Values kind) {
  Rng rng;
  std::vector<double> v(kValues);
  for (double& x : v) {
    switch (kind) {
      case Values::Whole: x = static_cast<double>(rng.below(1000000)); break;
      case Values::Money: x = static_cast<double>(rng.below(10000000)) / 100.0; break;
      // Spans -5000.00 to 14999.99, so about a quarter of the values are negative.
      case Values::SignedMoney: x = (static_cast<double>(rng.below(2000000)) - 500000) / 100.0; break;
      case Values::Dates: x = static_cast<double>(36526 + rng.below(9000)); break;
      // A whole-day part plus a minute fraction; for example, below(1440) = 720 adds 0.5.
      case Values::Stamps: x = 40000 + static_cast<double>(rng.below(5000)) + static_cast<double>(rng.below(1440)) / 1440.0; break;
      case Values::Ratios: x = static_cast<double>(rng.below(1000)) / 1000.0; break;
      // A multiple of 1e7 up to 9.9e8, plus a fraction under 0.001.
      case Values::Large: x = rng.unit() * 1e-3 + static_cast<double>(rng.below(100)) * 1e7; break;
      // Spans -300000 to 700000, so about 30% of the values are negative.
      case Values::Mixed: x = (rng.unit() - 0.3) * 1e6; break;
    }
  }
  return v;
}

void Render(benchmark::State& state, const char* code, Values kind) {
  // Parses the code once, outside the timed loop, so only render is measured.
  const auto format = sheets::numfmt::Format::parse(code);
  const std::vector<double> v = values(kind);
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (double x : v) {
      // Clearing keeps the string's capacity, so the buffer grows only until the longest output
      // has been seen.
      out.clear();
      format->render(x, false, out);
      // bytes sums over all iterations; the kAvgIterations counter below divides by the iteration
      // count, which gives the output length per value.
      bytes += out.size();
    }
    // Keeps the rendered text observable so the loop is not optimized away.
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
  state.counters["bytes_per_value"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(v.size()), benchmark::Counter::kAvgIterations);
}

// Calls format_general with no parsed format, to compare with Render's general_whole case.
void General(benchmark::State& state, Values kind) {
  const std::vector<double> v = values(kind);
  std::string out;
  for (auto _ : state) {
    for (double x : v) {
      out.clear();
      sheets::numfmt::format_general(x, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

}  // namespace

BENCHMARK_CAPTURE(General, whole, Values::Whole);
BENCHMARK_CAPTURE(General, money, Values::Money);
BENCHMARK_CAPTURE(General, mixed, Values::Mixed);
// Each capture names a benchmark and passes a format code and a value kind to Render.
BENCHMARK_CAPTURE(Render, general_whole, "General", Values::Whole);
BENCHMARK_CAPTURE(Render, fixed2, "0.00", Values::Money);
BENCHMARK_CAPTURE(Render, grouped2, "#,##0.00", Values::Money);
// Has two sections, so SignedMoney exercises both the positive branch and the red negative branch.
BENCHMARK_CAPTURE(Render, euro, "[$€-407] #,##0.00;[Red]-[$€-407] #,##0.00", Values::SignedMoney);
BENCHMARK_CAPTURE(Render, percent0, "0%", Values::Ratios);
BENCHMARK_CAPTURE(Render, percent1, "0.0%", Values::Ratios);
BENCHMARK_CAPTURE(Render, scientific, "0.00E+00", Values::Large);
BENCHMARK_CAPTURE(Render, short_date, "m/d/yyyy", Values::Dates);
BENCHMARK_CAPTURE(Render, stamp, "yyyy-mm-dd h:mm", Values::Stamps);
BENCHMARK_CAPTURE(Render, stamp2, "yyyy-mm-dd hh:mm", Values::Stamps);
BENCHMARK_CAPTURE(Render, time_ampm, "h:mm:ss AM/PM", Values::Stamps);
BENCHMARK_CAPTURE(Render, fraction, "# ?/?", Values::Money);

// Supplies main, which parses Google Benchmark options and runs every registration above.
BENCHMARK_MAIN();
