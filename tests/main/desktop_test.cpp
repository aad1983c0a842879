// The player as a desktop program: its command line, load failures that name the file, drops,
// fullscreen and the picture's scaling, "Paused", quitting, the recent cartridges and messages
// that wrap instead of being cut. Through the recording shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "main/entry.hpp"
#include "main/layout.hpp"
#include "main/ui.hpp"
#include "provider/codex.hpp"
#include "support.hpp"

namespace {

using app::testing::demo_launch;
using app::testing::Harness;
using app::testing::spin_cartridge;
using app::testing::TempHome;
using shell::Key;
namespace color = app::color;
namespace fs = std::filesystem;

TEST(CommandLine, HelpVersionAndUnknownOptionsAreAnsweredWithoutAWindow) {
  struct Case {
    std::vector<std::string_view> args;
    int status;
    bool to_error;
    std::string text;
    const char* why;
  };
  const std::string usage(app::kUsage);
  const Case cases[] = {
      {{"--help"}, 0, false, usage, "the usage on standard output"},
      {{"--help", "--bogus"}, 0, false, usage, "only the first argument decides"},
      {{"--version"}, 0, false, "tandry-console 0.1.0\n", "the version"},
      {{"--bogus"},
       2,
       true,
       "tandry-console: unknown option '--bogus'\n" + usage,
       "one line, then the usage"},
      {{"-v"},
       2,
       true,
       "tandry-console: unknown option '-v'\n" + usage,
       "a short option that does not exist"},
      {{"--Smoke"},
       2,
       true,
       "tandry-console: unknown option '--Smoke'\n" + usage,
       "options are case-sensitive"},
      {{"--director", "-x"},
       2,
       true,
       "tandry-console: unknown option '-x'\n" + usage,
       "not a cartridge path"},
      {{"--recipe"}, 1, true, "Missing recipe\n", "the recipe's own failures keep status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::ostringstream out, err;
    // The whole program: nothing here may need the window.
    EXPECT_EQ(app::run_player(c.args, out, err), c.status);
    EXPECT_EQ((c.to_error ? err : out).str(), c.text);
    EXPECT_EQ((c.to_error ? out : err).str(), "");
  }
  // Every option is in the usage.
  for (const char* option : {"--demo", "--director [CARTRIDGE.nes]", "--recipe JSON", "--smoke", "--mcp",
                             "--help", "--version", "CARTRIDGE.nes"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

TEST(CommandLine, TheReadmeShowsTheUsageAsHelpPrintsIt) {
  std::ifstream readme(TANDRY_README);
  ASSERT_TRUE(readme) << TANDRY_README;
  const std::string text{std::istreambuf_iterator<char>(readme), {}};
  EXPECT_NE(text.find("```\n" + std::string(app::kUsage) + "```"), std::string::npos);
}

TEST(CommandLine, DirectorTakesACartridgeAndADoubleHyphenEndsTheOptions) {
  struct Case {
    std::vector<std::string_view> args;
    bool director;
    std::optional<std::string> path;
    const char* why;
  };
  const Case cases[] = {
      {{"--director", "game.nes"}, true, "game.nes", "the cartridge opens with the Director"},
      {{"--director"}, true, std::nullopt, "alone: the start screen waits"},
      {{"--", "-odd.nes"}, false, "-odd.nes", "a path beginning with a hyphen"},
      {{"game.nes", "--bogus"}, false, "game.nes", "later arguments are ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto decided = app::command_line(c.args);
    ASSERT_TRUE(std::holds_alternative<lib::Launch>(decided));
    const auto& launch = std::get<lib::Launch>(decided);
    EXPECT_EQ(launch.director, c.director);
    EXPECT_EQ(launch.path, c.path);
  }
}

TEST(CommandLine, DirectorWithACartridgeOpensThePanelAtOnce) {
  TempHome home;
  lib::Launch launch;
  launch.director = true;
  launch.path = home.write("Spin.nes", spin_cartridge(1));
  Harness h(launch);
  h.step();
  ASSERT_TRUE(h.player->on_game_screen());
  EXPECT_TRUE(h.player->director().open);

  lib::Launch alone;
  alone.director = true;
  Harness waiting(alone);
  waiting.step();
  EXPECT_FALSE(waiting.player->on_game_screen());
  EXPECT_TRUE(waiting.text("Choose a local .nes file: the AI Director opens with it"));
}

// The start screen's message as drawn: its lines (white, at the message's left edge) joined.
std::string start_message(const Harness& h) {
  std::string joined;
  for (const auto& t : h.rec.texts()) {
    if (t.color != color::kWhite || t.x != 370 || t.size != 19) continue;
    if (!joined.empty()) joined += ' ';
    joined += t.text;
  }
  return joined;
}

TEST(LoadFailures, EachBadFileIsNamedOnStandardErrorAndShownWhole) {
  TempHome home;
  auto truncated = spin_cartridge(1);
  truncated.resize(truncated.size() - 100);
  std::vector<std::uint8_t> text(24, 'a');
  std::vector<std::uint8_t> too_big = spin_cartridge(1);
  too_big.resize(8 * 1024 * 1024 + 2);
  fs::create_directories(home.root() / "folder.nes");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {home.write("notes.nes", text), "Choose an iNES cartridge under 8 MiB"},
      {home.write("empty.nes", {}), "Choose an iNES cartridge under 8 MiB"},
      {home.write("cut.nes", truncated), "The image is shorter than the PRG and CHR sizes its header gives"},
      {home.write("huge.nes", too_big), "Choose an iNES cartridge under 8 MiB"},
      {home.write("mmc5.nes", spin_cartridge(1, 5)), "Mapper 5 is not supported"},
      {(home.root() / "folder.nes").string(), "Expected a regular NES file"},
      {(home.root() / "gone.nes").string(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    lib::Launch launch;
    launch.path = c.path;
    Harness h(launch);
    h.steps(2);
    EXPECT_FALSE(h.player->on_game_screen());
    EXPECT_EQ(h.player->message(), c.message);
    EXPECT_EQ(start_message(h), c.message) << "never cut";
    EXPECT_EQ(h.err.str(), "tandry-console: " + c.path + ": " + c.message + "\n");
    EXPECT_EQ(h.player->closed_status(), 1) << "closing now ends with a failure status";
    h.rec.key_down(Key::LeftCtrl);
    h.rec.key_down(Key::LeftGui);
    h.rec.tap(Key::Q);
    EXPECT_FALSE(h.step());
    EXPECT_EQ(h.player->exit_code(), 1) << "and so does quitting";
  }
}

TEST(LoadFailures, ALongMessageWrapsOnTheStartScreenAndTheStatusLine) {
  TempHome home;
  lib::Launch launch;
  auto cut = spin_cartridge(1);
  cut.resize(cut.size() - 9);
  launch.path = home.write("cut.nes", cut);
  Harness h(launch);
  h.steps(2);
  const std::string message = "The image is shorter than the PRG and CHR sizes its header gives";
  // 64 characters: more than one line at 19 pixels in a narrow window, so it wraps and the
  // title moves up to make room.
  h.rec.resize(760, 600);
  h.step();
  const auto title = h.text("AI GAME    /    NES BRAMBIX");
  ASSERT_TRUE(title);
  int lines = 0;
  float last = 0;
  for (const auto& t : h.rec.texts()) {
    if (t.color != color::kWhite || t.size != 19 || t.x != 200) continue;
    EXPECT_LE(t.x + t.width, 760 - 24) << t.text;
    if (lines > 0) {
      EXPECT_FLOAT_EQ(t.baseline, last + 24);
    }
    last = t.baseline;
    ++lines;
  }
  ASSERT_GE(lines, 2);
  EXPECT_FLOAT_EQ(last, 300 - 45) << "the last line stays where the one line was";
  EXPECT_FLOAT_EQ(title->baseline, 300 - 92 - 24 * (lines - 1));

  // On the game screen the status line wraps too, up from its place, and the game runs on.
  Harness g(demo_launch());
  g.rec.resize(760, 760);
  g.step();
  g.rec.drop(launch.path.value());
  g.step();
  g.step();
  ASSERT_TRUE(g.player->on_game_screen());
  EXPECT_EQ(g.player->title(), "Pellomar") << "the running game is kept";
  const app::Layout l = app::layout(760, 760, false);
  std::vector<shell::RecordedText> status;
  for (const auto& t : g.rec.texts())
    if (t.color == color::kMint && t.size == 18 && t.x == 24) status.push_back(t);
  std::string joined;
  for (const auto& t : status) {
    joined += (joined.empty() ? "" : " ") + t.text;
    EXPECT_LE(t.width, l.status_width) << t.text;
  }
  EXPECT_EQ(joined, message);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_FLOAT_EQ(status[0].baseline, 760 - 42);
  EXPECT_FLOAT_EQ(status[1].baseline, 760 - 22);
  EXPECT_EQ(g.err.str(), "tandry-console: " + launch.path.value() + ": " + message + "\n");
}

TEST(Drops, ADroppedFileLoadsAsIfOpenedAndABadOneGetsTheLoadError) {
  TempHome home;
  Harness h;
  h.step();
  h.rec.drop(home.write("Spin.nes", spin_cartridge(1)));
  h.step();
  ASSERT_TRUE(h.player->on_game_screen()) << "from the start screen, in the frame of the drop";
  EXPECT_EQ(h.player->title(), "Spin");
  EXPECT_EQ(h.err.str(), "");

  struct Case {
    std::string path;
    std::string message;
  };
  fs::create_directories(home.root() / "Games");
  const Case bad[] = {
      {(home.root() / "Games").string(), "Expected a regular NES file"},
      {home.write("readme.txt", std::vector<std::uint8_t>(24, 'x')), "Choose an iNES cartridge under 8 MiB"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.path);
    h.err.str("");
    h.rec.drop(c.path);
    h.step();
    EXPECT_EQ(h.player->message(), c.message);
    EXPECT_EQ(h.player->title(), "Spin") << "the running game is kept";
    EXPECT_EQ(h.err.str(), "tandry-console: " + c.path + ": " + c.message + "\n");
  }

  // A good drop on the game screen replaces the cartridge; of several files the first counts.
  h.rec.drop(home.write("Other.nes", spin_cartridge(2)));
  h.rec.drop(home.write("Third.nes", spin_cartridge(1)));
  h.step();
  EXPECT_EQ(h.player->title(), "Other");
  EXPECT_EQ(h.player->message(), "Local cartridge loaded");
  // A picker's failure stays in the window: only outside paths are named on standard error.
  h.err.str("");
  h.next_open = (home.root() / "missing.nes").string();
  h.click_label("Open .nes");
  h.steps(2);
  EXPECT_EQ(h.player->message(), "No such file or directory");
  EXPECT_EQ(h.err.str(), "");
}

TEST(Fullscreen, KeysToggleItEscapeLeavesAndTheSettingRemembersIt) {
  Harness h(demo_launch());
  h.step();
  ASSERT_FALSE(h.rec.fullscreen());
  h.rec.tap(Key::F11);
  h.step();
  EXPECT_TRUE(h.rec.fullscreen());
  EXPECT_TRUE(h.player->settings().fullscreen);
  h.step();
  EXPECT_EQ(h.rec.input().width, 1920) << "the screen's size from the next frame";
  h.rec.tap(Key::Escape);
  h.step();
  EXPECT_FALSE(h.rec.fullscreen());
  EXPECT_FALSE(h.player->settings().fullscreen);
  h.step();
  EXPECT_EQ(h.rec.input().width, 1100) << "the window's own size back";

  // Alt+Return toggles it and is not the controller's Start.
  h.rec.key_down(Key::LeftAlt);
  h.rec.key_down(Key::Return);
  h.step();
  EXPECT_TRUE(h.rec.fullscreen());
  h.step();
  EXPECT_EQ(h.player->last_controller() >> (8 * 6) & 0xFF, 0u) << "Start not held";
  h.rec.key_up(Key::Return);
  h.rec.key_up(Key::LeftAlt);
  h.step();
  h.rec.key_down(Key::Return);
  h.step();
  EXPECT_TRUE(h.rec.fullscreen()) << "Return alone is no fullscreen key";
  EXPECT_NE(h.player->last_controller() >> (8 * 6) & 0xFF, 0u) << "Return alone is Start";
  h.rec.key_up(Key::Return);

  // Escape that lets go of the Director's input leaves the window as it is.
  h.player->director().open = true;
  h.player->director().focused = true;
  h.rec.tap(Key::Escape);
  h.step();
  EXPECT_TRUE(h.rec.fullscreen());

  // Remembered: the next player starts in fullscreen.
  app::PlayerOptions options{.live = false};
  ASSERT_TRUE(options.settings.change([](base::Settings& s) { s.fullscreen = true; }));
  Harness again(demo_launch(), options);
  again.step();
  EXPECT_TRUE(again.rec.fullscreen());
}

TEST(Scaling, WholeNumberWhenItFitsElseTheSharpFilter) {
  struct Case {
    shell::Rect game;
    shell::Rect dest;
    shell::Filter filter;
    const char* why;
  };
  const Case cases[] = {
      {{20, 80, 770, 748},
       {21, 94, 768, 720},
       shell::Filter::Nearest,
       "3.01 fits: scale 3, centred on whole pixels"},
      {{20, 80, 770, 608}, {81, 80, 256 * 608.0f / 240, 608}, shell::Filter::Sharp, "2.53: too far from 2"},
      {{20, 80, 1590, 928},
       {20 + std::round((1590 - 256 * 928.0f / 240) / 2), 80, 256 * 928.0f / 240, 928},
       shell::Filter::Sharp,
       "fullscreen 1920 x 1080: 3.87"},
      {{20, 80, 512, 470},
       {20 + std::round((512 - 256 * 470.0f / 240) / 2), 80, 256 * 470.0f / 240, 470},
       shell::Filter::Sharp,
       "1.96: the whole number 1 would be half the size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const app::PicturePlace p = app::picture_placement(c.game);
    EXPECT_EQ(p.filter, c.filter);
    EXPECT_FLOAT_EQ(p.dest.x, c.dest.x);
    EXPECT_FLOAT_EQ(p.dest.y, c.dest.y);
    EXPECT_FLOAT_EQ(p.dest.w, c.dest.w);
    EXPECT_FLOAT_EQ(p.dest.h, c.dest.h);
  }

  // Through the recording shell: the window's size decides, fullscreen included.
  Harness h(demo_launch());
  h.rec.resize(1100, 900);
  h.step();
  auto textures = h.rec.textures();
  ASSERT_EQ(textures.size(), 1u);
  EXPECT_EQ(textures[0].filter, shell::Filter::Nearest);
  EXPECT_FLOAT_EQ(textures[0].dest.w, 768);
  h.rec.tap(Key::F11);
  h.steps(2);
  textures = h.rec.textures();
  ASSERT_EQ(textures.size(), 1u);
  EXPECT_EQ(textures[0].filter, shell::Filter::Sharp);
  EXPECT_FLOAT_EQ(textures[0].dest.h, 928);
}

TEST(PausedAndQuit, PausedShowsOnTheGameAndControlQQuits) {
  Harness h(demo_launch());
  h.step();
  EXPECT_FALSE(h.text("Paused"));
  h.rec.tap(Key::Space);
  h.step();
  ASSERT_TRUE(h.player->paused());
  const auto paused = h.text("Paused");
  ASSERT_TRUE(paused);
  const shell::Rect game = h.player->geometry().game;
  EXPECT_NEAR(paused->x + paused->width / 2, game.x + game.w / 2, 0.5) << "centred on the game";
  EXPECT_EQ(paused->color, color::kMint);
  h.rec.tap(Key::Space);
  h.step();
  EXPECT_FALSE(h.text("Paused"));

  h.rec.tap(Key::Q);
  EXPECT_TRUE(h.step()) << "Q alone is no quit";
#if defined(__APPLE__)
  h.rec.key_down(Key::LeftGui);
#else
  h.rec.key_down(Key::LeftCtrl);
#endif
  h.rec.tap(Key::Q);
  EXPECT_FALSE(h.step());
  EXPECT_EQ(h.player->exit_code(), 0);

  // A quick chord is one too: the modifier down in one frame, let go in the next with the Q.
  Harness quick(demo_launch());
  quick.step();
  quick.rec.key_down(Key::LeftCtrl);
  quick.rec.key_down(Key::LeftGui);
  EXPECT_TRUE(quick.step());
  quick.rec.key_up(Key::LeftCtrl);
  quick.rec.key_up(Key::LeftGui);
  quick.rec.tap(Key::Q);
  EXPECT_FALSE(quick.step());

  // On the start screen too.
  Harness start;
  start.rec.key_down(Key::RightCtrl);
#if defined(__APPLE__)
  start.rec.key_down(Key::RightGui);
#endif
  start.rec.tap(Key::Q);
  EXPECT_FALSE(start.step());
}

TEST(Recent, TheLastFiveOpenedAreButtonsAndGoneFilesLeaveWithAMessage) {
  TempHome home;
  Harness h;
  h.step();
  std::vector<std::string> paths;
  for (const char* name : {"One", "Two", "Three", "Four", "Five", "Six"}) {
    paths.push_back(home.write(std::string("games/") + name + ".nes", spin_cartridge(1)));
    h.next_open = paths.back();
    h.rec.tap(Key::O);
    h.steps(2);
  }
  h.next_open = paths[3];  // opened again: to the front, not twice
  h.rec.tap(Key::O);
  h.steps(2);
  const std::vector<std::string> want = {paths[3], paths[5], paths[4], paths[2], paths[1]};
  EXPECT_EQ(h.player->settings().recent, want);

  // The next start lists them as buttons, title and file name, newest first.
  fs::remove(paths[2]);
  app::PlayerOptions options{.live = false};
  ASSERT_TRUE(options.settings.change([&](base::Settings& s) { s.recent = want; }));
  Harness next({}, options);
  next.step();
  EXPECT_EQ(next.player->message(), "Three.nes is gone; removed from the recent cartridges");
  const std::vector<std::string> kept = {paths[3], paths[5], paths[4], paths[1]};
  EXPECT_EQ(next.player->settings().recent, kept);
  EXPECT_TRUE(next.text("RECENT"));
  const auto first = next.text("Four   /   Four.nes");
  const auto last = next.text("Two   /   Two.nes");
  ASSERT_TRUE(first);
  ASSERT_TRUE(last);
  EXPECT_LT(first->baseline, last->baseline);
  EXPECT_FALSE(next.text("Three   /   Three.nes"));

  // A click loads it; one gone since start leaves the list with the load's message.
  fs::remove(paths[5]);
  next.click_label("Six   /   Six.nes");
  next.steps(2);
  EXPECT_FALSE(next.player->on_game_screen());
  EXPECT_EQ(next.player->message(), "Six.nes: No such file or directory; removed from the recent cartridges");
  EXPECT_EQ(next.player->settings().recent, (std::vector<std::string>{paths[3], paths[4], paths[1]}));
  EXPECT_EQ(next.err.str(), "") << "a click is not the command line";
  next.click_label("Five   /   Five.nes");
  next.step();
  ASSERT_TRUE(next.player->on_game_screen());
  EXPECT_EQ(next.player->title(), "Five");
  EXPECT_EQ(next.player->settings().recent.front(), paths[4]);
}

TEST(DirectorPanel, WithoutCodexThePanelSaysHowToInstallIt) {
  testing_support::TempDir empty("tandry-nocodex");
  testing_support::ScopedEnv bin("TANDRY_CODEX_BIN", empty / "missing");
  testing_support::ScopedEnv path("PATH", empty.path().string());
  Harness h(demo_launch());
  h.step();
  h.click_label("AI Director");
  h.step();
  const shell::Rect account = h.player->geometry().top.account;
  h.rec.click(account.x + account.w / 2, account.y + account.h / 2);
  for (int i = 0; i < 2000 && h.player->account_state() != provider::account::kMissing; ++i) {
    h.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(h.player->account_state(), provider::account::kMissing);
  h.step();
  const auto sign_in = h.text("Sign in with ChatGPT above.");
  ASSERT_TRUE(sign_in);
  std::string said;
  float below = sign_in->baseline;
  for (const auto& t : h.rec.texts()) {
    if (t.x != sign_in->x || t.baseline <= sign_in->baseline || t.baseline > 240) continue;
    EXPECT_GT(t.baseline, below);
    below = t.baseline;
    said += (said.empty() ? "" : " ") + t.text;
  }
  EXPECT_EQ(said, "Codex is not installed: npm install -g @openai/codex");
  EXPECT_TRUE(h.text("Install Codex   Retry"));

  // Once a Retry finds a Codex, the line goes.
  testing_support::ScopedEnv found("TANDRY_CODEX_BIN", CODEX_STANDIN);
  h.rec.click(account.x + account.w / 2, account.y + account.h / 2);
  h.steps(2);
  EXPECT_NE(h.player->account_state(), provider::account::kMissing);
  EXPECT_FALSE(h.text_containing("Codex is not installed"));
}

TEST(Settings, ABrokenFileIsSaidOnTheStartScreenAndStandardError) {
  TempHome home;
  const std::string file = (home.root() / "TandryGames/settings.json").string();
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << "{\"sound\": \"yes\"}";
  app::PlayerOptions options{.live = false};
  options.settings = base::SettingsFile::open(file);
  Harness h({}, options);
  h.step();
  const std::string said = "Settings file " + file +
                           " is broken (member \"sound\" must be a boolean at line 1, column 11); kept as " +
                           file + ".bad, using the defaults";
  EXPECT_EQ(h.player->message(), said);
  EXPECT_EQ(h.err.str(), said + "\n");
  EXPECT_EQ(start_message(h), said);
}

}  // namespace
