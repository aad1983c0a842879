// Machine and voxel costs on the demo cartridge: one emulated frame, and the depth map
// plus voxel meshes of a busy frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "lib/machine.hpp"
#include "mesh/surface.hpp"

namespace {

constexpr std::uint64_t kRight = 256;

void BM_DepthMesh(benchmark::State& state) {
  auto loaded = lib::Machine::load_demo();
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  lib::Machine& m = *loaded;
  for (int i = 0; i < 30; ++i) (void)m.step(0);
  for (int i = 0; i < 12; ++i) (void)m.step(kRight);
  std::vector<mesh::Mesh> meshes;
  std::size_t quads = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> depth = m.depth();
    mesh::surface_into(m.pixels(),
                       std::span<const std::uint8_t, nes::kFramePixels>(depth.data(), depth.size()), meshes);
    quads = mesh::quads(meshes);
    benchmark::DoNotOptimize(meshes.data());
  }
  state.counters["quads"] = static_cast<double>(quads);
  state.counters["meshes"] = static_cast<double>(meshes.size());
}
BENCHMARK(BM_DepthMesh)->Unit(benchmark::kMicrosecond);

void BM_MachineStep(benchmark::State& state) {
  auto loaded = lib::Machine::load_demo();
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  lib::Machine& m = *loaded;
  std::uint64_t n = 0;
  for (auto _ : state) {
    // Walk right and back so the scene keeps changing.
    const std::uint64_t held = (n++ / 60) % 2 == 0 ? kRight : 1;
    if (auto s = m.step(held); !s) {
      state.SkipWithError(s.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MachineStep)->Unit(benchmark::kMicrosecond);

}  // namespace
