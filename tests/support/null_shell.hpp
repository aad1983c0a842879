#pragma once
// A shell that draws nothing and keeps nothing, so a test that counts allocations counts only
// the code under test. Widths are a fixed share of the size per byte; kept meshes are numbered.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "shell/input.hpp"
#include "shell/shell.hpp"

namespace test_support {

class NullShell final : public shell::Shell {
 public:
  NullShell() {
    events_.resize(1100, 760);
    events_.begin_frame(1.0f / 60);
  }
  void next(const std::function<void(shell::InputState&)>& script = {}) {
    if (script) script(events_);
    events_.begin_frame(1.0f / 60);
  }
  const shell::Input& input() const override { return events_.current(); }
  void clear(shell::Color) override {}
  void rect(shell::Rect, shell::Color, float) override {}
  void text(std::string_view, float, float, float, shell::Color) override {}
  float text_width(std::string_view utf8, float size) override {
    return static_cast<float>(utf8.size()) * size / 2;
  }
  base::Result<shell::TextureId> create_texture(int, int) override { return 1; }
  base::Status update_texture(shell::TextureId, std::span<const std::uint8_t>) override { return {}; }
  void texture(shell::TextureId, shell::Rect, shell::Color, shell::Filter) override {}
  void begin_3d(const shell::Camera&) override {}
  base::Status mesh(std::span<const shell::Vertex>, std::span<const std::uint16_t>) override { return {}; }
  void end_3d() override {}
  void forget_meshes() override { kept_ = 0; }
  base::Result<std::size_t> keep_mesh(std::span<const shell::Vertex>, std::span<const std::uint16_t>) override {
    return kept_++;
  }
  base::Status draw_kept(std::size_t, std::size_t, std::size_t) override { return {}; }
  base::Status keyed_quads(shell::TextureId, std::span<const shell::TexturedCorner>, std::uint8_t) override {
    return {};
  }
  base::Status keyed_walls(shell::TextureId, std::span<const shell::TexturedCorner>,
                           const shell::WallKeys&) override {
    return {};
  }

 private:
  shell::InputState events_;
  std::size_t kept_ = 0;
};

}  // namespace test_support
