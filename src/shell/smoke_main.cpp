// shell-smoke: opens the player's window and draws rectangles, text, a texture and a spinning
// mesh until the window closes (or for N frames with a number argument). Not installed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/window.hpp"

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : -1;
  std::vector<std::uint8_t> pixels(64 * 60 * 4);
  std::vector<shell::Vertex> cube;
  std::vector<std::uint16_t> indices;
  // A box: six faces, each its own colour.
  const float s = 60;
  const float corners[8][3] = {{-s, -s, -s}, {s, -s, -s}, {s, s, -s}, {-s, s, -s},
                               {-s, -s, s},  {s, -s, s},  {s, s, s},  {-s, s, s}};
  const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                           {2, 3, 7, 6}, {0, 3, 7, 4}, {1, 2, 6, 5}};
  const std::uint8_t colours[6][3] = {{255, 80, 80},  {80, 255, 80},  {80, 80, 255},
                                      {255, 255, 80}, {80, 255, 255}, {255, 80, 255}};
  for (int f = 0; f < 6; ++f) {
    const auto base = static_cast<std::uint16_t>(cube.size());
    for (int c : faces[f])
      cube.push_back({corners[c][0],
                      corners[c][1],
                      corners[c][2],
                      0,
                      0,
                      {colours[f][0], colours[f][1], colours[f][2], 255},
                      {0, 0, 0, 0}});
    for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<std::uint16_t>(base + k));
  }
  shell::TextureId picture = 0;
  float angle = 0;
  int frame = 0;
  const auto status = shell::run({}, [&](shell::Shell& sh) -> bool {
    const shell::Input& in = sh.input();
    if (picture == 0) {
      auto id = sh.create_texture(64, 60);
      if (!id) {
        std::fprintf(stderr, "%s\n", id.error().c_str());
        return false;
      }
      picture = *id;
    }
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 64; ++x) {
        std::uint8_t* p = &pixels[static_cast<std::size_t>(y * 64 + x) * 4];
        p[0] = static_cast<std::uint8_t>(x * 4 + frame);
        p[1] = static_cast<std::uint8_t>(y * 4);
        p[2] = 128;
        p[3] = 255;
      }
    (void)sh.update_texture(picture, pixels);
    sh.clear(shell::Color::rgb(12, 16, 29));
    sh.rect({24, 25, 5, 23}, shell::Color::rgb(99, 239, 195));
    sh.rect({32, 25, 5, 23}, shell::Color::rgb(188, 165, 255));
    sh.rect({40, 25, 5, 23}, {1.0f, 0.63f, 0.0f, 1});
    sh.text("TANDRY", 58, 46, 32, shell::kWhite);
    const std::string info = std::to_string(in.width) + " x " + std::to_string(in.height) + "   mouse " +
                             std::to_string(static_cast<int>(in.mouse_x)) + ", " +
                             std::to_string(static_cast<int>(in.mouse_y)) + "   typed " + in.typed;
    sh.text(info, 24, 100, 17, shell::Color::rgb(167, 183, 209));
    sh.texture(picture, {24, 130, 256, 240});
    if (!in.left_held) angle += in.frame_seconds;
    const float gx = 320, gy = 130, gw = static_cast<float>(in.width) - 340,
                gh = static_cast<float>(in.height) - 160;
    sh.rect({gx, gy, gw, gh}, shell::Color::rgb(6, 10, 20));
    shell::Camera cam;
    cam.position = {480 * std::sin(angle) * std::cos(0.4f), 480 * std::sin(0.4f),
                    480 * std::cos(angle) * std::cos(0.4f)};
    cam.extent = 292;
    cam.aspect = gw / gh;
    cam.near_plane = 0.01f;
    cam.far_plane = 1200;
    cam.viewport = {static_cast<int>(gx), static_cast<int>(static_cast<float>(in.height) - gy - gh),
                    static_cast<int>(gw), static_cast<int>(gh)};
    sh.begin_3d(cam);
    (void)sh.mesh(cube, indices);
    sh.end_3d();
    sh.rect({gx + 10, gy + 10, 200, 60}, {0.03f, 0.05f, 0.10f, 1}, 0.94f);
    sh.text("Escape quits", gx + 22, gy + 45, 17, shell::Color::rgb(99, 239, 195));
    ++frame;
    return !in.was_pressed(shell::Key::Escape) && (frames < 0 || frame < frames);
  });
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
