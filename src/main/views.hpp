#pragma once
// The game area's three views (2D picture, voxel relief, CHR tile browser), the heads-up line
// and the inspect overlay. Owns what they keep between frames: the texture, the mesh cache's
// frame and sides (the meshes themselves are kept by the shell), the camera and the browser page.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/machine.hpp"
#include "main/ui.hpp"
#include "mesh/surface.hpp"
#include "nes/constants.hpp"
#include "shell/shell.hpp"

namespace app {

struct Orbit {
  float yaw = 0.34f, pitch = 0.24f, zoom = 1.0f;
  bool operator==(const Orbit&) const = default;
};

inline constexpr float kMaxYaw = 1.16f;
inline constexpr float kMaxPitch = 1.0f;
inline constexpr float kMinZoom = 0.6f, kMaxZoom = 1.8f;

/// The orbiting camera for a game area inside a window `window_h` high.
shell::Camera orbit_camera(const Orbit& orbit, shell::Rect game, int window_h);

/// The side a face of the relief is turned to: walls towards -x, +x, +y (up the picture), the
/// tops towards +z, walls towards -y. In this order, so that every set of sides one camera
/// can see is at most two runs.
enum class Facing : std::uint8_t { left, right, upper, top, lower };
inline constexpr std::size_t kFacings = 5;
/// Where each side's quads start in a sorted mesh, then where the last side ends.
using FaceRanges = std::array<std::uint16_t, kFacings + 1>;

/// The side of the relief face that triangle (a, b, c) of `mesh::surface` of `depth` belongs to.
Facing facing(const base::Vertex& a, const base::Vertex& b, const base::Vertex& c,
              std::span<const std::uint8_t> depth);

/// Sorts the quads of a relief mesh (`mesh::surface` of `depth`: four vertices and six indices a
/// quad) by the side they face, and winds every face counter-clockwise seen from outside, so a
/// 3D pass can skip the sides it sees from behind. `scratch` is working storage, swapped with
/// the mesh's; nothing is allocated once it and the mesh have room.
FaceRanges sort_faces(mesh::Mesh& mesh, std::span<const std::uint8_t> depth, mesh::Mesh& scratch);

/// Tiles on one page of the tile browser: a pattern table's worth.
inline constexpr unsigned kTilesPerPage = 256;

class GameView {
 public:
  /// Creates the 2D texture and the voxel view's (once; later calls keep them). Fails with the
  /// shell's message.
  base::Status create(shell::Shell& shell);

  /// Back to the first-load state: camera 0.34, 0.24, 1.0, page 0, no meshes, mouse at (x, y).
  void reset(float mouse_x, float mouse_y);
  /// Empties the mesh cache, so the next voxel frame rebuilds it.
  void forget_meshes() { meshes_frame_.reset(); }

  /// 2D view: uploads the picture and draws it as picture_placement says.
  void draw_2d(shell::Shell& shell, lib::Machine& machine, shell::Rect game);
  /// Voxel view: turns the camera with the mouse inside the area, rebuilds the meshes only for
  /// a new frame that shows another picture or depth, draws them and returns to 2D.
  void draw_voxel(shell::Shell& shell, lib::Machine& machine, shell::Rect game);
  /// Tile browser: Prev/Next, the page of original tiles; returns a tile clicked this frame.
  std::optional<std::uint64_t> draw_browser(shell::Shell& shell, const lib::Machine& machine,
                                            shell::Rect game);

  /// "I  {n} groups   P{id}   L  {live}" at `at`.
  void draw_hud(shell::Shell& shell, const lib::Machine& machine, TextSpot at, std::string_view live);
  /// The observer's and Meaning's current view of the scene over the game area.
  void draw_overlay(shell::Shell& shell, const lib::Machine& machine, shell::Rect game);

  /// Remembers the mouse position for the next frame's camera drag.
  void end_frame(const shell::Input& input);

  Orbit& orbit() { return orbit_; }
  const Orbit& orbit() const { return orbit_; }
  unsigned& page() { return page_; }
  /// The sides' ranges in each mesh the shell keeps for the view (kept mesh i, in drawing order);
  /// only the sides the camera saw at the last build are kept, the others' ranges are empty.
  std::span<const FaceRanges> face_ranges() const { return ranges_; }
  bool has_meshes() const { return meshes_frame_.has_value() && (keyed_ || !ranges_.empty()); }
  /// Machine frame the meshes were built for, if any.
  std::optional<std::uint64_t> meshes_frame() const { return meshes_frame_; }
  std::size_t mesh_count() const { return meshes_frame_ ? ranges_.size() : 0; }
  /// How many times the meshes were rebuilt.
  std::uint64_t mesh_builds() const { return mesh_builds_; }
  shell::TextureId texture() const { return texture_; }

 private:
  // Which sides are kept and drawn: the tops, and the walls turned towards the camera.
  using Sides = std::array<bool, kFacings>;
  using Picture = std::span<const std::uint8_t, nes::kRgbaBytes>;
  // Builds the meshes of `picture` and the depth map in depth_.
  void rebuild(shell::Shell& shell, lib::Machine& machine, Picture picture, const Sides& sides);
  // The meshes of the walls (and the tops, without the tops texture) for the sides in view.
  void build_meshes(shell::Shell& shell, Picture picture, const Sides& sides);
  /// Whether `picture` and the machine's depth (left in next_depth_) are those the meshes were
  /// built from.
  bool same_relief(const lib::Machine& machine, Picture picture);

  shell::TextureId texture_ = 0;
  // The voxel view's tops: the picture with each pixel's level in its alpha byte, drawn as one
  // quad a level that keeps the pixels of that level. Far fewer triangles than a quad for each
  // run of a row, which software GL spends most of a voxel frame on.
  shell::TextureId tops_texture_ = 0;
  std::array<std::uint8_t, nes::kRgbaBytes> tops_{};
  // The picture in tiles of 32 x 30 pixels: a level is drawn over the tiles that hold it.
  static constexpr int kTileW = 32, kTileH = 30, kTilesX = 8, kTilesY = 8;
  std::array<std::bitset<256>, kTilesX * kTilesY> tile_levels_{};
  std::vector<shell::TexturedCorner> level_quads_;  // one level's tiles, reused
  // With the tops texture the walls are keyed too: along each line of pixels, where the
  // pixels with a lower neighbour on one side lie and the heights their walls span.
  struct LineWalls {
    int first = 1 << 20, last = -1;  // along the line, the first and last pixel with a wall
    int low = 1 << 20, high = -1;    // lowest neighbour and highest owner among them
  };
  // By side (Facing order without the tops), line (rows for upper and lower, columns for left
  // and right) and stretch of kStretch pixels along it: a strip for each, so little of it is empty.
  static constexpr int kStretch = 128, kStretches = 2;
  std::array<std::array<std::array<LineWalls, kStretches>, 256>, 4> line_walls_{};
  bool keyed_ = false;  // the last build is drawn from the tops texture alone
  void draw_keyed_walls(shell::Shell& shell, const Sides& sides);
  Orbit orbit_;
  float last_x_ = 0, last_y_ = 0;
  unsigned page_ = 0;
  static mesh::Mesh full_mesh() {  // storage with room for a full mesh
    mesh::Mesh m;
    m.vertices.reserve(mesh::kMeshVertices);
    m.indices.reserve(mesh::kMeshIndices);
    return m;
  }
  std::vector<FaceRanges> ranges_;    // the sides' quads in each kept mesh of the current build
  mesh::Mesh batch_ = full_mesh();          // the mesh being built
  mesh::Mesh scratch_mesh_ = full_mesh();   // sort_faces' working storage
  mesh::Mesh kept_mesh_ = full_mesh();      // the sides of a built mesh that are kept
  Sides built_sides_{};                     // the sides the kept meshes hold
  std::array<std::uint8_t, nes::kFramePixels> depth_{};  // the depth map they were built from
  std::array<std::uint8_t, nes::kFramePixels> next_depth_{};  // this frame's, to compare
  std::optional<std::uint64_t> meshes_frame_;
  std::uint64_t mesh_builds_ = 0;
  Scratch scratch_;
};

}  // namespace app
