// The real program in a real window: tandry-console --demo under the display, driven with
// xdotool, looked at through ImageMagick screenshots and reached over its live socket.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "live/client.hpp"
#include "support.hpp"
#include "window_shot.hpp"

namespace {

using namespace std::chrono_literals;
using app::testing::TempHome;
using test_support::find_window;
using test_support::output_of;
using test_support::Rgb;
using test_support::screenshot;
using test_support::Shot;

bool have(const char* program) {
  return !output_of(std::string("command -v ") + program).empty();
}

// Where the 2D view shows the NES picture in the default window: scaled by 608 / 240 into the
// 770 x 608 game area at (20, 80), centred on a whole pixel, through the sharp filter.
constexpr double kScale = 608.0 / 240;
constexpr double kPictureX = 81, kPictureY = 80;

int key(Rgb c) {
  return c.r << 16 | c.g << 8 | c.b;
}

// The colour most particular to a screen rectangle: frequent inside it, rare in the rest of
// the game picture. For the player's bounding box that is one of its sprite's own colours.
// Only pixels inside a block of one colour count: the sharp filter's blended edge pixels take
// in-between colours that change as the sprite moves.
int particular_colour(const Shot& s, int x0, int y0, int x1, int y1) {
  std::map<int, int> inside, everywhere;
  for (int y = 80; y < 688; ++y)
    for (int x = 82; x < 728; ++x) {
      const int c = key(s.at(x, y));
      if (key(s.at(x - 1, y)) != c || key(s.at(x + 1, y)) != c) continue;
      ++everywhere[c];
      if (x >= x0 && x < x1 && y >= y0 && y < y1) ++inside[c];
    }
  int best = -1;
  double best_share = 0;
  for (const auto& [c, n] : inside) {
    const double share = static_cast<double>(n) / everywhere[c];
    if (n >= 10 && share > best_share) {
      best_share = share;
      best = c;
    }
  }
  return best;
}

// Mean x of the pixels of one colour in the game picture, or -1 when too few show.
double mean_x(const Shot& s, int colour) {
  double sum = 0;
  int n = 0;
  for (int y = 80; y < 688; ++y)
    for (int x = 81; x < 729; ++x)
      if (key(s.at(x, y)) == colour) {
        sum += x;
        ++n;
      }
  return n >= 10 ? sum / n : -1;
}

// The player entity of a live report, or null.
const nlohmann::json* player_of(const nlohmann::json& report) {
  if (!report["player"].is_number_unsigned()) return nullptr;
  for (const auto& e : report["entities"])
    if (e["id"] == report["player"]) return &e;
  return nullptr;
}

// The program under test, ended with the test.
struct Console : test_support::Child {
  explicit Console(const std::vector<std::string>& args) : Child(TANDRY_CONSOLE, args) {}
};

// Runs the console to its end with `args`; its exit status and what it wrote.
struct Ended {
  int status = -1;
  std::string out, err;
};
// `env` goes before the command (an `env` invocation), `seconds` bounds its run.
Ended run_console(const std::vector<std::string>& args, const std::filesystem::path& folder,
                  const std::string& env = "", int seconds = 60) {
  std::string command = env + " '" + TANDRY_CONSOLE + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  const auto out = folder / "out.txt", err = folder / "err.txt";
  command += " >" + out.string() + " 2>" + err.string();
  Ended e;
  const int raw = std::system(("timeout " + std::to_string(seconds) + " " + command).c_str());
  e.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  e.out = slurp(out);
  e.err = slurp(err);
  return e;
}

TEST(PlayerProcess, UnusableLaunchArgumentsEndAtOnce) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  };
  const Case cases[] = {
      {{"--recipe"}, "Missing recipe\n"},
      {{"--recipe", R"({"x":1})"}, "Invalid recipe"},
      {{"--recipe", "[true, 2] x"}, "Invalid recipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Ended e = run_console(c.args, home.root());
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(e.err.starts_with(c.err_start)) << e.err;
    EXPECT_EQ(e.out, "") << "nothing on standard output";
  }
}

// Without a display to show the window on, the program says so and ends, instead of playing
// the demo unseen at full speed until it is killed.
TEST(PlayerProcess, NoDisplayEndsAtOnceWithAMessage) {
  TempHome home;
  const char* cases[] = {
      "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER",
      "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:4093",  // a display nobody serves
  };
  for (const char* env : cases) {
    SCOPED_TRACE(env);
    const Ended e = run_console({"--demo"}, home.root(), env, 10);
    EXPECT_EQ(e.status, 1) << "124 is the time-out: it kept running";
    EXPECT_NE(e.err.find("No display: Tandry NES needs a graphical desktop session to open its window\n"),
              std::string::npos)
        << e.err;
    EXPECT_EQ(e.out, "");
  }
}

TEST(PlayerProcess, SmokeModeInARealWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
  TempHome home;
  const Ended e = run_console({"--smoke"}, home.root());
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.out, "Native smoke OK: 2D + mesh + SCAMPER + CHR atlas + Director\n");
}

TEST(PlayerWindow, OpenPickerLoadsTheChosenFile) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
  if (!have("xdotool") || !have("import") || !have("zenity"))
    GTEST_SKIP() << "xdotool, ImageMagick and zenity are needed";
  TempHome home;
  const std::string cartridge = home.write("Picked Game.nes", app::testing::demo_bytes());
  Console console({});
  ASSERT_GT(console.pid(), 0);
  const std::string window = find_window(console, "NES Brambix");
  ASSERT_FALSE(window.empty());
  std::system(("xdotool windowfocus " + window + " 2>/dev/null").c_str());
  std::this_thread::sleep_for(700ms);
  const std::string path = (home.root() / "shot.ppm").string();
  const auto start = screenshot(window, path);
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->at(26, 36).near({12, 16, 29})) << "no logo on the start screen";

  // "Open .nes" on the start screen: (w / 2 - 180, h / 2, 170, 44).
  std::system(("xdotool mousemove --window " + window + " 455 402 click 1").c_str());
  std::string chooser;
  for (int i = 0; i < 100 && chooser.empty(); ++i) {
    chooser = output_of("xdotool search --name 'Open a local NES cartridge' 2>/dev/null | head -1");
    if (chooser.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(chooser.empty()) << "the chooser never opened";
  std::this_thread::sleep_for(1000ms);
  std::system(("xdotool windowfocus " + chooser + " 2>/dev/null").c_str());
  std::system("xdotool key ctrl+l");  // the chooser's location entry
  std::this_thread::sleep_for(300ms);
  std::system(("xdotool type --delay 20 '" + cartridge + "'").c_str());
  std::this_thread::sleep_for(500ms);
  // Return accepts the typed path; pressed again while the chooser is still up, since its
  // completion popup may take the first one.
  std::optional<Shot> game;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (output_of("xdotool search --name 'Open a local NES cartridge' 2>/dev/null | head -1").empty()) break;
    std::system(("xdotool windowfocus " + chooser + " 2>/dev/null; xdotool key Return").c_str());
    std::this_thread::sleep_for(1000ms);
  }
  std::this_thread::sleep_for(500ms);
  game = screenshot(window, path);
  ASSERT_TRUE(game);
  EXPECT_TRUE(game->at(26, 36).near({99, 239, 195})) << "the game screen shows the logo";
}

TEST(PlayerWindow, DemoDrawsPlaysAndAnswersLive) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
  if (!have("xdotool") || !have("import")) GTEST_SKIP() << "xdotool and ImageMagick are needed";
  TempHome home;
  Console console({"--demo"});
  ASSERT_GT(console.pid(), 0);

  const std::string window = find_window(console, "NES Brambix");
  ASSERT_FALSE(window.empty()) << "the window never showed";
  EXPECT_EQ(output_of("xdotool getwindowname " + window), "Tandry Games    /    NES Brambix");
  std::system(("xdotool windowfocus " + window + " 2>/dev/null").c_str());
  std::this_thread::sleep_for(700ms);

  const std::string path = (home.root() / "shot.ppm").string();
  // The live bridge: the window is listed and its report names the machine and, once the
  // observer has found it, the player. A slow start (a sanitiser build) takes a while.
  const auto listed = live::call("live.list", nlohmann::json::object());
  ASSERT_TRUE(listed) << listed.error();
  const auto& windows = (*listed)["windows"];
  EXPECT_NE(std::find(windows.begin(), windows.end(), nlohmann::json(console.pid())), windows.end())
      << listed->dump();
  live::Reply report = std::unexpected(std::string("no answer"));
  for (int i = 0; i < 100; ++i) {
    report = live::call("live.inspect", {{"window", console.pid()}});
    if (report && player_of(*report)) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE((*report)["generation"].is_number_unsigned()) << report->dump();
  EXPECT_GT((*report)["generation"].get<std::uint64_t>(), 0u);
  const nlohmann::json* player = player_of(*report);
  ASSERT_NE(player, nullptr) << report->dump();

  const auto before = screenshot(window, path);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->w, 1100);
  EXPECT_EQ(before->h, 760);
  // The three logo bars.
  EXPECT_TRUE(before->at(26, 36).near({99, 239, 195}));
  EXPECT_TRUE(before->at(34, 36).near({188, 165, 255}));
  EXPECT_TRUE(before->at(42, 36).near({255, 161, 0}));
  EXPECT_TRUE(before->at(22, 36).near({12, 16, 29})) << "background beside the bars";
  // A game picture, not one flat colour.
  std::set<int> colours;
  for (int y = 90; y < 680; y += 3)
    for (int x = 90; x < 720; x += 3) colours.insert(key(before->at(x, y)));
  EXPECT_GT(colours.size(), 5u);

  // The player's own colour, found where the report puts it, then followed after Right.
  const int x0 = static_cast<int>(kPictureX + (*player)["x"].get<int>() * kScale);
  const int y0 = static_cast<int>(kPictureY + (*player)["y"].get<int>() * kScale);
  const int x1 = static_cast<int>(x0 + (*player)["w"].get<int>() * kScale);
  const int y1 = static_cast<int>(y0 + (*player)["h"].get<int>() * kScale);
  const int colour = particular_colour(*before, x0, y0, x1, y1);
  ASSERT_GE(colour, 0) << "the player shows in the picture";
  const double start_x = mean_x(*before, colour);
  ASSERT_GT(start_x, 0);
  std::system(("xdotool keydown --window " + window + " Right").c_str());
  std::this_thread::sleep_for(800ms);
  std::system(("xdotool keyup --window " + window + " Right").c_str());
  std::this_thread::sleep_for(200ms);
  const auto after = screenshot(window, path);
  ASSERT_TRUE(after);
  EXPECT_GT(mean_x(*after, colour), start_x + 10) << "Right moved the player";
}

}  // namespace
