#pragma once
// What several benchmark programs share: a fresh HOME and the percentile counters of a run's
// samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "temp_home.hpp"

namespace bench_support {

// HOME pointed at a fresh folder while a benchmark runs.
using BenchHome = testing_support::TempHome;

// The median, 99th percentile and worst of `ms` as the run's counters (sorts `ms`).
inline void report_percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
}

}  // namespace bench_support
