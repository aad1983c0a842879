#pragma once
// A shell without a window, for tests: scripted input goes in, every draw call of a frame is
// recorded. Text widths come from the real built-in font, so layouts match the window's.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/font.hpp"
#include "shell/shell.hpp"

namespace shell {

struct RecordedClear {
  Color color;
};
struct RecordedRect {
  Rect rect;
  Color color;
  float opacity = 1;
};
struct RecordedText {
  std::string text;
  float x = 0, baseline = 0, size = 0;
  Color color;
  float width = 0;  // as text_width measures it
};
struct RecordedTexture {
  TextureId id = 0;
  int width = 0, height = 0;  // the texture's own size
  Rect dest;
  Color tint;
  Filter filter = Filter::Nearest;
};
struct RecordedMesh {
  std::size_t vertices = 0, indices = 0;  // for a kept mesh, all its vertices and the indices drawn
  Camera camera;
  std::optional<std::size_t> kept;  // the kept mesh drawn, if it was one
};
struct RecordedKeyedQuads {
  TextureId id = 0;
  std::vector<TexturedCorner> corners;  // four a quad
  std::uint8_t key = 0;
  Camera camera;
};
struct RecordedKeyedWalls {
  TextureId id = 0;
  std::vector<TexturedCorner> corners;  // four a quad
  WallKeys walls;
  Camera camera;
};
/// A kept mesh as the recorder holds it.
struct KeptMesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint16_t> indices;
};
using RecordedItem = std::variant<RecordedClear, RecordedRect, RecordedText, RecordedTexture, RecordedMesh,
                                  RecordedKeyedQuads, RecordedKeyedWalls>;

class Recorder final : public Shell {
 public:
  /// A recorder whose window is 1100 x 760 and whose frames take 1/60 s until told otherwise.
  Recorder();

  // Script for the coming frame. Held keys, the mouse position and button, the window size,
  // the frame time and the pad stay as set until changed.
  void key_down(Key k) { events_.key_down(k); }
  void key_up(Key k) { events_.key_up(k); }
  void key_repeat(Key k) { events_.key_down(k, true); }
  /// Down and up before the frame: pressed this frame, not held.
  void tap(Key k);
  void type(std::string_view utf8) { events_.text(utf8); }
  /// A file or folder dropped on the window before the frame.
  void drop(std::string_view path) { events_.drop(path); }
  /// The size the window takes in fullscreen (1920 x 1080 until told otherwise).
  void set_screen_size(int w, int h) { screen_w_ = w, screen_h_ = h; }
  void move_mouse(float x, float y) { events_.mouse_move(x, y); }
  void mouse_down() { events_.mouse_button(true); }
  void mouse_up() { events_.mouse_button(false); }
  /// Moves to (x, y) and presses and releases the left button before the frame.
  void click(float x, float y);
  void scroll(float dy, float dx = 0) { events_.wheel(dx, dy); }
  void resize(int w, int h) { events_.resize(w, h); }
  void set_frame_time(float seconds) { frame_seconds_ = seconds; }
  void set_pad(const Pad& p) { events_.pad(p); }

  /// Runs one frame: forgets the previous frame's draws, hands the routine this frame's input
  /// and records what it draws. Returns what the routine returns.
  bool step(const std::function<bool(Shell&)>& routine);
  /// Steps until the routine returns false or `max_frames` ran; returns the frames run.
  int run(const std::function<bool(Shell&)>& routine, int max_frames);

  /// Frames stepped so far.
  int frames() const { return frames_; }

  // What the last frame drew, in order.
  const std::vector<RecordedItem>& items() const { return items_; }
  std::vector<RecordedRect> rects() const { return only<RecordedRect>(); }
  std::vector<RecordedText> texts() const { return only<RecordedText>(); }
  std::vector<RecordedTexture> textures() const { return only<RecordedTexture>(); }
  std::vector<RecordedMesh> meshes() const { return only<RecordedMesh>(); }
  std::vector<RecordedKeyedQuads> keyed_draws() const { return only<RecordedKeyedQuads>(); }
  std::vector<RecordedKeyedWalls> wall_draws() const { return only<RecordedKeyedWalls>(); }
  std::optional<Color> cleared() const;
  /// The first text drawn with exactly this string, if any.
  std::optional<RecordedText> find_text(std::string_view text) const;
  /// The first text whose string contains `part`, if any.
  std::optional<RecordedText> find_text_containing(std::string_view part) const;
  /// The meshes kept since the last forget_meshes, in keep order.
  std::span<const KeptMesh> kept_meshes() const { return kept_; }
  /// Whether the frame ended inside begin_3d without end_3d.
  bool in_3d() const { return camera_.has_value(); }

  // Textures: their current pixels and how often each was created or updated, over all frames.
  int textures_created() const { return static_cast<int>(textures_store_.size()); }
  std::span<const std::uint8_t> texture_pixels(TextureId id) const;
  int texture_updates(TextureId id) const;
  /// Updates of any texture during the last frame.
  int frame_texture_updates() const { return frame_updates_; }

  // Shell
  const Input& input() const override { return events_.current(); }
  void clear(Color color) override;
  void rect(Rect r, Color color, float opacity = 1) override;
  void text(std::string_view utf8, float x, float baseline, float size, Color color) override;
  float text_width(std::string_view utf8, float size) override;
  base::Result<TextureId> create_texture(int w, int h) override;
  base::Status update_texture(TextureId id, std::span<const std::uint8_t> rgba) override;
  void texture(TextureId id, Rect dest, Color tint = kWhite, Filter filter = Filter::Nearest) override;
  void begin_3d(const Camera& camera) override;
  base::Status mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) override;
  void end_3d() override;
  base::Status keyed_quads(TextureId id, std::span<const TexturedCorner> corners, std::uint8_t key) override;
  base::Status keyed_walls(TextureId id, std::span<const TexturedCorner> corners,
                           const WallKeys& walls) override;
  void drop_pending_input() override { events_.drop_pending(); }
  /// Takes the screen's size from the next frame on, and back the window's own when it ends.
  void set_fullscreen(bool on) override;
  bool fullscreen() const override { return fullscreen_; }
  void forget_meshes() override { kept_.clear(); }
  base::Result<std::size_t> keep_mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) override;
  base::Status draw_kept(std::size_t mesh, std::size_t first, std::size_t count) override;

  /// The built-in font the recorder measures with.
  Font& font() { return font_; }

 private:
  struct StoredTexture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    int updates = 0;
  };

  template <typename T>
  std::vector<T> only() const {
    std::vector<T> out;
    for (const RecordedItem& item : items_)
      if (const T* t = std::get_if<T>(&item)) out.push_back(*t);
    return out;
  }
  const StoredTexture* find_texture(TextureId id) const;
  // What keyed quads and walls must pass: their corners, a 3D camera and a known texture.
  base::Status check_corners(TextureId id, std::span<const TexturedCorner> corners) const;

  Font font_;
  InputState events_;
  float frame_seconds_ = 1.0f / 60.0f;
  int frames_ = 0;
  std::vector<RecordedItem> items_;
  std::vector<StoredTexture> textures_store_;  // id - 1 indexes it
  int frame_updates_ = 0;
  std::optional<Camera> camera_;
  std::vector<KeptMesh> kept_;
  bool fullscreen_ = false;
  int screen_w_ = 1920, screen_h_ = 1080;
  int window_w_ = 0, window_h_ = 0;  // the size to come back to from fullscreen
};

}  // namespace shell
