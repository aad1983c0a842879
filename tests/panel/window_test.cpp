// The Director in the real program's window under the display: tandry-console --demo signs in
// through the scripted stand-in app-server, opens the Director, sends the "Remix" quick
// request with clicks, shows the proposal and runs it only when Apply is clicked. The window
// is driven with xdotool and looked at through screenshots; where the panel draws each text
// comes from the same panel drawn on the recording shell, and the game's state from
// live.inspect in this process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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

extern char** environ;

namespace {

using namespace std::chrono_literals;
using director_test::Script;
using nlohmann::json;

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), p)) out += buffer.data();
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool near(Rgb o, int tolerance = 3) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};

Rgb rgb(shell::Color c) {
  return {static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f),
          static_cast<int>(c.b * 255 + 0.5f)};
}

struct Shot {
  int w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  Rgb at(int x, int y) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
  // The leftmost and rightmost columns in the band that hold `colour`, or nothing.
  std::optional<std::pair<int, int>> extent(Rgb colour, int x0, int x1, int y0, int y1) const {
    std::optional<std::pair<int, int>> out;
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
        if (!at(x, y).near(colour, 40)) continue;
        if (!out) out = {x, x};
        out->first = std::min(out->first, x);
        out->second = std::max(out->second, x);
      }
    return out;
  }
};

std::optional<Shot> screenshot(const std::string& window, const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::remove(path.c_str());
    std::system(("timeout 10 import -window " + window + " -depth 8 ppm:" + path + " 2>/dev/null").c_str());
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Shot s;
    int max = 0;
    if (!(in >> magic >> s.w >> s.h >> max) || magic != "P6" || max != 255) continue;
    in.get();
    s.pixels.resize(static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h) * 3);
    in.read(reinterpret_cast<char*>(s.pixels.data()), static_cast<std::streamsize>(s.pixels.size()));
    if (in) return s;
  }
  return std::nullopt;
}

class Console {
 public:
  explicit Console(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(TANDRY_CONSOLE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TANDRY_CONSOLE, nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~Console() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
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
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = output_of("xdotool search --pid " + std::to_string(console.pid()) +
                       " --name 'NES Brambix' 2>/dev/null | head -1");
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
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
