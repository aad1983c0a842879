#pragma once
// OpenGL 3.3 core drawing behind the window: a batched 2D pass (rectangles, RGBA textures and
// glyphs from the font atlas share one shader and one vertex stream) and a 3D mesh pass.
// Internal to the shell; needs a current GL context.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "shell/font.hpp"
#include "shell/shell.hpp"

namespace shell {

class Renderer {
 public:
  /// Compiles the shaders and makes the buffers; the context must be current.
  static base::Result<std::unique_ptr<Renderer>> create(Font& font);
  ~Renderer();

  /// Starts a frame: 2D camera over logical w x h, drawn into a framebuffer of fb_w x fb_h.
  void begin_frame(int w, int h, int fb_w, int fb_h);
  /// Draws everything still batched.
  void flush();

  void clear(Color color);
  void rect(Rect r, Color color, float opacity);
  void text(std::string_view utf8, float x, float baseline, float size, Color color);
  base::Result<TextureId> create_texture(int w, int h);
  base::Status update_texture(TextureId id, std::span<const std::uint8_t> rgba);
  void texture(TextureId id, Rect dest, Color tint, Filter filter = Filter::Nearest);
  void begin_3d(const Camera& camera);
  base::Status mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices);
  void end_3d();
  bool in_3d() const { return in_3d_; }
  void forget_meshes();
  base::Result<std::size_t> keep_mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices);
  base::Status draw_kept(std::size_t mesh, std::size_t first, std::size_t count);
  base::Status keyed_quads(TextureId id, std::span<const TexturedCorner> corners, std::uint8_t key);
  base::Status keyed_walls(TextureId id, std::span<const TexturedCorner> corners, const WallKeys& walls);
  /// Nothing when `id` is a texture, else why not.
  base::Status check_texture(TextureId id) const;
  /// Nothing when update_texture would take `bytes` bytes for texture `id`, else why not.
  base::Status check_update(TextureId id, std::size_t bytes) const;
  /// Nothing when draw_kept of these indices would draw (outside a 3D pass too), else why not.
  base::Status check_draw_kept(std::size_t mesh, std::size_t first, std::size_t count) const;

  /// RGBA of a rectangle of logical pixels, rows top first, after drawing what is batched.
  std::vector<std::uint8_t> read_pixels(int x, int y, int w, int h);

  /// Draw calls issued since begin_frame (2D batches and meshes).
  int draw_calls() const { return draw_calls_; }

 private:
  // The kinds of 2D quad. Solid, image, glyph and sharp image quads each have their own shader;
  // an opaque image (an RGBA texture without transparency, drawn untinted) is an image drawn
  // unblended.
  static constexpr std::uint8_t kSolid = 0, kImage = 1, kGlyph = 2, kSharp = 3, kOpaqueImage = 4,
                                kOpaqueSharp = 5;
  static constexpr std::size_t kKinds = 4;
  static constexpr std::size_t shader_of(std::uint8_t kind) {
    return kind == kOpaqueImage ? kImage : kind == kOpaqueSharp ? kSharp : kind;
  }
  struct Vertex2D {
    float x, y, u, v;
    std::uint8_t rgba[4];
    std::uint8_t kind;  // one of the kinds above (read by flush, not by the shaders)
  };
  struct Program2D {
    unsigned name = 0;
    int proj = -1;
  };
  struct Vertex3D {  // what the 3D shader reads of a Vertex
    float x, y, z;
    std::array<std::uint8_t, 4> rgba;
  };
  struct Kept {  // where a kept mesh lies in the kept buffers
    std::size_t first_vertex = 0, first_index = 0, indices = 0;
  };
  struct TextureInfo {
    unsigned name = 0;
    int w = 0, h = 0;
    bool opaque = false;  // every pixel of the last upload has full alpha
  };
  static bool opaque_quad(const Vertex2D& v) {
    return v.kind == kOpaqueImage || v.kind == kOpaqueSharp || (v.kind == kSolid && v.rgba[3] == 255);
  }

  explicit Renderer(Font& font) : font_(font) {}
  base::Status init();
  void quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
            const std::uint8_t rgba[4], std::uint8_t kind);
  void upload_atlas();
  int to_fb_x(float x) const;
  int to_fb_y(float y) const;

  Font& font_;
  std::array<Program2D, kKinds> programs_2d_{};
  unsigned program_3d_ = 0, program_keyed_ = 0;
  int u_mvp_3d_ = -1, u_mvp_keyed_ = -1, u_key_ = -1;
  std::array<float, 16> mvp_3d_{};  // the 3D camera's matrix, for the keyed quads of its pass
  unsigned vao_keyed_ = 0, vbo_keyed_ = 0;
  unsigned program_walls_ = 0;
  int u_mvp_walls_ = -1, u_step_ = -1, u_shade_ = -1, u_level_height_ = -1;
  // Checks a keyed draw, binds the texture and puts `program` in use with the camera's matrix;
  // false when there is nothing to draw.
  base::Result<bool> begin_keyed(TextureId id, std::span<const TexturedCorner> corners, unsigned program,
                                 int mvp);
  // Draws the quads as triangles and returns to the meshes' program.
  void end_keyed(std::span<const TexturedCorner> corners);
  std::vector<TexturedCorner> keyed_triangles_;  // keyed quads as triangles, reused
  unsigned vao_2d_ = 0, vbo_2d_ = 0, ibo_2d_ = 0;
  unsigned vao_3d_ = 0, vbo_3d_ = 0, ibo_3d_ = 0;
  void make_mesh_buffers(unsigned& vao, unsigned& vbo, unsigned& ibo);
  void point_mesh_attributes();
  void make_3d_buffers();
  void size_3d_buffers(std::size_t vertices, std::size_t indices);

  std::size_t vertices_3d_used_ = 0, indices_3d_used_ = 0;  // cursors into the 3D buffers
  std::size_t vertices_3d_cap_ = 0, indices_3d_cap_ = 0;    // their sizes, 0 until first needed
  std::size_t vertices_3d_pass_ = 0, indices_3d_pass_ = 0;  // what the current 3D pass drew
  int meshes_3d_pass_ = 0;
  std::vector<Vertex3D> staging_;  // one mesh's vertices on their way to the buffer
  void make_kept_buffers();
  void size_kept_buffers(std::size_t vertices, std::size_t indices, bool keep_contents);
  void after_3d_draw();
  void drop_fences();
  std::array<void*, 2> in_flight_{};  // fences of the 3D batches handed over and maybe not drawn yet
  std::size_t next_fence_ = 0;
  unsigned vao_kept_ = 0, vbo_kept_ = 0, ibo_kept_ = 0;
  std::vector<Kept> kept_;
  std::size_t kept_vertices_ = 0, kept_indices_ = 0;          // used by the kept meshes
  std::size_t kept_vertices_cap_ = 0, kept_indices_cap_ = 0;  // the kept buffers' sizes
  unsigned atlas_ = 0;
  unsigned white_ = 0;  // 1 x 1 texture bound when a batch has no RGBA texture
  unsigned linear_sampler_ = 0;  // what sharp images are read through (textures are nearest)
  std::vector<Vertex2D> batch_;
  unsigned batch_image_ = 0;  // GL texture the batch samples in mode 1; 0 none yet
  std::vector<TextureInfo> textures_;
  int w_ = 0, h_ = 0, fb_w_ = 0, fb_h_ = 0;
  bool in_3d_ = false;
  int draw_calls_ = 0;
};

}  // namespace shell
