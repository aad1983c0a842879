// Scene-understanding costs on the demo cartridge: the per-frame observer and meaning work,
// and one full controller probe (seven console copies, 49 frames).
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "lib/machine.hpp"
#include "meaning/experiment.hpp"
#include "meaning/meaning.hpp"
#include "nes/console.hpp"
#include "observe/observer.hpp"
#include "observe/probe.hpp"

namespace {

constexpr std::uint64_t kRight = 0x0000000000000100ull;  // controller byte 1
constexpr std::uint64_t kLeft = 0x0000000000000001ull;
constexpr std::uint64_t kA = 0x0000000100000000ull;

// A demo machine played for a while with scripted input, so gems, enemies and the player
// are all on screen.
base::Result<lib::Machine> busy_demo(int frames) {
  auto loaded = lib::Machine::load_demo();
  if (!loaded) return loaded;
  for (int i = 0; i < frames; ++i) {
    const std::uint64_t held = (i / 90) % 2 == 0 ? kRight : kLeft;
    if (auto s = loaded->step(held | (i % 24 == 0 ? kA : 0)); !s) return std::unexpected(s.error());
  }
  return loaded;
}

void frame_bench(benchmark::State& state, bool pool_started) {
  auto loaded = busy_demo(150);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  // Record consecutive frames, then replay them so each update sees real frame-to-frame change.
  std::vector<nes::Console> frames;
  for (int i = 0; i < 100; ++i) {
    (void)loaded->step((i / 50) % 2 == 0 ? kRight : kLeft);
    frames.push_back(loaded->console());
  }
  // The probe's kept threads sleep between probes; with them started the frame path must cost
  // the same.
  if (pool_started) (void)observe::probe(loaded->console(), observe::ProbeRun::Parallel);
  observe::Observer observer = loaded->observer();
  meaning::Meaning meaning = loaded->meaning();
  const std::uint64_t base = loaded->frame() + 1;
  std::size_t i = 0;
  std::size_t entities = 0;
  for (auto _ : state) {
    const nes::Console& c = frames[i];
    const std::uint64_t frame = base + i;
    // Keep the automatic probe away: this measures the frame path only.
    observer.last_probe = base - 1;
    benchmark::DoNotOptimize(observer.update(c, frame, false));
    meaning.update(frame, c.view().ram, observer, false);
    entities += observer.entities.size();
    i = (i + 1) % frames.size();
  }
  state.counters["entities"] =
      benchmark::Counter(static_cast<double>(entities), benchmark::Counter::kAvgIterations);
  state.counters["probes"] = static_cast<double>(observer.probes - loaded->observer().probes);
}
void BM_ObserverMeaning(benchmark::State& state) {
  frame_bench(state, false);
}
BENCHMARK(BM_ObserverMeaning)->Unit(benchmark::kMicrosecond);

void BM_ObserverMeaningPoolStarted(benchmark::State& state) {
  frame_bench(state, true);
}
BENCHMARK(BM_ObserverMeaningPoolStarted)->Unit(benchmark::kMicrosecond);

void probe_bench(benchmark::State& state, observe::ProbeRun run) {
  auto loaded = busy_demo(200);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  const nes::Console& console = loaded->console();
  for (auto _ : state) {
    auto responses = observe::probe(console, run);
    if (!responses) {
      state.SkipWithError(responses.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(responses->data());
  }
}

void BM_ObserverProbe(benchmark::State& state) {
  probe_bench(state, observe::ProbeRun::Parallel);
}
BENCHMARK(BM_ObserverProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same probe on the calling thread alone, for comparison.
void BM_ObserverProbeSequential(benchmark::State& state) {
  probe_bench(state, observe::ProbeRun::Sequential);
}
BENCHMARK(BM_ObserverProbeSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lab's hand-off alone: the live console copied into a trial that asks nothing, handed to the
// lab's worker and polled for until it comes back, as the frame thread does.
void BM_LabHandOff(benchmark::State& state) {
  auto loaded = busy_demo(150);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  meaning::Lab lab(meaning::LabRun::Worker, &loaded->console());
  for (auto _ : state) {
    if (!lab.start(loaded->console())) {
      state.SkipWithError("the lab gave no trial");
      break;
    }
    lab.submit();
    while (!lab.take()) std::this_thread::yield();
  }
}
BENCHMARK(BM_LabHandOff)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
