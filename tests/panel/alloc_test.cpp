// The open panel's steady frames allocate nothing: an idle chat, a focused input with text, and
// a pending proposal are drawn again and again through a shell that keeps nothing, with the
// C++ allocation functions counting. Wrapping happens once, when a text or the width changes.
#include <gtest/gtest.h>

#include <functional>

#include "alloc_count.hpp"
#include "lib/machine.hpp"
#include "panel/panel.hpp"
#include "shell/input.hpp"

namespace {

// A shell that draws nothing and keeps nothing; widths are a fixed share of the size per byte.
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
  void texture(shell::TextureId, shell::Rect, shell::Color) override {}
  void begin_3d(const shell::Camera&) override {}
  base::Status mesh(std::span<const shell::Vertex>, std::span<const std::uint16_t>) override { return {}; }
  void end_3d() override {}
  void forget_meshes() override {}
  base::Result<std::size_t> keep_mesh(std::span<const shell::Vertex>,
                                      std::span<const std::uint16_t>) override {
    return 0;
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
};

TEST(PanelAllocations, SteadyFramesAllocateNothing) {
  if (!alloc_count::available()) GTEST_SKIP() << "AddressSanitizer owns the allocation functions";
  auto machine = lib::Machine::load_demo();
  ASSERT_TRUE(machine) << machine.error();
  NullShell shell;
  panel::DirectorState state;
  bool agent = true;
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      panel::update_director(state, *machine, true);
      panel::draw_panel(state, shell, true, agent, true, 709, 359, 760);
      shell.next();
    }
  };
  frames(2);
  for (int i = 0; i < 6; ++i)
    state.chat.push_back({"Inspect this scene please", "The player walks right; three gems wait."});
  state.status = "Applied   /   0 restores original";
  state.input = "Make the gems hearts";
  state.lines.reset();
  frames(2);
  alloc_count::start();
  frames(30);
  EXPECT_EQ(alloc_count::stop(), 0) << "an idle chat";

  state.focused = true;
  frames(2);
  alloc_count::start();
  frames(30);
  EXPECT_EQ(alloc_count::stop(), 0) << "a focused input with its caret";

  remix::Patch patch;
  patch.art = 2;
  patch.goal = remix::Goal::Collect;
  state.proposal = director::Proposal::apply(patch, machine->generation());
  frames(2);
  alloc_count::start();
  frames(30);
  EXPECT_EQ(alloc_count::stop(), 0) << "a pending proposal with its icon";
}

}  // namespace
