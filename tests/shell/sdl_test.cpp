// Tests that need to reach SDL behind the window's back: a game controller plugged in through
// SDL's virtual joystick, and the quit request a closed window sends. They alone, outside
// src/shell, talk to SDL directly.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/window.hpp"

namespace {

const shell::Input& frame(shell::Window& w) {
  EXPECT_TRUE(w.begin_frame());
  w.end_frame();
  return w.input();
}

// A window to test on, without vsync (nothing to wait for); the test is skipped with no display.
class OpenWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    shell::Config config;
    config.vsync = false;
    auto opened = shell::Window::open(config);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window_ = std::move(*opened);
  }

  std::unique_ptr<shell::Window> window_;
};
using WindowPad = OpenWindow;
using WindowDrop = OpenWindow;
using WindowFullscreen = OpenWindow;

TEST_F(WindowPad, PluggedPadReportsButtonsAndStickUnpluggedNothing) {
  shell::Window& window = *window_;
  EXPECT_FALSE(frame(window).pad.connected) << "no pad plugged in";
  EXPECT_FALSE(frame(window).pad.a);

  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "shell test pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) GTEST_SKIP() << "no virtual joysticks: " << SDL_GetError();
  SDL_Joystick* stick = SDL_JoystickOpen(index);
  ASSERT_NE(stick, nullptr) << SDL_GetError();
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 32767);

  shell::Pad pad;
  for (int i = 0; i < 20 && !(pad.connected && pad.a); ++i) pad = frame(window).pad;
  EXPECT_TRUE(pad.connected);
  EXPECT_TRUE(pad.a);
  EXPECT_FALSE(pad.b);
  EXPECT_TRUE(pad.start);
  EXPECT_FALSE(pad.back);
  EXPECT_TRUE(pad.left);
  EXPECT_FALSE(pad.right);
  EXPECT_FALSE(pad.up);
  EXPECT_EQ(pad.stick_x, -1) << "the stick's far left is exactly -1";
  EXPECT_EQ(pad.stick_y, 1) << "down is positive";

  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 0);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_BACK, 1);
  for (int i = 0; i < 20 && pad.a; ++i) pad = frame(window).pad;
  EXPECT_FALSE(pad.a);
  EXPECT_TRUE(pad.back);

  SDL_JoystickClose(stick);
  SDL_JoystickDetachVirtual(index);
  for (int i = 0; i < 20 && pad.connected; ++i) pad = frame(window).pad;
  EXPECT_FALSE(pad.connected) << "unplugged: the pad has no effect";
  EXPECT_FALSE(pad.start);
}

TEST_F(WindowDrop, AFileDroppedOnTheWindowArrivesAsItsPathForOneFrame) {
  shell::Window& window = *window_;
  EXPECT_TRUE(frame(window).dropped.empty());
  // What SDL sends for a drop: the path in memory the receiver frees.
  for (const char* path : {"/tmp/Game One.nes", "/tmp/folder"}) {
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = SDL_strdup(path);
    drop.drop.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
    ASSERT_EQ(SDL_PushEvent(&drop), 1) << SDL_GetError();
  }
  const auto dropped = frame(window).dropped;
  EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/Game One.nes", "/tmp/folder"}));
  EXPECT_TRUE(frame(window).dropped.empty()) << "each drop arrives once";
}

TEST_F(WindowFullscreen, TheWindowCoversTheScreenAndComesBack) {
  shell::Window& window = *window_;
  SDL_DisplayMode mode{};
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &mode), 0) << SDL_GetError();
  window.set_fullscreen(true);
  EXPECT_TRUE(window.fullscreen());
  int w = 0;
  for (int i = 0; i < 100 && w != mode.w; ++i) {
    w = frame(window).width;
    SDL_Delay(10);
  }
  EXPECT_EQ(w, mode.w);
  window.set_fullscreen(false);
  EXPECT_FALSE(window.fullscreen());
  for (int i = 0; i < 100 && w != 1100; ++i) {
    w = frame(window).width;
    SDL_Delay(10);
  }
  EXPECT_EQ(w, 1100);
}

TEST(WindowRun, RunsTheRoutineUntilItStopsOrTheWindowCloses) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  shell::Config config;
  config.vsync = false;
  int calls = 0;
  base::Status ran = shell::run(config, [&](shell::Shell& sh) {
    ++calls;
    EXPECT_EQ(sh.input().width, 1100);
    sh.clear(shell::Color::rgb(12, 16, 29));
    return calls < 4;
  });
  EXPECT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(calls, 4) << "the frame whose routine returns false is the last";

  calls = 0;
  ran = shell::run(config, [&](shell::Shell&) {
    if (++calls == 3) {
      // What the window system sends when the user closes the window.
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
    return calls < 100;
  });
  EXPECT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(calls, 3) << "closing the window ends the loop before the next frame";
}

}  // namespace
