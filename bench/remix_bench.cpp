// Remix costs on the demo cartridge: the painted picture with a motif on the player, and the
// inspection report written as compact JSON.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "lib/machine.hpp"
#include "remix/patch.hpp"

namespace {

constexpr std::uint64_t kUp = 1ull << 16;

// The demo a few frames after the probe found the player, with `patch_text` applied.
bool prepare(benchmark::State& state, lib::Machine& m, const char* patch_text) {
  for (int i = 0; i < 40; ++i) (void)m.step(i % 2 ? kUp : 0);
  if (m.observer().player() == nullptr) {
    state.SkipWithError("the probe found no player");
    return false;
  }
  auto patch = remix::read_patch(patch_text);
  if (!patch) {
    state.SkipWithError(patch.error().c_str());
    return false;
  }
  if (auto applied = m.apply(*patch); !applied) {
    state.SkipWithError(applied.error().c_str());
    return false;
  }
  return true;
}

void BM_PaintSprites(benchmark::State& state) {
  auto loaded = lib::Machine::load_demo();
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  lib::Machine& m = *loaded;
  if (!prepare(state, m, R"({"art":2})")) return;
  for (auto _ : state) {
    const auto picture = m.pixels();
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PaintSprites)->Unit(benchmark::kMicrosecond);

void BM_Inspect(benchmark::State& state) {
  auto loaded = lib::Machine::load_demo();
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  lib::Machine& m = *loaded;
  if (!prepare(state, m, R"({"goal":"collect","reverse_frames":60})")) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = m.inspect().dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Inspect)->Unit(benchmark::kMicrosecond);

}  // namespace
