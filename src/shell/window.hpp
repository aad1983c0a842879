#pragma once
// The real window: SDL2 for the window, events and the OpenGL 3.3 core context, drawing through
// the shell's GL renderer. No SDL or GL header leaks out of this one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace shell {

/// What the window is asked for before anything runs.
struct Config {
  std::string title = "Tandry Games    /    NES Brambix";
  int width = 1100, height = 760;  // logical pixels
  bool resizable = true;
  bool fullscreen = false;
  bool high_dpi = false;  // off: window pixels are framebuffer pixels
  int samples = 1;        // 1: no multisampling
  /// Wait for the display between frames (and never run faster than about 60 frames a second
  /// when the display does not make us wait). Off only for measuring.
  bool vsync = true;
};

class Window final : public Shell {
 public:
  /// Opens the window and its GL context; fails with SDL's or GL's own message.
  static base::Result<std::unique_ptr<Window>> open(const Config& config);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  /// Takes the events since the last frame and starts drawing a new one. False once the
  /// window has been asked to close.
  bool begin_frame();
  /// Draws the frame and shows it, unless it is the very picture the window shows already.
  void end_frame();

  std::string title() const;
  /// Current window size in logical pixels.
  int width() const;
  int height() const;
  /// Whether the framebuffer was created with multisampling.
  bool multisampled() const;
  bool resizable() const;
  bool fullscreen() const override;
  void set_fullscreen(bool on) override;
  /// Framebuffer size in pixels (equal to the window size without high-DPI).
  int framebuffer_width() const;
  int framebuffer_height() const;

  /// RGBA of a rectangle of the frame being drawn, rows top first. Call before end_frame.
  std::vector<std::uint8_t> read_pixels(int x, int y, int w, int h);
  /// Draw calls of the last frame drawn (2D batches and meshes).
  int draw_calls() const;
  /// Frames drawn and shown so far. A frame that asks for exactly what the window shows already
  /// is not drawn again, unless the system may have dropped the window's contents.
  std::uint64_t frames_drawn() const;

  // Shell
  const Input& input() const override;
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
  void drop_pending_input() override;
  void forget_meshes() override;
  base::Result<std::size_t> keep_mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) override;
  base::Status draw_kept(std::size_t mesh, std::size_t first, std::size_t count) override;

 private:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Opens the window and calls `routine` once per frame, with that frame's input and drawing,
/// until it returns false or the window is closed. Fails only when the window cannot open.
base::Status run(const Config& config, const std::function<bool(Shell&)>& routine);

}  // namespace shell
