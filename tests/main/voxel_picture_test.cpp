// The voxel view in a real window (Xvfb in scripts/test; skipped without a display): drawing the
// tops and the walls the camera can see from the picture keyed by its levels shows what GL
// draws from the meshes built afresh and sent whole. The faces' edges may fall a pixel apart
// (GL snaps a quad's corners to its sub-pixel grid, but not the texel a pixel centre lands in):
// a few pixels on them may differ, with a colour from close by, and none may let the
// background show through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "lib/machine.hpp"
#include "main/views.hpp"
#include "mesh/surface.hpp"
#include "shell/window.hpp"

namespace {

// A colour the demo's picture never shows, so that the backdrop showing through is seen.
constexpr shell::Color kBackdrop = shell::Color::rgb(255, 0, 255);

TEST(VoxelPicture, KeyedFacesShowTheWholeMeshes) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  shell::Config config;
  config.vsync = false;
  auto window = shell::Window::open(config);
  ASSERT_TRUE(window.has_value()) << window.error();
  shell::Window& w = **window;
  auto machine = lib::Machine::load_demo();
  ASSERT_TRUE(machine.has_value()) << machine.error();
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(machine->step(i < 40 ? 0x80 : 0).has_value());

  const shell::Rect game{20, 80, 770, 608};
  std::vector<std::uint8_t> depth = machine->depth();
  std::vector<mesh::Mesh> whole = mesh::surface(
      machine->pixels(), std::span<const std::uint8_t, nes::kFramePixels>(depth.data(), nes::kFramePixels));
  mesh::Mesh scratch;
  for (mesh::Mesh& m : whole) app::sort_faces(m, depth, scratch);  // wound for culling, every side
  app::GameView view;
  ASSERT_TRUE(view.create(w).has_value()) << "its textures, as the player makes them";
  const app::Orbit cameras[] = {{0.34f, 0.24f, 1.0f}, {-0.8f, 0.5f, 1.4f}, {0.6f, -0.7f, 0.8f}, {-1.16f, -1.0f, 1.8f}};
  for (const app::Orbit& orbit : cameras) {
    SCOPED_TRACE(testing::Message() << "yaw " << orbit.yaw << " pitch " << orbit.pitch);
    view.orbit() = orbit;
    ASSERT_TRUE(w.begin_frame());
    w.clear(kBackdrop);
    view.draw_voxel(w, *machine, game);
    const std::vector<std::uint8_t> chosen = w.read_pixels(20, 80, 770, 608);
    w.end_frame();

    ASSERT_TRUE(w.begin_frame());
    w.clear(kBackdrop);
    shell::Camera camera = app::orbit_camera(orbit, game, w.input().height);
    camera.cull_back = true;
    w.begin_3d(camera);
    for (mesh::Mesh& m : whole) ASSERT_TRUE(w.mesh(m.vertices, m.indices).has_value());
    w.end_3d();
    const std::vector<std::uint8_t> every = w.read_pixels(20, 80, 770, 608);
    w.end_frame();

    ASSERT_EQ(chosen.size(), every.size());
    constexpr int kW = 770, kH = 608;
    const auto same = [&](std::size_t a, std::size_t b) {
      return chosen[a] == every[b] && chosen[a + 1] == every[b + 1] && chosen[a + 2] == every[b + 2];
    };
    std::size_t differ = 0, stray = 0, cracks = 0, relief = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
        const auto backdrop = [&](const std::vector<std::uint8_t>& p) {
          return p[i] == 255 && p[i + 1] == 0 && p[i + 2] == 255;
        };
        relief += !backdrop(every);
        if (same(i, i)) continue;
        ++differ;
        // A crack: the backdrop showing through where the whole drawing has relief all round.
        if (backdrop(chosen)) {
          bool inside = true;
          for (int dy = -1; dy <= 1 && inside; ++dy)
            for (int dx = -1; dx <= 1 && inside; ++dx) {
              const int nx = std::clamp(x + dx, 0, kW - 1), ny = std::clamp(y + dy, 0, kH - 1);
              const std::size_t j = (static_cast<std::size_t>(ny) * kW + static_cast<std::size_t>(nx)) * 4;
              inside = !(every[j] == 255 && every[j + 1] == 0 && every[j + 2] == 255);
            }
          cracks += inside;
        }
        bool beside = false;
        for (int dy = -2; dy <= 2 && !beside; ++dy)
          for (int dx = -2; dx <= 2 && !beside; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= kW || ny >= kH) continue;
            beside = same(i, (static_cast<std::size_t>(ny) * kW + static_cast<std::size_t>(nx)) * 4);
          }
        stray += !beside;
      }
    }
    EXPECT_EQ(cracks, 0u) << "the relief shows through nowhere";
    EXPECT_LE(differ, every.size() / 4 / 250) << "at most one pixel in 250, on the faces' edges";
    EXPECT_LE(stray, every.size() / 4 / 10000) << "a colour seen within two pixels in the whole drawing";
    EXPECT_GT(relief, every.size() / 4 / 8) << "the relief covers a good part of the area";
  }
}

}  // namespace
