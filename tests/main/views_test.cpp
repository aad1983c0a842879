// The voxel view's sorted meshes: every outward face of the relief comes out counter-clockwise
// and filed under the side it faces, which is what lets the 3D pass skip the sides it sees from
// behind without losing a visible face.
#include "main/views.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/machine.hpp"
#include "mesh/surface.hpp"
#include "shell/recorder.hpp"

namespace {

constexpr int kW = 256, kH = 240;
constexpr shell::Rect kGame{20, 80, 770, 608};

struct Faces {
  std::size_t triangles = 0, wrong = 0, degenerate = 0, misfiled = 0;
};

// Whether a world point lies inside the relief's solid: the column of its pixel, from 0 up to
// the pixel's height.
bool inside(std::span<const std::uint8_t> depth, double x, double y, double z) {
  const int px = static_cast<int>(std::floor(x + kW / 2)), py = static_cast<int>(std::floor(kH / 2 - y));
  if (px < 0 || px >= kW || py < 0 || py >= kH) return false;
  return z > 0 && z < mesh::kLevelHeight * depth[static_cast<std::size_t>(py) * kW + px];
}

// The outward direction of each side, in world axes.
constexpr double kSideNormal[app::kFacings][3] = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}};

double checksum(const mesh::Mesh& m) {
  double sum = 0;
  for (const base::Vertex& v : m.vertices) sum += v.x + 7.0 * v.y + 13.0 * v.z + v.rgba[0] + 3.0 * v.rgba[1];
  return sum;
}

// Sorted meshes as the voxel view keeps them: each triangle's counter-clockwise normal must
// lead out of the solid (a step along it from the triangle's centre is outside, a step against
// it inside) and point the way of the side whose range holds it.
template <class Meshes>
void check_sorted(const Meshes& meshes, std::span<const app::FaceRanges> ranges, std::span<const std::uint8_t> depth,
                  Faces& f) {
  ASSERT_EQ(meshes.size(), ranges.size());
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const auto& m = meshes[i];
    const app::FaceRanges& r = ranges[i];
    EXPECT_EQ(r[0], 0u);
    EXPECT_EQ(std::size_t{r[app::kFacings]} * 6, m.indices.size());
    for (std::size_t side = 0; side < app::kFacings; ++side) {
      for (std::size_t t = std::size_t{r[side]} * 6; t < std::size_t{r[side + 1]} * 6; t += 3) {
        const base::Vertex &a = m.vertices[m.indices[t]], &b = m.vertices[m.indices[t + 1]],
                           &c = m.vertices[m.indices[t + 2]];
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
        const double* n = kSideNormal[side];
        if (nx * n[0] + ny * n[1] + nz * n[2] < 0.2) ++f.misfiled;
      }
    }
  }
}

Faces check(std::span<const std::uint8_t, nes::kRgbaBytes> picture, std::span<const std::uint8_t> depth) {
  auto meshes = mesh::surface(
      picture, std::span<const std::uint8_t, nes::kFramePixels>(depth.data(), nes::kFramePixels));
  std::vector<app::FaceRanges> ranges;
  mesh::Mesh scratch;
  for (mesh::Mesh& m : meshes) {
    const double before = checksum(m);
    const std::size_t indices = m.indices.size();
    ranges.push_back(app::sort_faces(m, depth, scratch));
    EXPECT_EQ(m.indices.size(), indices);
    EXPECT_DOUBLE_EQ(checksum(m), before) << "the same quads, in another order";
  }
  Faces f;
  check_sorted(meshes, ranges, depth, f);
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
    EXPECT_EQ(f.misfiled, 0u) << c.name;
  }
}

// Through the view itself, which rebuilds into the same storage frame after frame.
TEST(VoxelWinding, RebuiltDemoFramesStaySortedAndOutward) {
  auto machine = lib::Machine::load_demo();
  ASSERT_TRUE(machine.has_value()) << machine.error();
  shell::Recorder recorder;
  app::GameView view;
  for (int frame = 1; frame <= 120; ++frame) {
    ASSERT_TRUE(machine->step(frame % 30 < 15 ? 0x80 : 0x40).has_value());  // walk right, then left
    recorder.step([&](shell::Shell& s) {
      view.draw_voxel(s, *machine, kGame);
      return true;
    });
    if (frame % 40 != 0) continue;
    const std::vector<std::uint8_t> depth = machine->depth();
    Faces f;
    ASSERT_EQ(view.face_ranges().size(), recorder.kept_meshes().size());
    check_sorted(recorder.kept_meshes(), view.face_ranges(), depth, f);
    EXPECT_GT(f.triangles, 10000u) << "frame " << frame;
    EXPECT_EQ(f.wrong, 0u) << "frame " << frame << ": " << f.wrong << " of " << f.triangles;
    EXPECT_EQ(f.misfiled, 0u) << "frame " << frame;
  }
}

// Of each pair of opposite walls only the side turned towards the camera is kept and drawn,
// both while the camera looks along them; the tops always.
TEST(VoxelView, DrawsTheSidesTheCameraFaces) {
  using app::Facing;
  struct Case {
    float yaw, pitch;
    std::vector<Facing> sides;
  };
  const Case cases[] = {
      {0.34f, 0.24f, {Facing::right, Facing::upper, Facing::top}},
      {-0.8f, 0.24f, {Facing::left, Facing::upper, Facing::top}},
      {0.5f, -0.6f, {Facing::right, Facing::lower, Facing::top}},
      {-1.16f, -1.0f, {Facing::left, Facing::lower, Facing::top}},
      {0.0f, 0.0f, {Facing::left, Facing::right, Facing::upper, Facing::lower, Facing::top}},
  };
  auto machine = lib::Machine::load_demo();
  ASSERT_TRUE(machine.has_value()) << machine.error();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(machine->step(0).has_value());
  shell::Recorder recorder;
  app::GameView view;
  for (const Case& c : cases) {
    view.orbit().yaw = c.yaw;
    view.orbit().pitch = c.pitch;
    recorder.step([&](shell::Shell& s) {
      view.draw_voxel(s, *machine, kGame);
      return true;
    });
    std::size_t expected = 0;
    for (const app::FaceRanges& r : view.face_ranges())
      for (Facing side : c.sides) expected += 6u * (r[static_cast<std::size_t>(side) + 1] - r[static_cast<std::size_t>(side)]);
    std::size_t drawn = 0;
    for (const shell::RecordedMesh& m : recorder.meshes()) drawn += m.indices;
    EXPECT_EQ(drawn, expected) << "yaw " << c.yaw << " pitch " << c.pitch;
    EXPECT_GT(drawn, 0u);
    std::size_t kept = 0;
    for (const shell::KeptMesh& m : recorder.kept_meshes()) kept += m.indices.size();
    EXPECT_EQ(kept, drawn) << "only the sides in view are kept";
  }
}

// With its textures made, the view draws the walls from kept meshes and the tops as keyed
// quads: one draw a level, highest first, at the level's height, over tiles that cover every
// pixel of that level, from a picture whose alpha bytes are the depth map.
TEST(VoxelView, TopsAreOneKeyedDrawALevel) {
  auto machine = lib::Machine::load_demo();
  ASSERT_TRUE(machine.has_value()) << machine.error();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(machine->step(i < 20 ? 0x80 : 0).has_value());
  shell::Recorder recorder;
  app::GameView view;
  recorder.step([&](shell::Shell& s) {
    EXPECT_TRUE(view.create(s).has_value());
    view.draw_voxel(s, *machine, kGame);
    return true;
  });
  const std::vector<std::uint8_t> depth = machine->depth();
  const auto picture = machine->pixels();
  for (const app::FaceRanges& r : view.face_ranges()) {
    const auto top = static_cast<std::size_t>(app::Facing::top);
    EXPECT_EQ(r[top + 1], r[top]) << "no top faces among the kept meshes";
  }
  const auto draws = recorder.keyed_draws();
  ASSERT_FALSE(draws.empty());
  const std::span<const std::uint8_t> tops = recorder.texture_pixels(draws[0].id);
  ASSERT_EQ(tops.size(), picture.size());
  for (std::size_t i = 0; i < depth.size(); ++i) {
    ASSERT_EQ(tops[i * 4 + 3], depth[i]) << "pixel " << i;
    ASSERT_TRUE(std::equal(tops.begin() + static_cast<std::ptrdiff_t>(i * 4),
                           tops.begin() + static_cast<std::ptrdiff_t>(i * 4 + 3),
                           picture.begin() + static_cast<std::ptrdiff_t>(i * 4)))
        << "pixel " << i;
  }
  std::vector<bool> present(256, false);
  for (const std::uint8_t d : depth) present[d] = true;
  std::size_t levels = 0;
  for (const bool p : present) levels += p;
  EXPECT_EQ(draws.size(), levels) << "one draw for each level in the depth map";
  for (std::size_t k = 0; k < draws.size(); ++k) {
    const shell::RecordedKeyedQuads& d = draws[k];
    SCOPED_TRACE(testing::Message() << "level " << int{d.key});
    EXPECT_EQ(d.id, draws[0].id);
    ASSERT_TRUE(present[d.key]);
    if (k > 0) {
      EXPECT_LT(d.key, draws[k - 1].key) << "highest first";
    }
    EXPECT_TRUE(d.camera.cull_back);
    ASSERT_EQ(d.corners.size() % 4, 0u);
    std::vector<bool> covered(depth.size(), false);
    for (std::size_t q = 0; q < d.corners.size(); q += 4) {
      const shell::TexturedCorner& a = d.corners[q];
      const shell::TexturedCorner& c = d.corners[q + 2];
      for (std::size_t j = q; j < q + 4; ++j) {
        EXPECT_FLOAT_EQ(d.corners[j].z, static_cast<float>(mesh::kLevelHeight * d.key));
        // Texture coordinates follow the world position: u = (x + 128) / 256, v = (120 - y) / 240.
        EXPECT_FLOAT_EQ(d.corners[j].u, (d.corners[j].x + 128) / 256);
        EXPECT_FLOAT_EQ(d.corners[j].v, (120 - d.corners[j].y) / 240);
      }
      // Counter-clockwise seen from above: the second corner below the first, the third right of it.
      EXPECT_LT(d.corners[q + 1].y, a.y);
      EXPECT_GT(d.corners[q + 2].x, d.corners[q + 1].x);
      const int left = static_cast<int>(a.x) + 128, right = static_cast<int>(c.x) + 128;
      const int top = 120 - static_cast<int>(a.y), bottom = 120 - static_cast<int>(c.y);
      for (int y = std::max(top, 0); y < std::min(bottom, 240); ++y)
        for (int x = std::max(left, 0); x < std::min(right, 256); ++x)
          covered[static_cast<std::size_t>(y * 256 + x)] = true;
    }
    std::size_t missed = 0;
    for (std::size_t i = 0; i < depth.size(); ++i) missed += depth[i] == d.key && !covered[i];
    EXPECT_EQ(missed, 0u) << "every pixel of the level lies under one of its quads";
  }
}

// The walls are keyed too: for each side the camera sees, one draw of strips along the lines
// of pixels, each strip on its line's plane, covering every wall of the line from its lower
// neighbour's height to its own, with the side's shade and the step to the neighbour's texel.
TEST(VoxelView, WallsAreKeyedStripsAlongTheirLines) {
  auto machine = lib::Machine::load_demo();
  ASSERT_TRUE(machine.has_value()) << machine.error();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(machine->step(i < 20 ? 0x80 : 0).has_value());
  const std::vector<std::uint8_t> depth = machine->depth();
  const auto height = [&](int x, int y) {
    return x < 0 || x >= 256 || y < 0 || y >= 240 ? 0 : int{depth[static_cast<std::size_t>(y * 256 + x)]};
  };
  struct Side {
    float yaw, pitch;
    int dx, dy;  // towards the neighbour
    unsigned shade;
    float step_u, step_v;
  };
  const Side sides[] = {
      {-0.8f, 0.0f, -1, 0, mesh::kShadeLeft, -1.0f / 256, 0},  // camera towards -x: left walls
      {0.8f, 0.0f, 1, 0, mesh::kShadeRight, 1.0f / 256, 0},    // towards +x: right walls
      {0.0f, 0.6f, 0, -1, mesh::kShadeUpper, 0, -1.0f / 240},  // towards +y: upper walls
      {0.0f, -0.6f, 0, 1, mesh::kShadeLower, 0, 1.0f / 240},   // towards -y: lower walls
  };
  for (const Side& side : sides) {
    SCOPED_TRACE(testing::Message() << "shade " << side.shade);
    shell::Recorder recorder;
    app::GameView view;
    view.orbit().yaw = side.yaw;
    view.orbit().pitch = side.pitch;
    recorder.step([&](shell::Shell& s) {
      EXPECT_TRUE(view.create(s).has_value());
      view.draw_voxel(s, *machine, kGame);
      return true;
    });
    EXPECT_TRUE(recorder.kept_meshes().empty()) << "no wall is kept as a mesh";
    std::optional<shell::RecordedKeyedWalls> draw;
    for (const auto& d : recorder.wall_draws())
      if (d.walls.shade == side.shade) draw = d;
    ASSERT_TRUE(draw.has_value()) << "the side in view is drawn";
    EXPECT_FLOAT_EQ(draw->walls.step_u, side.step_u);
    EXPECT_FLOAT_EQ(draw->walls.step_v, side.step_v);
    EXPECT_FLOAT_EQ(draw->walls.level_height, static_cast<float>(mesh::kLevelHeight));
    std::size_t walls = 0, missed = 0;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 256; ++x) {
        const int d = height(x, y), h = height(x + side.dx, y + side.dy);
        if (h >= d) continue;
        ++walls;
        // The wall's plane, and where it runs along it, in world coordinates.
        const bool vertical = side.dx != 0;
        const float plane = vertical ? static_cast<float>(x + (side.dx > 0 ? 1 : 0) - 128)
                                     : static_cast<float>(120 - y - (side.dy > 0 ? 1 : 0));
        const float along =
            vertical ? static_cast<float>(120 - y) - 0.5f : static_cast<float>(x - 128) + 0.5f;
        bool covered = false;
        for (std::size_t q = 0; q + 3 < draw->corners.size() && !covered; q += 4) {
          float lo = 1e9f, hi = -1e9f, zlo = 1e9f, zhi = -1e9f;
          bool on_plane = true;
          for (std::size_t k = q; k < q + 4; ++k) {
            const shell::TexturedCorner& c = draw->corners[k];
            on_plane = on_plane && (vertical ? c.x : c.y) == plane;
            lo = std::min(lo, vertical ? c.y : c.x);
            hi = std::max(hi, vertical ? c.y : c.x);
            zlo = std::min(zlo, c.z);
            zhi = std::max(zhi, c.z);
          }
          covered = on_plane && lo < along && along < hi &&
                    zlo <= static_cast<float>(mesh::kLevelHeight * h) &&
                    zhi >= static_cast<float>(mesh::kLevelHeight * d);
        }
        missed += !covered;
      }
    }
    EXPECT_GT(walls, 0u);
    EXPECT_EQ(missed, 0u) << "of " << walls << " walls";
  }
}

// The keyed walls are worked out for every side at a rebuild, so turning the camera to another
// side draws that side's walls, exactly as a view built facing it, without building again.
TEST(VoxelView, TurningToAnotherSideOfKeyedWallsBuildsNothing) {
  auto machine = lib::Machine::load_demo();
  ASSERT_TRUE(machine.has_value()) << machine.error();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(machine->step(i < 20 ? 0x80 : 0).has_value());
  const std::pair<float, float> turns[] = {{-0.8f, 0.3f}, {0.8f, 0.3f}, {0.8f, -0.6f}, {-0.8f, -0.6f}};
  const auto walls_of = [&](app::GameView& view, shell::Recorder& recorder, float yaw, float pitch) {
    view.orbit().yaw = yaw;
    view.orbit().pitch = pitch;
    recorder.step([&](shell::Shell& s) {
      if (view.mesh_builds() == 0) {
        EXPECT_TRUE(view.create(s).has_value());
      }
      view.draw_voxel(s, *machine, kGame);
      return true;
    });
    std::vector<std::pair<shell::WallKeys, std::vector<shell::TexturedCorner>>> walls;
    for (const auto& d : recorder.wall_draws()) walls.emplace_back(d.walls, d.corners);
    return walls;
  };
  shell::Recorder turning;
  app::GameView turned;
  for (const auto& [yaw, pitch] : turns) {
    SCOPED_TRACE(testing::Message() << "yaw " << yaw << " pitch " << pitch);
    shell::Recorder recorder;
    app::GameView fresh;
    const auto expected = walls_of(fresh, recorder, yaw, pitch);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(walls_of(turned, turning, yaw, pitch), expected);
  }
  EXPECT_EQ(turned.mesh_builds(), 1u) << "turning built the relief again";
}

}  // namespace
