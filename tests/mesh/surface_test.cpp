#include "mesh/surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

using Picture = std::array<std::uint8_t, nes::kRgbaBytes>;
using Depth = std::array<std::uint8_t, nes::kFramePixels>;

constexpr std::size_t at(int x, int y) {
  return static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x);
}

Picture filled(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Picture p{};
  for (std::size_t i = 0; i < nes::kFramePixels; ++i) {
    p[i * 4] = r;
    p[i * 4 + 1] = g;
    p[i * 4 + 2] = b;
    p[i * 4 + 3] = 255;
  }
  return p;
}

void set_rgb(Picture& p, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  p[at(x, y) * 4] = r;
  p[at(x, y) * 4 + 1] = g;
  p[at(x, y) * 4 + 2] = b;
  p[at(x, y) * 4 + 3] = a;
}

std::vector<base::Vertex> all_vertices(const std::vector<mesh::Mesh>& meshes) {
  std::vector<base::Vertex> out;
  for (const auto& m : meshes) out.insert(out.end(), m.vertices.begin(), m.vertices.end());
  return out;
}

TEST(Surface, AllBackdropGivesOneRunPerRowAndBorderWalls) {
  const Picture picture = filled(10, 20, 30);
  Depth depth;
  depth.fill(1);
  const auto meshes = mesh::surface(picture, depth);
  // 240 row runs; walls: 240 left + 240 right + 256 upper + 256 lower on the border.
  EXPECT_EQ(mesh::quads(meshes), 240u + 240u + 240u + 256u + 256u);
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes[0].indices.size(), mesh::kMeshIndices);
  EXPECT_EQ(meshes[0].vertices.size(), mesh::kMeshVertices);

  // First pixel: its row's top run, then its left wall and its upper wall, nothing to the right or below.
  const auto& v = meshes[0].vertices;
  ASSERT_GE(v.size(), 12u);
  EXPECT_FLOAT_EQ(v[0].x, -128.0f);
  EXPECT_FLOAT_EQ(v[0].y, 120.0f);
  EXPECT_FLOAT_EQ(v[0].z, 1.55f);
  EXPECT_FLOAT_EQ(v[1].x, 128.0f);  // the run spans the whole row
  EXPECT_FLOAT_EQ(v[2].y, 119.0f);
  EXPECT_EQ(v[0].rgba, (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
  // Left wall of (0, 0): (x, y, d), (x, y + 1, d), (x, y + 1, 0), (x, y, 0).
  EXPECT_FLOAT_EQ(v[4].x, -128.0f);
  EXPECT_FLOAT_EQ(v[5].y, 119.0f);
  EXPECT_FLOAT_EQ(v[6].z, 0.0f);
  EXPECT_EQ(v[4].rgba, (std::array<std::uint8_t, 4>{5, 11, 16, 255}));  // x 0.55, truncated
  // Upper wall of (0, 0): (x, y, d), (x + 1, y, d), (x + 1, y, 0), (x, y, 0).
  EXPECT_FLOAT_EQ(v[8].y, 120.0f);
  EXPECT_FLOAT_EQ(v[9].x, -127.0f);
  EXPECT_FLOAT_EQ(v[10].z, 0.0f);
  for (const auto& vertex : all_vertices(meshes)) {
    EXPECT_EQ(vertex.u, 0.0f);
    EXPECT_EQ(vertex.v, 0.0f);
    EXPECT_EQ(vertex.normal, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(vertex.rgba[3], 255);
  }
  // Indices run v, v+1, v+2, v, v+2, v+3 per quad.
  const std::vector<std::uint16_t> first(meshes[0].indices.begin(), meshes[0].indices.begin() + 12);
  EXPECT_EQ(first, (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
}

struct ShadeCase {
  std::uint8_t red;
  std::array<std::uint8_t, 4> walls;  // left, right, upper, lower
  const char* why;
};

TEST(Surface, WallColoursAreShadedAndTruncated) {
  const ShadeCase cases[] = {
      {200, {110, 144, 168, 92}, "exact products stay exact"},
      {255, {140, 183, 214, 117}, "140.25 truncates to 140"},
      {0, {0, 0, 0, 0}, "black stays black"},
  };
  for (const ShadeCase& c : cases) {
    SCOPED_TRACE(c.why);
    // One raised pixel in the middle of a flat picture: its four walls come right after its top.
    Picture picture = filled(0, 0, 0);
    set_rgb(picture, 100, 100, c.red, 0, 0, 7);  // alpha is not used
    Depth depth;
    depth.fill(3);
    depth[at(100, 100)] = 5;
    const auto vertices = all_vertices(mesh::surface(picture, depth));
    std::size_t top = vertices.size();
    for (std::size_t i = 0; i < vertices.size(); i += 4) {
      if (vertices[i].x == -28.0f && vertices[i].y == 20.0f && vertices[i].z == 1.55f * 5) {
        top = i;
        break;
      }
    }
    ASSERT_LT(top + 20, vertices.size() + 1);
    EXPECT_EQ(vertices[top].rgba, (std::array<std::uint8_t, 4>{c.red, 0, 0, 255}));
    for (std::size_t w = 0; w < 4; ++w) {
      EXPECT_EQ(vertices[top + 4 * (w + 1)].rgba[0], c.walls[w]) << "wall " << w;
      EXPECT_FLOAT_EQ(vertices[top + 4 * (w + 1) + 2].z, 1.55f * 3)
          << "wall " << w << " goes down to its neighbour";
    }
  }
}

TEST(Surface, RunsMergeOnlyEqualHeightAndColour) {
  struct Case {
    int split_x;            // where the row's second half starts
    bool colour_differs;    // else the height differs
    std::size_t top_quads;  // top quads of row 0
    const char* why;
  };
  const Case cases[] = {
      {0, false, 1, "one colour and height: one run"},
      {128, true, 2, "a colour change splits the run"},
      {200, false, 2, "a height change splits the run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Picture picture = filled(1, 2, 3);
    Depth depth;
    depth.fill(2);
    if (c.split_x > 0) {
      for (int x = c.split_x; x < 256; ++x) {
        if (c.colour_differs)
          set_rgb(picture, x, 0, 1, 2, 4);
        else
          depth[at(x, 0)] = 4;
      }
    }
    const auto vertices = all_vertices(mesh::surface(picture, depth));
    std::size_t tops = 0;
    for (std::size_t i = 0; i < vertices.size(); i += 4) {
      // A top face of row 0 has all four corners at one height, on y 120 and 119.
      const auto& a = vertices[i];
      if (a.y == 120.0f && vertices[i + 2].y == 119.0f && a.z == vertices[i + 2].z) ++tops;
    }
    EXPECT_EQ(tops, c.top_quads);
  }
}

TEST(Surface, HeightsAreTheNearestFloatOfTheLevelTimes155) {
  // z is 1.55 x d rounded once to a float; multiplying in float first lands one step low
  // for levels such as 3, 6, 7, 12 and 14.
  for (int level = 1; level <= 15; ++level) {
    SCOPED_TRACE(level);
    const Picture picture = filled(40, 40, 40);
    Depth depth;
    depth.fill(static_cast<std::uint8_t>(level));
    const auto meshes = mesh::surface(picture, depth);
    ASSERT_FALSE(meshes.empty());
    const base::Vertex& corner = meshes[0].vertices[0];  // the first row's top run
    EXPECT_EQ(corner.z, static_cast<float>(1.55 * level));
    EXPECT_EQ(meshes[0].vertices[6].z, 0.0f) << "the left wall goes down to height 0";
  }
  const Picture picture = filled(40, 40, 40);
  Depth depth;
  depth.fill(3);
  EXPECT_EQ(mesh::surface(picture, depth)[0].vertices[0].z, 4.65f);
}

TEST(Surface, MeshesHoldAtMost800Quads) {
  // A checkerboard of heights: no runs merge and every pixel has walls.
  Picture picture = filled(50, 60, 70);
  Depth depth;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 256; ++x) depth[at(x, y)] = ((x + y) % 2) ? 2 : 7;
  }
  const auto meshes = mesh::surface(picture, depth);
  const std::size_t total = mesh::quads(meshes);
  EXPECT_EQ(meshes.size(), (total + mesh::kMeshQuads - 1) / mesh::kMeshQuads);
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    EXPECT_LE(meshes[i].vertices.size(), mesh::kMeshVertices);
    EXPECT_EQ(meshes[i].vertices.size() * 6, meshes[i].indices.size() * 4);
    if (i + 1 < meshes.size()) {
      EXPECT_EQ(meshes[i].indices.size(), mesh::kMeshIndices);
    }
  }
  // 61440 tops; the 30720 high pixels have 4 walls each, the low ones only facing outside.
  EXPECT_EQ(total, 61440u + 30720u * 4 + 2 * 120 + 2 * 128);
}

TEST(Surface, ReusedListMatchesAFreshOne) {
  Picture picture = filled(9, 9, 9);
  Depth depth;  // a band of one-pixel stripes: several meshes, the first ones full
  depth.fill(1);
  for (int y = 100; y < 120; ++y)
    for (int x = 0; x < 256; x += 2) depth[static_cast<std::size_t>(y * 256 + x)] = 3;
  std::vector<mesh::Mesh> reused;
  Depth busy;
  for (std::size_t i = 0; i < busy.size(); ++i) busy[i] = static_cast<std::uint8_t>(1 + i % 7);
  mesh::surface_into(picture, busy, reused);  // many meshes first
  for (mesh::Mesh& m : reused) {              // rewritten by their user, as a view may do
    std::reverse(m.indices.begin(), m.indices.end());
    std::reverse(m.vertices.begin(), m.vertices.end());
  }
  mesh::surface_into(picture, depth, reused);  // then fewer
  const auto fresh = mesh::surface(picture, depth);
  ASSERT_GT(fresh.size(), 2u);
  ASSERT_EQ(reused.size(), fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ(reused[i].indices, fresh[i].indices);
    ASSERT_EQ(reused[i].vertices.size(), fresh[i].vertices.size());
    for (std::size_t k = 0; k < fresh[i].vertices.size(); ++k) {
      EXPECT_EQ(reused[i].vertices[k].x, fresh[i].vertices[k].x);
      EXPECT_EQ(reused[i].vertices[k].rgba, fresh[i].vertices[k].rgba);
    }
  }
}

// One mesh at a time gives the list's meshes in the same order, even when the receiver
// scribbles over each one before the next is built in the same storage.
TEST(Surface, OneMeshAtATimeMatchesTheList) {
  Picture picture = filled(30, 60, 90);
  Depth depth;
  for (std::size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<std::uint8_t>(1 + (i / 7) % 5);
  const auto list = mesh::surface(picture, depth);
  ASSERT_GT(list.size(), 3u);
  mesh::Mesh batch;
  std::size_t n = 0;
  mesh::surface_each(picture, depth, batch, [&](mesh::Mesh& m) {
    ASSERT_LT(n, list.size());
    EXPECT_EQ(m.indices, list[n].indices) << "mesh " << n;
    ASSERT_EQ(m.vertices.size(), list[n].vertices.size()) << "mesh " << n;
    for (std::size_t k = 0; k < m.vertices.size(); ++k) {
      EXPECT_EQ(m.vertices[k].x, list[n].vertices[k].x);
      EXPECT_EQ(m.vertices[k].z, list[n].vertices[k].z);
      EXPECT_EQ(m.vertices[k].rgba, list[n].vertices[k].rgba);
    }
    std::reverse(m.indices.begin(), m.indices.end());
    std::reverse(m.vertices.begin(), m.vertices.end());
    ++n;
  });
  EXPECT_EQ(n, list.size());
}

}  // namespace
