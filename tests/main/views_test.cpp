// The voxel view's triangle copies: every outward face of the relief comes out counter-clockwise,
// which is what lets the 3D pass drop faces seen from behind without losing a visible one.
#include "main/views.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lib/machine.hpp"
#include "mesh/surface.hpp"

namespace {

constexpr int kW = 256, kH = 240;

struct Faces {
  std::size_t triangles = 0, wrong = 0, degenerate = 0;
};

// Whether a world point lies inside the relief's solid: the column of its pixel, from 0 up to
// the pixel's height.
bool inside(std::span<const std::uint8_t> depth, double x, double y, double z) {
  const int px = static_cast<int>(std::floor(x + kW / 2)), py = static_cast<int>(std::floor(kH / 2 - y));
  if (px < 0 || px >= kW || py < 0 || py >= kH) return false;
  return z > 0 && z < mesh::kLevelHeight * depth[static_cast<std::size_t>(py) * kW + px];
}

// Each triangle's counter-clockwise normal must lead out of the solid: a step along it from the
// triangle's centre is outside, a step against it inside.
Faces check(std::span<const std::uint8_t, nes::kRgbaBytes> picture, std::span<const std::uint8_t> depth) {
  const auto meshes = mesh::surface(
      picture, std::span<const std::uint8_t, nes::kFramePixels>(depth.data(), nes::kFramePixels));
  Faces f;
  std::vector<std::uint16_t> wound;
  for (const mesh::Mesh& m : meshes) {
    wound = m.indices;
    app::outward_ccw(m.vertices, wound, depth);
    for (std::size_t t = 0; t + 2 < wound.size(); t += 3) {
      const mesh::Vertex &a = m.vertices[wound[t]], &b = m.vertices[wound[t + 1]],
                         &c = m.vertices[wound[t + 2]];
      const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
      const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
      double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
      const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
      ++f.triangles;
      if (len == 0) {
        ++f.degenerate;
        continue;
      }
      nx *= 0.25 / len, ny *= 0.25 / len, nz *= 0.25 / len;
      const double cx = (a.x + b.x + c.x) / 3.0, cy = (a.y + b.y + c.y) / 3.0, cz = (a.z + b.z + c.z) / 3.0;
      if (inside(depth, cx + nx, cy + ny, cz + nz) || !inside(depth, cx - nx, cy - ny, cz - nz)) ++f.wrong;
    }
  }
  return f;
}

std::vector<std::uint8_t> flat_picture(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> p(nes::kRgbaBytes);
  for (std::size_t i = 0; i < p.size(); i += 4) p[i] = r, p[i + 1] = g, p[i + 2] = b, p[i + 3] = 255;
  return p;
}

struct ReliefCase {
  const char* name;
  void (*shape)(std::vector<std::uint8_t>& depth);
};

TEST(VoxelWinding, EveryOutwardFaceIsCounterClockwise) {
  const ReliefCase cases[] = {
      {"flat backdrop: only border walls", [](std::vector<std::uint8_t>&) {}},
      {"one raised pixel: four walls", [](std::vector<std::uint8_t>& d) { d[100 * kW + 50] = 15; }},
      {"raised corner pixels: walls on the picture edge",
       [](std::vector<std::uint8_t>& d) {
         d[0] = 15;
         d[kW - 1] = 14;
         d[(kH - 1) * kW] = 13;
         d[kH * kW - 1] = 7;
       }},
      {"a pit: the neighbours own the walls",
       [](std::vector<std::uint8_t>& d) {
         for (int y = 0; y < kH; ++y)
           for (int x = 0; x < kW; ++x) d[y * kW + x] = 6;
         d[120 * kW + 128] = 1;
       }},
      {"steps up to the right and down the rows",
       [](std::vector<std::uint8_t>& d) {
         for (int y = 0; y < kH; ++y)
           for (int x = 0; x < kW; ++x) d[y * kW + x] = static_cast<std::uint8_t>(2 + (x / 40 + y / 50) % 6);
       }},
      {"stripes one pixel wide",
       [](std::vector<std::uint8_t>& d) {
         for (int y = 0; y < kH; ++y)
           for (int x = 0; x < kW; ++x) d[y * kW + x] = static_cast<std::uint8_t>((x + y) % 2 ? 13 : 2);
       }},
  };
  const auto picture = flat_picture(40, 200, 90);
  for (const ReliefCase& c : cases) {
    std::vector<std::uint8_t> depth(nes::kFramePixels, 1);
    c.shape(depth);
    const Faces f =
        check(std::span<const std::uint8_t, nes::kRgbaBytes>(picture.data(), nes::kRgbaBytes), depth);
    EXPECT_GT(f.triangles, 0u) << c.name;
    EXPECT_EQ(f.degenerate, 0u) << c.name;
    EXPECT_EQ(f.wrong, 0u) << c.name << ": " << f.wrong << " of " << f.triangles << " triangles face inwards";
  }
}

TEST(VoxelWinding, DemoFramesFaceOutwards) {
  auto machine = lib::Machine::load_demo();
  ASSERT_TRUE(machine.has_value()) << machine.error();
  for (int frame = 1; frame <= 120; ++frame) {
    ASSERT_TRUE(machine->step(0).has_value());
    if (frame % 40 != 0) continue;
    const std::vector<std::uint8_t> depth = machine->depth();
    const Faces f = check(machine->pixels(), depth);
    EXPECT_GT(f.triangles, 10000u) << "frame " << frame;
    EXPECT_EQ(f.wrong, 0u) << "frame " << frame << ": " << f.wrong << " of " << f.triangles;
  }
}

}  // namespace
