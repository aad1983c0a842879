// The Director panel in the player loop, through the recording shell: the reserved column, the
// panel drawn with the account, live switch and bridge the loop has, the keyboard going to its
// input, and update_director running while the panel is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../provider/support.hpp"
#include "main/player.hpp"
#include "provider/codex.hpp"
#include "support.hpp"

namespace {

using app::testing::demo_launch;
using app::testing::Harness;
using app::testing::TempHome;
using shell::Key;

const std::string kSignedIn =
    "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"result\":{\"account\":{\"type\":"
    "\"chatgpt\"}}}\n";

// A demo player opened with "--director", its bridge running (unless `live` is false), signed
// in through the stand-in.
struct SignedIn {
  explicit SignedIn(bool live = true) : standin(kSignedIn), h(launch(), {.live = live}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (h.player->account_state() != provider::account::kSignedIn &&
           std::chrono::steady_clock::now() < until) {
      h.step();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    h.step();
  }
  static lib::Launch launch() {
    lib::Launch l = demo_launch();
    l.director = true;
    return l;
  }
  // Presses inside the panel's input box.
  void focus() {
    const float column = h.player->geometry().column;
    h.rec.click(column + 20, static_cast<float>(h.rec.input().height) - 88 - 75);
    h.step();
  }

  TempHome home;
  provider_test::Standin standin;
  Harness h;
};

TEST(PlayerDirector, PanelInTheReservedColumnWithAccess) {
  SignedIn s;
  ASSERT_EQ(s.h.player->account_state(), provider::account::kSignedIn);
  ASSERT_TRUE(s.h.player->has_bridge());
  EXPECT_TRUE(s.h.player->agent_enabled()) << "the demo starts with the live switch on";
  EXPECT_TRUE(s.h.player->director().open);
  EXPECT_TRUE(s.h.player->director().access);
  const auto header = s.h.text("AI DIRECTOR");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->x, 1100 - 407 + 16) << "the panel's column at w = 1100";
  EXPECT_TRUE(s.h.text("Sends chat + scene to Codex"));
  EXPECT_TRUE(s.h.text("Send"));
  EXPECT_TRUE(s.h.text("Game controls"));

  // L turns the live switch off: the panel loses access on the next frame.
  s.h.rec.tap(Key::L);
  s.h.steps(2);
  EXPECT_FALSE(s.h.player->director().access);
  EXPECT_TRUE(s.h.text("Live access is off."));
  s.h.click_label("Enable Live");
  s.h.steps(2);
  EXPECT_TRUE(s.h.player->agent_enabled());
  EXPECT_TRUE(s.h.text("Sends chat + scene to Codex"));
}

// Signed in and the live switch on, but no bridge: the Director may not ask.
TEST(PlayerDirector, NoAccessWithoutTheBridge) {
  SignedIn s(false);
  ASSERT_EQ(s.h.player->account_state(), provider::account::kSignedIn);
  ASSERT_FALSE(s.h.player->has_bridge());
  EXPECT_TRUE(s.h.player->agent_enabled());
  EXPECT_TRUE(s.h.player->director().open);
  EXPECT_FALSE(s.h.player->director().access);
  EXPECT_TRUE(s.h.text("Local bridge offline."));
  EXPECT_FALSE(s.h.text("Sends chat + scene to Codex"));
  EXPECT_FALSE(s.h.text("Send"));
  EXPECT_FALSE(s.h.text("Enable Live"));
}

TEST(PlayerDirector, TypingGoesToTheInputOnly) {
  SignedIn s;
  s.focus();
  ASSERT_TRUE(s.h.player->director().focused);
  s.h.player->machine()->set_rule(4);
  s.h.rec.key_down(Key::Right);
  s.h.rec.type("oli0");
  s.h.rec.tap(Key::O);
  s.h.rec.tap(Key::L);
  s.h.rec.tap(Key::I);
  s.h.rec.tap(Key::Num0);
  s.h.step();
  EXPECT_EQ(s.h.player->director().input, "oli0");
  EXPECT_EQ(s.h.open_calls, 0);
  EXPECT_TRUE(s.h.player->agent_enabled());
  EXPECT_FALSE(s.h.player->inspecting());
  EXPECT_EQ(s.h.player->last_controller(), 0u);
  EXPECT_EQ(s.h.player->machine()->recipe().rule, 4) << "0 is typed, not a restore";

  s.h.rec.tap(Key::Escape);
  s.h.step();
  s.h.rec.tap(Key::Num0);
  s.h.step();
  EXPECT_EQ(s.h.player->machine()->recipe().rule, 0) << "without focus 0 restores";
  EXPECT_EQ(s.h.player->last_controller(), lib::pack({.right = true}));
}

TEST(PlayerDirector, ClosedPanelStillResetsOnANewCartridge) {
  TempHome home;
  Harness h(demo_launch(), {.live = true});
  h.steps(2);
  h.player->director().chat.push_back({"Scan", "Ready."});
  h.player->director().status = "Applied   /   0 restores original";
  ASSERT_FALSE(h.player->director().open);
  h.next_open = home.write("other.nes", app::testing::spin_cartridge(1));
  h.rec.tap(Key::O);
  h.steps(3);
  ASSERT_EQ(h.player->message(), "Local cartridge loaded");
  EXPECT_TRUE(h.player->director().chat.empty());
  EXPECT_EQ(h.player->director().status, "");
  EXPECT_EQ(h.player->director().generation, h.player->machine()->generation());
}

}  // namespace
