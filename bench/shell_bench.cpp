// Shell costs: measuring text, and whole player-like frames in a real window (2D and voxel),
// with the frame time's median and 99th percentile. The window benchmarks need a display.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "shell/font.hpp"
#include "shell/window.hpp"

namespace {

using bench_support::open_window;
using bench_support::report_percentiles;

void BM_ShellTextWidth(benchmark::State& state) {
  auto font = shell::Font::builtin();
  if (!font) {
    state.SkipWithError(font.error().c_str());
    return;
  }
  const std::string text = "Scan the scene, remix the rules or redraw a sprite.";
  float width = 0;
  for (auto _ : state) {
    width = font->width(text, 17);
    benchmark::DoNotOptimize(width);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ShellTextWidth);

// Voxel batches shaped like the surface builder's: 800 quads each (3200 vertices, 4800
// indices), the batches together tiling the 256 x 240 picture once, as top faces do.
struct Batch {
  std::vector<shell::Vertex> vertices;
  std::vector<std::uint16_t> indices;
};

std::vector<Batch> make_batches(int count) {
  std::vector<Batch> out(static_cast<std::size_t>(count));
  const int quads = count * 800;
  const float rows_per_quad = 240.0f / (static_cast<float>(quads) / 256.0f);
  for (int m = 0; m < count; ++m) {
    Batch& b = out[static_cast<std::size_t>(m)];
    for (int q = 0; q < 800; ++q) {
      const int g = m * 800 + q;
      const float x = static_cast<float>(g % 256) - 128;
      const float y0 = 120 - static_cast<float>(g / 256) * rows_per_quad, y1 = y0 - rows_per_quad;
      const float z = static_cast<float>(1 + g % 7) * 1.55f;
      const auto c = static_cast<std::uint8_t>(g % 256);
      const auto v = static_cast<std::uint16_t>(b.vertices.size());
      b.vertices.push_back({x, y0, z, 0, 0, {c, 200, 120, 255}, {}});
      b.vertices.push_back({x + 1, y0, z, 0, 0, {c, 200, 120, 255}, {}});
      b.vertices.push_back({x + 1, y1, z, 0, 0, {c, 200, 120, 255}, {}});
      b.vertices.push_back({x, y1, z, 0, 0, {c, 200, 120, 255}, {}});
      for (int k : {0, 1, 2, 0, 2, 3}) b.indices.push_back(static_cast<std::uint16_t>(v + k));
    }
  }
  return out;
}

struct Scene {
  std::vector<Batch> batches;
  std::vector<std::uint8_t> picture = std::vector<std::uint8_t>(256 * 240 * 4, 90);
  shell::TextureId texture = 0;
};

void draw_2d(shell::Shell& sh, Scene& s, int frame) {
  const shell::Color mint = shell::Color::rgb(99, 239, 195), button = shell::Color::rgb(43, 55, 81);
  sh.clear(shell::Color::rgb(12, 16, 29));
  sh.rect({24, 25, 5, 23}, mint);
  sh.text("TANDRY", 58, 46, 32, shell::kWhite);
  sh.text("NES  /  BRAMBIX", 175, 45, 22, mint);
  for (int b = 0; b < 14; ++b) {
    const float y = 157 + static_cast<float>(b) * 40;
    sh.rect({820, y + 3, 246, 32}, shell::Color::rgb(12, 16, 29));
    sh.rect({820, y, 246, 32}, button);
    const std::string label = "Button " + std::to_string(b);
    sh.text(label, 820 + (246 - sh.text_width(label, 19)) / 2, y + 22, 19, shell::kWhite);
  }
  sh.rect({20, 80, 744, 608}, shell::Color::rgb(6, 10, 20));
  s.picture[static_cast<std::size_t>(frame % 1000)] ^= 0xFF;
  (void)sh.update_texture(s.texture, s.picture);
  sh.texture(s.texture, {20 + (744 - 256 * 2.53f) / 2, 80, 256 * 2.53f, 240 * 2.53f});
  sh.text("Ready  /  Arrow keys to move", 24, 728, 18, mint);
}

void draw_voxel(shell::Shell& sh, Scene& s) {
  shell::Camera cam;
  cam.position = {480 * std::sin(0.34f) * std::cos(0.24f), 480 * std::sin(0.24f),
                  480 * std::cos(0.34f) * std::cos(0.24f)};
  cam.target = {0, 0, 6};
  cam.extent = 292;
  cam.aspect = 744.0f / 608;
  cam.near_plane = 0.01f;
  cam.far_plane = 1200;
  cam.viewport = {20, 72, 744, 608};
  sh.begin_3d(cam);
  for (const Batch& b : s.batches) (void)sh.mesh(b.vertices, b.indices);
  sh.end_3d();
}

// Frames of a real window; state.range(0) voxel meshes per frame (0: the 2D view).
void BM_ShellWindowFrame(benchmark::State& state) {
  auto opened = open_window(state, false, "no DISPLAY");
  if (!opened) return;
  shell::Window& window = *opened;
  Scene scene;
  scene.batches = make_batches(static_cast<int>(state.range(0)));
  scene.texture = *window.create_texture(256, 240);
  std::vector<double> ms;
  int frame = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    window.begin_frame();
    draw_2d(window, scene, frame);
    if (!scene.batches.empty()) draw_voxel(window, scene);
    window.text("I  12 groups   P3   L  Local", 820, 605, 16, shell::Color::rgb(99, 239, 195));
    window.end_frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ++frame;
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_ShellWindowFrame)->Arg(0)->Arg(15)->Arg(40)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The tile browser's worst case: 256 tiles of 8 x 8 one-colour rectangles, 16384 in a frame.
void BM_ShellWindowTileGrid(benchmark::State& state) {
  auto opened = open_window(state, false, "no DISPLAY");
  if (!opened) return;
  shell::Window& window = *opened;
  const shell::Color colours[4] = {shell::Color::rgb(12, 16, 29), shell::Color::rgb(99, 239, 195),
                                   shell::Color::rgb(188, 165, 255), shell::kWhite};
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    window.begin_frame();
    window.clear(shell::Color::rgb(12, 16, 29));
    const float c = 3.7f;
    for (int tile = 0; tile < 256; ++tile) {
      const float cx = 20 + 10 * c * static_cast<float>(tile % 16),
                  cy = 123 + 10 * c * static_cast<float>(tile / 16);
      for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
          window.rect({cx + c * static_cast<float>(k + 1), cy + c * static_cast<float>(r + 1), c, c},
                      colours[(tile + r * 3 + k) & 3]);
    }
    window.end_frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_ShellWindowTileGrid)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
