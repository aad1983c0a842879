#pragma once
// The voxel surface: the picture as coloured columns, one height level per pixel,
// as triangle meshes the drawing shell can take in one draw call each.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/vertex.hpp"
#include "nes/constants.hpp"

namespace mesh {

/// One batch: at most kMeshVertices vertices and kMeshIndices indices.
struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint16_t> indices;
};

inline constexpr std::size_t kMeshQuads = 800;
inline constexpr std::size_t kMeshVertices = kMeshQuads * 4;  // 3200
inline constexpr std::size_t kMeshIndices = kMeshQuads * 6;   // 4800
inline constexpr double kLevelHeight = 1.55;                  // world z per depth level

/// Builds the meshes of the 245760-byte RGBA picture and its depth map, in drawing
/// order, into `meshes`; the storage of meshes already there is reused.
void surface_into(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
                  std::span<const std::uint8_t, nes::kFramePixels> depth, std::vector<Mesh>& meshes);

/// The meshes of the picture and depth map as a new list.
std::vector<Mesh> surface(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
                          std::span<const std::uint8_t, nes::kFramePixels> depth);

/// Quads in a list of meshes (indices / 6 summed).
std::size_t quads(std::span<const Mesh> meshes);

}  // namespace mesh
