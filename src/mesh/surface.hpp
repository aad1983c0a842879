#pragma once
// The voxel surface: the picture as coloured columns, one height level per pixel,
// as triangle meshes the drawing shell can take in one draw call each.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "base/vertex.hpp"
#include "nes/constants.hpp"

namespace mesh {

/// One batch: at most kMeshVertices vertices and kMeshIndices indices.
struct Mesh {
  std::vector<base::Vertex> vertices;
  std::vector<std::uint16_t> indices;
};

inline constexpr std::size_t kMeshQuads = 800;
inline constexpr std::size_t kMeshVertices = kMeshQuads * 4;  // 3200
inline constexpr std::size_t kMeshIndices = kMeshQuads * 6;   // 4800
inline constexpr double kLevelHeight = 1.55;                  // world z per depth level
/// The walls' shades in hundredths of their pixel's colour, by the side they face.
inline constexpr unsigned kShadeLeft = 55, kShadeRight = 72, kShadeUpper = 84, kShadeLower = 46;

/// Builds the meshes of the 245760-byte RGBA picture and its depth map, in drawing
/// order, into `meshes`; the storage of meshes already there is reused.
void surface_into(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
                  std::span<const std::uint8_t, nes::kFramePixels> depth, std::vector<Mesh>& meshes);

/// Which faces surface_each builds: all of them, or the walls alone (for a caller that draws
/// the tops of each level another way).
enum class Faces : std::uint8_t { all, walls };

/// Receives each mesh of surface_each as it is complete; may change it (reorder, rewind,
/// swap its storage for other storage with room for a full mesh).
using BatchSink = void (*)(void* context, Mesh& batch);

/// The same meshes one at a time, in drawing order, each built in `batch` and handed to
/// `sink`, so that only one mesh's storage is needed.
void surface_each(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
                  std::span<const std::uint8_t, nes::kFramePixels> depth, Mesh& batch, BatchSink sink,
                  void* context, Faces faces = Faces::all);

/// surface_each with any callable taking a `Mesh&`.
template <class F>
void surface_each(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
                  std::span<const std::uint8_t, nes::kFramePixels> depth, Mesh& batch, F&& f,
                  Faces faces = Faces::all) {
  surface_each(
      picture, depth, batch, [](void* c, Mesh& m) { (*static_cast<std::remove_reference_t<F>*>(c))(m); },
      const_cast<void*>(static_cast<const void*>(std::addressof(f))), faces);
}

/// The meshes of the picture and depth map as a new list.
std::vector<Mesh> surface(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
                          std::span<const std::uint8_t, nes::kFramePixels> depth);

/// Quads in a list of meshes (indices / 6 summed).
std::size_t quads(std::span<const Mesh> meshes);

}  // namespace mesh
