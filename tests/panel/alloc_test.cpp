// The open panel's steady frames allocate nothing: an idle chat, a focused input with text, and
// a pending proposal are drawn again and again through a shell that keeps nothing, with the
// C++ allocation functions counting. Wrapping happens once, when a text or the width changes.
#include <gtest/gtest.h>

#include <functional>

#include "alloc_count.hpp"
#include "lib/machine.hpp"
#include "null_shell.hpp"
#include "panel/panel.hpp"
#include "shell/input.hpp"

namespace {

using test_support::NullShell;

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
