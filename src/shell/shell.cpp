#include "shell/shell.hpp"

#include <algorithm>

namespace shell {

base::Status check_mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) {
  if (vertices.size() > kMaxMeshVertices) return std::unexpected("Mesh has more than 10000 vertices");
  if (indices.size() > kMaxMeshIndices) return std::unexpected("Mesh has more than 5000 indices");
  // An index past the vertices would make the GPU read outside the uploaded buffer.
  if (!indices.empty() && *std::ranges::max_element(indices) >= vertices.size())
    return std::unexpected("Mesh index out of range");
  return {};
}

base::Status check_kept_draw(std::size_t kept, std::size_t mesh, std::size_t indices, std::size_t first,
                       std::size_t count) {
  if (mesh >= kept) return std::unexpected("No such kept mesh");
  if (first > indices || count > indices - first) return std::unexpected("Kept mesh has no such indices");
  return {};
}

base::Status check_texture_size(int w, int h) {
  if (w < 1 || h < 1 || w > kMaxTextureSide || h > kMaxTextureSide)
    return std::unexpected("Texture size out of range");
  return {};
}

base::Status check_texture_bytes(int w, int h, std::size_t bytes) {
  if (bytes != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)
    return std::unexpected("Texture data has the wrong size");
  return {};
}

base::Status check_keyed_quads(std::span<const TexturedCorner> corners) {
  if (corners.size() % 4 != 0) return std::unexpected("Keyed quads need four corners each");
  return {};
}

}  // namespace shell
