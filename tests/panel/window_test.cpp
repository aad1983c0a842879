// The Director in the real program's window under the display: tandry-console --demo signs in
// through the scripted stand-in app-server, opens the Director, sends the "Remix" quick
// request with clicks, shows the proposal and runs it only when Apply is clicked. The window
// is driven with xdotool and looked at through screenshots; where the panel draws each text
// comes from the same panel drawn on the recording shell, and the game's state from
// live.inspect in this process.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "live/client.hpp"
#include "panel/look.hpp"
#include "panel/panel.hpp"
#include "shell/recorder.hpp"
#include "support.hpp"
#include "turn.hpp"
#include "window_shot.hpp"

namespace {

using namespace std::chrono_literals;
using director_test::Script;
using nlohmann::json;
using test_support::find_window;
using test_support::output_of;
using test_support::Rgb;
using test_support::screenshot;
using test_support::Shot;

Rgb rgb(shell::Color c) {
  return {static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f),
          static_cast<int>(c.b * 255 + 0.5f)};
}

// The program under test, ended with the test.
struct Console : test_support::Child {
  explicit Console(const std::vector<std::string>& args) : Child(TANDRY_CONSOLE, args) {}
};

// The window's panel column at its default size, 1100 x 760.
constexpr float kX = 1100 - 407 + 16, kW = 407 - 48, kBottom = 760;

// Where the panel draws its texts for `state`, by the recording shell (same font, same layout).
shell::Recorder drawn(panel::DirectorState& state) {
  shell::Recorder rec;
  rec.step([&](shell::Shell& s) {
    bool agent = true;
    panel::draw_panel(state, s, true, agent, true, kX, kW, kBottom);
    return true;
  });
  return rec;
}

// A text the panel draws shows in the screenshot where the recording shell put it: its colour
// runs from the text's start to its measured end on that line.
void expect_text_at(const Shot& shot, const shell::RecordedText& text) {
  SCOPED_TRACE(text.text);
  const int left = static_cast<int>(text.x), right = static_cast<int>(text.x + text.width);
  const int base = static_cast<int>(text.baseline);
  const auto ink = shot.extent(rgb(text.color), left - 4, right + 6, base - 13, base + 4);
  ASSERT_TRUE(ink) << "nothing of the text's colour there";
  EXPECT_LE(std::abs(ink->first - left), 3);
  EXPECT_LE(std::abs(ink->second - right), 4);
}

json remix_of(pid_t window) {
  const auto report = live::call("live.inspect", {{"window", window}});
  EXPECT_TRUE(report) << report.error();
  return report ? json{{"remix", (*report)["remix"]}, {"voxel", (*report)["voxel"]}} : json();
}

void click(const std::string& window, int x, int y) {
  std::system(("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
               " click 1")
                  .c_str());
  std::this_thread::sleep_for(150ms);
}

TEST(DirectorWindow, RemixProposedThenAppliedByTheUser) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
  if (output_of("command -v xdotool").empty() || output_of("command -v import").empty())
    GTEST_SKIP() << "xdotool and ImageMagick are needed";
  provider_test::TempDir home;
  provider_test::ScopedEnv home_env("HOME", home.path());
  const std::string answer =
      "A 30 second collect challenge on the observed objects, with hearts in 3D. Press Apply.";
  const json collect = {
      {"target", "objects"}, {"art", 2}, {"goal", "collect"}, {"seconds", 30}, {"voxel", true}};
  // One script for both children: the account check stops after the account; the ask goes on.
  Script script;
  script.handshake()
      .call(0, "search", {{"query", "live"}})
      .execute(1, "live.inspect")
      .execute(2, "live.apply", {{"patch", collect}})
      .message(answer)
      .complete();
  provider_test::Standin standin(script.text());

  Console console({"--demo"});
  ASSERT_GT(console.pid(), 0);
  const std::string window = find_window(console, "NES Brambix");
  ASSERT_FALSE(window.empty()) << "the window never showed";
  std::system(("xdotool windowfocus " + window + " 2>/dev/null").c_str());
  std::this_thread::sleep_for(700ms);
  const std::string shot_path = home.path() + "/shot.ppm";

  // The player must be known for a challenge on the objects to validate.
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i) {
    const auto report = live::call("live.inspect", {{"window", console.pid()}});
    found = report && (*report)["player"].is_number_unsigned();
    if (!found) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(found) << "the demo's player was never found";
  const json before = remix_of(console.pid());
  ASSERT_EQ(before["remix"]["goal"], "off");

  // Sign in (the account button), then open the Director.
  click(window, 1100 - 620 + 116, 18 + 18);
  const auto mint = rgb(panel::color::kMint);
  bool signed_in = false;
  for (int i = 0; i < 50 && !signed_in; ++i) {
    std::this_thread::sleep_for(100ms);
    const auto shot = screenshot(window, shot_path);
    signed_in = shot && shot->at(1100 - 620 + 4, 18 + 4).near(mint);  // the active style
  }
  ASSERT_TRUE(signed_in) << "the account button never showed the ChatGPT account";
  click(window, 1100 - 274 + 123, 760 - 55 + 18);

  // The empty chat, as the recording shell draws it.
  panel::DirectorState state;
  state.access = true;
  shell::Recorder idle = drawn(state);
  const auto intro = idle.find_text_containing("Scan the scene");
  ASSERT_TRUE(intro);
  std::this_thread::sleep_for(300ms);
  auto shot = screenshot(window, shot_path);
  ASSERT_TRUE(shot);
  expect_text_at(*shot, *idle.find_text("Sends chat + scene to Codex"));
  expect_text_at(*shot, *intro);

  // "Remix" fills the input, "Send" asks.
  const auto remix = idle.find_text("Remix");
  ASSERT_TRUE(remix);
  click(window, static_cast<int>(remix->x + remix->width / 2), static_cast<int>(remix->baseline - 6));
  const auto send = idle.find_text("Send");
  click(window, static_cast<int>(send->x + send->width / 2), static_cast<int>(send->baseline - 6));

  // The proposal, as it will be drawn: summary, icon, Apply and Discard.
  state.chat = {{std::string(panel::kQuickRequests[1].text), answer}};
  auto patch = remix::read_patch_json(collect);
  ASSERT_TRUE(patch);
  state.proposal = director::Proposal::apply(*patch, 0);
  shell::Recorder proposed = drawn(state);
  const auto apply = proposed.find_text("Apply");
  ASSERT_TRUE(apply);
  const auto summary = proposed.find_text_containing("3D / Objects");
  ASSERT_TRUE(summary);
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    std::this_thread::sleep_for(100ms);
    shot = screenshot(window, shot_path);
    // Apply's body is mint where Send's grey Clear neighbour stood.
    shown = shot &&
            shot->at(static_cast<int>(kX + 0.5f * kW - 8), static_cast<int>(kBottom - 88 - 20)).near(mint) &&
            shot->extent(mint, static_cast<int>(kX), static_cast<int>(kX + kW),
                         static_cast<int>(summary->baseline) - 13, static_cast<int>(summary->baseline) + 4);
  }
  ASSERT_TRUE(shown) << "no proposal in the panel";
  std::this_thread::sleep_for(200ms);
  shot = screenshot(window, shot_path);
  ASSERT_TRUE(shot);
  for (const auto& text : proposed.texts()) {
    if (text.text == "Apply" || text.text == "Discard" || text.text == "YOU" || text.text == "CODEX" ||
        text.text.starts_with("3D / Objects") || text.text.starts_with("A 30 second"))
      expect_text_at(*shot, text);
  }
  // The heart icon beside the summary: its squares in lilac, mint and white.
  int icon_squares = 0;
  for (const auto& r : proposed.rects()) {
    if (r.rect.w != 5 || r.rect.h != 5) continue;
    ++icon_squares;
    EXPECT_TRUE(
        shot->at(static_cast<int>(r.rect.x) + 2, static_cast<int>(r.rect.y) + 2).near(rgb(r.color), 4))
        << r.rect.x << "," << r.rect.y;
  }
  EXPECT_EQ(icon_squares, 64);
  EXPECT_EQ(remix_of(console.pid()), before) << "nothing runs before Apply";

  // Apply runs the challenge through the window's own bridge.
  click(window, static_cast<int>(apply->x + apply->width / 2), static_cast<int>(apply->baseline - 6));
  json after;
  for (int i = 0; i < 50; ++i) {
    after = remix_of(console.pid());
    if (after["remix"]["goal"] == "collect") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(after["remix"]["goal"], "collect") << after.dump();
  EXPECT_EQ(after["remix"]["target"], "objects");
  EXPECT_EQ(after["remix"]["art"], 2);
  EXPECT_EQ(after["voxel"], true);
  EXPECT_FALSE(after["remix"]["objects"].empty()) << "the challenge runs on the observed objects";

  state.proposal.reset();
  state.chat.back().answer += " [Applied]";
  state.status = "Applied   /   0 restores original";
  state.lines.reset();
  shell::Recorder applied = drawn(state);
  const auto status = applied.find_text("Applied   /   0 restores original");
  ASSERT_TRUE(status);
  std::this_thread::sleep_for(300ms);
  shot = screenshot(window, shot_path);
  ASSERT_TRUE(shot);
  expect_text_at(*shot, *status);
  const auto tagged = applied.find_text_containing("[Applied]");
  ASSERT_TRUE(tagged);
  expect_text_at(*shot, *tagged);
}

}  // namespace
