#pragma once
// The vertex of a voxel surface mesh, also the one the drawing shell takes: one type, so the
// meshes go to the shell as they are built, without a copy.
#include <array>
#include <cstdint>

namespace base {

struct Vertex {
  float x, y, z;                      // world position
  float u, v;                         // texture coordinates; always 0 (no texture)
  std::array<std::uint8_t, 4> rgba;   // colour, alpha always 255
  std::array<std::int8_t, 4> normal;  // always 0: the shading is baked into the colours
};
static_assert(sizeof(Vertex) == 28);

}  // namespace base
