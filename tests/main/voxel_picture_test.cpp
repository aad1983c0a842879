// The voxel view in a real window (Xvfb in scripts/test; skipped without a display): drawing the
// shell's kept copy of the meshes, and only the sides the camera can see, changes no pixel of
// what GL draws from the meshes built afresh and sent whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "lib/machine.hpp"
#include "main/views.hpp"
#include "mesh/surface.hpp"
#include "shell/window.hpp"

namespace {

TEST(VoxelPicture, SkippedSidesChangeNoPixel) {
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
  const app::Orbit cameras[] = {{0.34f, 0.24f, 1.0f}, {-0.8f, 0.5f, 1.4f}, {0.6f, -0.7f, 0.8f}, {-1.16f, -1.0f, 1.8f}};
  for (const app::Orbit& orbit : cameras) {
    SCOPED_TRACE(testing::Message() << "yaw " << orbit.yaw << " pitch " << orbit.pitch);
    view.orbit() = orbit;
    ASSERT_TRUE(w.begin_frame());
    w.clear(shell::kWhite);
    view.draw_voxel(w, *machine, game);
    const std::vector<std::uint8_t> chosen = w.read_pixels(20, 80, 770, 608);
    w.end_frame();

    ASSERT_TRUE(w.begin_frame());
    w.clear(shell::kWhite);
    shell::Camera camera = app::orbit_camera(orbit, game, w.input().height);
    camera.cull_back = true;
    w.begin_3d(camera);
    for (mesh::Mesh& m : whole) ASSERT_TRUE(w.mesh(m.vertices, m.indices).has_value());
    w.end_3d();
    const std::vector<std::uint8_t> every = w.read_pixels(20, 80, 770, 608);
    w.end_frame();

    ASSERT_EQ(chosen.size(), every.size());
    std::size_t differ = 0, relief = 0;
    for (std::size_t i = 0; i < every.size(); i += 4) {
      differ += chosen[i] != every[i] || chosen[i + 1] != every[i + 1] || chosen[i + 2] != every[i + 2];
      relief += every[i] != 255 || every[i + 1] != 255 || every[i + 2] != 255;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(relief, every.size() / 4 / 8) << "the relief covers a good part of the area";
  }
}

}  // namespace
