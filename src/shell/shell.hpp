#pragma once
// The drawing and input surface the player draws on, once per frame, in immediate mode.
// Two implementations: shell::Window (SDL2 + OpenGL) and shell::Recorder (tests, no GL).
// Positions are logical window pixels from the top-left corner; text positions are baselines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/vertex.hpp"
#include "shell/input.hpp"
#include "base/result.hpp"

namespace shell {

/// A colour as fractions 0..1; alpha 1 unless stated.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  /// From 0..255 channels, the way most of the player's colours are given.
  static constexpr Color rgb(float r8, float g8, float b8, float a8 = 255) {
    return {r8 / 255.0f, g8 / 255.0f, b8 / 255.0f, a8 / 255.0f};
  }
  bool operator==(const Color&) const = default;
};

inline constexpr Color kWhite{1, 1, 1, 1};

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

/// One mesh vertex (28 bytes: position, texture coordinates, colour, normal): the voxel
/// surface's own type, so its meshes are drawn without reshaping.
using Vertex = base::Vertex;

/// Per-draw limits of mesh(): more in one call is refused.
inline constexpr std::size_t kMaxMeshVertices = 10000;
inline constexpr std::size_t kMaxMeshIndices = 5000;

/// A viewport in logical window pixels counted from the bottom-left corner, as GL counts them;
/// the window scales it to its framebuffer (the same size while high-DPI is off).
struct Viewport {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Viewport&) const = default;
};

/// An orthographic 3D camera looking from `position` at `target`.
struct Camera {
  std::array<float, 3> position{0, 0, 1};
  std::array<float, 3> target{0, 0, 0};
  std::array<float, 3> up{0, 1, 0};
  float extent = 2;  // full height of the view volume in world units
  float aspect = 1;  // width / height of the view volume
  float near_plane = 0.01f, far_plane = 1000;
  Viewport viewport;
  /// Drop triangles whose corners run clockwise on screen (seen from behind). Only for meshes
  /// that wind every outward face counter-clockwise.
  bool cull_back = false;
  bool operator==(const Camera&) const = default;
};

/// A texture handle; 0 is never a valid texture.
using TextureId = std::uint32_t;

/// How a texture drawn larger than itself is sampled. Nearest keeps every texel a hard-edged
/// block, even only at a whole-number scale; Sharp keeps the blocks' insides flat too and
/// blends each edge over at most one screen pixel, so that at any other scale every texel
/// shows the same width.
enum class Filter : std::uint8_t { Nearest, Sharp };

/// A corner of a textured quad in the 3D pass: world position and texture coordinates.
struct TexturedCorner {
  float x = 0, y = 0, z = 0, u = 0, v = 0;
  bool operator==(const TexturedCorner&) const = default;
};

/// Checks a mesh against the per-draw limits and its own indices: nothing when drawable, else why not.
/// Every implementation refuses what this refuses, so tests on the recorder hold for the window.
base::Status check_mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices);

/// Checks a draw of kept mesh `mesh` (of `kept` kept meshes, holding `indices` indices when it
/// exists): nothing when indices first .. first + count - 1 are all there.
base::Status check_kept_draw(std::size_t kept, std::size_t mesh, std::size_t indices, std::size_t first,
                       std::size_t count);

/// How keyed_walls reads its texture.
struct WallKeys {
  float step_u = 0, step_v = 0;  // from the owner texel to its neighbour, in texture coordinates
  unsigned shade = 100;          // hundredths of the owner's colour
  float level_height = 1;        // world z of one alpha step
  bool operator==(const WallKeys&) const = default;
};

/// Checks the corners of keyed_quads: nothing when they are whole quads, else why not.
base::Status check_keyed_quads(std::span<const TexturedCorner> corners);

/// Largest texture side create_texture accepts.
inline constexpr int kMaxTextureSide = 4096;

/// Checks a texture size for create_texture: nothing when 1..kMaxTextureSide on both sides.
base::Status check_texture_size(int w, int h);
/// Checks that `bytes` is exactly a w x h RGBA picture.
base::Status check_texture_bytes(int w, int h, std::size_t bytes);

class Shell {
 public:
  virtual ~Shell() = default;

  /// This frame's input; valid until the frame ends.
  virtual const Input& input() const = 0;

  /// Fills the whole window with `color`.
  virtual void clear(Color color) = 0;
  /// Fills a rectangle; `opacity` multiplies the colour's alpha.
  virtual void rect(Rect r, Color color, float opacity = 1) = 0;
  /// Draws UTF-8 text in the built-in font at `size` pixels with its baseline at `baseline`.
  virtual void text(std::string_view utf8, float x, float baseline, float size, Color color) = 0;
  /// The width `text` would take at `size`: the sum of the glyphs' advances.
  virtual float text_width(std::string_view utf8, float size) = 0;

  /// A new w x h RGBA texture, nearest-neighbour filtered, initially transparent black.
  virtual base::Result<TextureId> create_texture(int w, int h) = 0;
  /// Replaces a texture's pixels in place; `rgba` must hold exactly w x h x 4 bytes, rows top first.
  virtual base::Status update_texture(TextureId id, std::span<const std::uint8_t> rgba) = 0;
  /// Draws a texture stretched over `dest`, multiplied by `tint`, sampled as `filter` says.
  virtual void texture(TextureId id, Rect dest, Color tint = kWhite, Filter filter = Filter::Nearest) = 0;

  /// Switches to a 3D camera: its viewport, depth testing on, the depth buffer cleared there.
  /// Any 2D drawing call (clear, rect, text, texture) ends the 3D pass as end_3d does.
  virtual void begin_3d(const Camera& camera) = 0;
  /// Draws coloured triangles with the current 3D camera. Refused outside begin_3d/end_3d and
  /// beyond the per-draw limits (see check_mesh).
  virtual base::Status mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) = 0;
  /// Back to the default 2D camera over the whole window.
  virtual void end_3d() = 0;

  // Kept meshes: geometry drawn in many frames is handed over once and drawn again from the
  // shell's own copy (in GPU memory where there is one), so its owner need not keep it too.
  /// Drops every kept mesh; the numbers keep_mesh gave out mean nothing any more.
  virtual void forget_meshes() = 0;
  /// Keeps a copy of a mesh (refused as mesh() refuses) -> its number: 0 for the first since
  /// forget_meshes, then 1, 2, ...
  virtual base::Result<std::size_t> keep_mesh(std::span<const Vertex> vertices,
                                        std::span<const std::uint16_t> indices) = 0;
  /// Draws quads (four corners each, in order round the quad) with the current 3D camera,
  /// textured with `id` (nearest texel) and opaque where the texel's alpha byte is `key`, and a
  /// fraction of a texel round such texels (so that geometry along their edges leaves no
  /// crack); elsewhere nothing, not even depth. Refused outside begin_3d/end_3d, for an
  /// unknown texture and for corners that are not whole quads.
  virtual base::Status keyed_quads(TextureId id, std::span<const TexturedCorner> corners,
                                   std::uint8_t key) = 0;
  /// Draws walls over quads (four corners each, as keyed_quads takes them) with the current 3D
  /// camera, read from texture `id`: the texel a fragment's coordinates land on owns the wall,
  /// the texel `walls.step` further is its neighbour (height 0 outside the texture); the wall
  /// stands where the fragment's world z lies between the neighbour's alpha and the owner's
  /// (times walls.level_height, with a 200th of a level to spare) and the neighbour is the lower,
  /// in the owner's colour times walls.shade / 100 (truncated); elsewhere nothing. Refused as
  /// keyed_quads refuses.
  virtual base::Status keyed_walls(TextureId id, std::span<const TexturedCorner> corners,
                                   const WallKeys& walls) = 0;
  /// Drops the input that arrived since this frame began and would reach the next one (keys,
  /// text, clicks, wheel): called after a modal chooser ran, since what was typed meanwhile was
  /// not meant for the game. Keys let go meanwhile are let go; the window's own events stay.
  virtual void drop_pending_input() {}
  /// Makes the window cover its screen (true) or gives it back its own size; the size the
  /// input reports follows from the next frame on.
  virtual void set_fullscreen(bool) {}
  /// Whether the window covers its screen.
  virtual bool fullscreen() const { return false; }
  /// Draws indices first .. first + count - 1 of a kept mesh with the current 3D camera.
  /// Refused outside begin_3d/end_3d and for a mesh or indices that are not there.
  virtual base::Status draw_kept(std::size_t mesh, std::size_t first, std::size_t count) = 0;
};

}  // namespace shell
