// The player loop through the recording shell: screens, keys, pacing, loads and views.
#include "main/player.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "main/entry.hpp"
#include "main/ui.hpp"
#include "support.hpp"

namespace {

using app::testing::demo_launch;
using app::testing::Harness;
using app::testing::TempHome;
using shell::Key;
namespace color = app::color;

TEST(PlayerLaunch, CommandLine) {
  // What a good command line launches; every flag not named is expected off.
  struct Want {
    // A row names only the flags it expects to be on, so a flag switched on by mistake fails in
    // the rows that leave it out.
    bool demo = false, smoke = false, director = false, picker = false;
    std::optional<std::string> path = std::nullopt;
  };
  struct Case {
    std::vector<std::string_view> args;
    Want want;
    const char* why;
  };
  // The first argument decides: after "--demo" or a path the rest is not read, so "game.nes
  // --smoke" leaves smoke off. A recipe brings the demo with it unless it asks for the picker.
  const Case cases[] = {
      {{}, {}, "no arguments: the start screen waits"},
      {{"--demo", "x.nes"}, {.demo = true}, "the demo; later arguments ignored"},
      {{"--recipe", "{}"}, {.demo = true}, "a recipe without picker plays the demo"},
      {{"--recipe", R"({"picker":true})"}, {.picker = true}, "picker: no demo"},
      {{"--smoke"}, {.smoke = true}, "smoke mode"},
      {{"--director"}, {.director = true}, "Director"},
      {{"-v"}, {}, "other switches ignored"},
      {{"game.nes", "--smoke"}, {.path = "game.nes"}, "a path"},
      {{""}, {.path = ""}, "an empty argument is a path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto launch = app::player_launch(c.args);
    // Stops the test before the result is read, since an expected value holding an error has no
    // launch to look at.
    ASSERT_EQ(launch.has_value(), true);
    EXPECT_EQ(launch->demo, c.want.demo);
    EXPECT_EQ(launch->smoke, c.want.smoke);
    EXPECT_EQ(launch->director, c.want.director);
    EXPECT_EQ(launch->recipe.picker, c.want.picker);
    // Compared as optionals, so an empty path and no path stay different: the first is a file to
    // load, the second waits on the start screen.
    EXPECT_EQ(launch->path, c.want.path);
  }

  struct Refused {
    std::vector<std::string_view> args;
    std::string error_start;
    const char* why;
  };
  const Refused refused[] = {
      {{"--recipe"}, "Missing recipe", "recipe text missing"},
      {{"--recipe", R"({"zoom":1})"}, "Invalid recipe", "unknown member"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.why);
    const auto launch = app::player_launch(c.args);
    ASSERT_EQ(launch.has_value(), false);
    // Only the start is fixed. What follows may carry the parser's own detail.
    EXPECT_TRUE(launch.error().starts_with(c.error_start)) << launch.error();
  }
}

TEST(PlayerStartScreen, TextsAndButtons) {
  Harness h;
  h.steps(3);
  EXPECT_FALSE(h.player->on_game_screen());
  EXPECT_EQ(h.rec.cleared(), color::kBackground);
  const auto title = h.text("AI GAME    /    NES BRAMBIX");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->x, 370);
  EXPECT_EQ(title->baseline, 288);
  EXPECT_EQ(title->size, 32);
  EXPECT_EQ(title->color, color::kMint);
  const auto message = h.text("Choose a local .nes file to start");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->baseline, 335);
  EXPECT_EQ(message->color, color::kWhite);
#if defined(__APPLE__)
  const auto note = h.text("ROM stays on your Mac. Live starts off.");
#else
  const auto note = h.text("ROM stays on this computer. Live starts off.");
#endif
  ASSERT_TRUE(note);
  EXPECT_EQ(note->baseline, 471);
  EXPECT_EQ(note->color, color::kGrey);
  // "Open .nes" is active (mint body, label in background colour), "Library" idle.
  const auto rects = h.rec.rects();
  // Buttons are looked up by exact rectangle and colour together, as another rectangle may share
  // either one.
  EXPECT_TRUE(std::any_of(rects.begin(), rects.end(), [](const shell::RecordedRect& r) {
    return r.rect == shell::Rect{370, 380, 170, 44} && r.color == color::kMint;
  }));
  EXPECT_TRUE(std::any_of(rects.begin(), rects.end(), [](const shell::RecordedRect& r) {
    return r.rect == shell::Rect{560, 380, 170, 44} && r.color == color::kButton;
  }));
  EXPECT_TRUE(std::any_of(rects.begin(), rects.end(), [](const shell::RecordedRect& r) {
    return r.rect == shell::Rect{370, 383, 170, 44} && r.color == color::kBackground;
  })) << "button shadow 3 below";
  EXPECT_EQ(h.text("Open .nes")->color, color::kBackground);
  EXPECT_EQ(h.text("Library")->color, color::kWhite);
  // Drawing the screen must not ask for a file by itself.
  EXPECT_EQ(h.open_calls, 0);
}

TEST(PlayerStartScreen, PickersAndFailures) {
  TempHome home;
  Harness h;
  h.step();
  // A path that does not exist passes the chooser and fails in the load, which is what puts the
  // system's error text on the screen.
  h.next_open = (home.root() / "missing.nes").string();
  h.rec.tap(Key::O);
  h.step();
  EXPECT_EQ(h.open_calls, 1);
  EXPECT_FALSE(h.player->on_game_screen());
  h.step();  // the message shows from the next frame
  EXPECT_TRUE(h.text("No such file or directory"));

  h.next_library = std::nullopt;  // cancelled: nothing changes
  h.click_label("Library");
  h.step();
  EXPECT_EQ(h.library_calls, 1);
  // The earlier failure is still shown: a cancelled chooser neither clears the message nor sets a
  // new one.
  EXPECT_TRUE(h.text("No such file or directory"));

  h.next_open = home.write("Spin.nes", app::testing::spin_cartridge(1));
  h.click_label("Open .nes");
  h.step();
  EXPECT_TRUE(h.player->on_game_screen()) << "entered in the same frame";
  // The title comes from the file name without its extension.
  EXPECT_EQ(h.player->title(), "Spin");
  EXPECT_TRUE(h.text("Ready  /  Arrow keys to move"));
  EXPECT_FALSE(h.player->agent_enabled()) << "a file cartridge starts with live off";
}

TEST(PlayerStartScreen, OPressOpensOnePicker) {
  TempHome home;
  Harness h;
  h.step();
  h.next_open = home.write("Spin.nes", app::testing::spin_cartridge(1));
  h.rec.tap(Key::O);
  h.step();
  ASSERT_TRUE(h.player->on_game_screen()) << "the game screen runs in the same frame";
  // The first load has taken its file. If the same press asked again, this would cancel the second
  // chooser, and the count of calls would still give it away.
  h.next_open = std::nullopt;
  h.steps(2);
  EXPECT_EQ(h.open_calls, 1) << "the press the start screen answered does not ask again";
  EXPECT_EQ(h.player->title(), "Spin");

  h.rec.tap(Key::O);
  h.steps(2);
  EXPECT_EQ(h.open_calls, 2) << "a later press on the game screen still asks";
}

TEST(PlayerStartScreen, RecipeAsksForThePicker) {
  lib::Launch launch;
  // Asks for the picker with no key pressed, so the call counted on the first frame can come only
  // from the recipe.
  launch.recipe.picker = true;
  Harness h(launch);
  h.step();
  EXPECT_EQ(h.open_calls, 1) << "the picker opens on the first frame";
  h.step();
  // The request is used up by the first frame. If it were not, a cancelled chooser would come back
  // on each frame after.
  EXPECT_EQ(h.open_calls, 1);
}

TEST(PlayerStartScreen, BrokenRecipeFailsTheLoad) {
  // The command line accepts rule 8, since the recipe is well formed. The range, 0 to 7, is
  // checked when the cartridge loads, so the error shows up on the start screen and not at launch.
  auto launch = app::player_launch(std::vector<std::string_view>{"--recipe", R"({"rule":8})"});
  ASSERT_TRUE(launch);
  Harness h(*launch);
  h.steps(2);
  EXPECT_FALSE(h.player->on_game_screen());
  EXPECT_TRUE(h.text("Invalid rule, art or CHR tile"));
}

TEST(PlayerStartScreen, RecipeComesWithTheDemo) {
  // A recipe may also be an array, read by position: the first item is the voxel view, the second
  // the rule.
  auto launch = app::player_launch(std::vector<std::string_view>{"--recipe", "[true, 3]"});
  ASSERT_TRUE(launch);
  Harness h(*launch);
  h.step();
  ASSERT_TRUE(h.player->on_game_screen());
  EXPECT_TRUE(h.player->machine()->demo());
  EXPECT_TRUE(h.player->machine()->recipe().voxel);
  EXPECT_EQ(h.player->machine()->recipe().rule, 3);
  EXPECT_TRUE(h.player->agent_enabled()) << "the demo starts with live on";
}

TEST(PlayerSmoke, ScriptEndsWithItsLine) {
  lib::Launch launch;
  launch.smoke = true;
  Harness h(launch);
  // `step` returns false when the script is done. The limit of 100 keeps a script that never ends
  // from hanging the test; the exact frame count is checked below.
  int frames = 0;
  while (h.step() && frames < 100) ++frames;
  EXPECT_EQ(h.player->exit_code(), 0);
  EXPECT_EQ(h.out.str(), "Native smoke OK: 2D + mesh + SCAMPER + CHR atlas + Director\n");
  EXPECT_EQ(h.err.str(), "");
  EXPECT_EQ(h.rec.frames(), 24);
  const lib::Machine* m = h.player->machine();
  EXPECT_EQ(m->recipe().rule, 7);
  EXPECT_EQ(m->recipe().art, 2);
  EXPECT_TRUE(m->recipe().voxel);
  // Two emulated frames on each of frames 1 to 23, none on the browsing frames 20 and 21 (the
  // last frame ends before pacing).
  EXPECT_EQ(m->frame(), 42u);
}

// The smoke run has to fail when its views were never drawn: exit code 1, the reason on standard
// error and no success line on standard output.
TEST(PlayerSmoke, FailsWithoutMeshes) {
  lib::Launch launch;
  launch.smoke = true;
  Harness h(launch);
  h.rec.resize(700, 500);  // too small to draw: no mesh is ever built
  while (h.step() && h.rec.frames() < 100) {
  }
  EXPECT_EQ(h.player->exit_code(), 1);
  EXPECT_EQ(h.err.str(), "assertion failed: !batches.is_empty()\n");
  EXPECT_EQ(h.out.str(), "");
}

// A player already on the game screen with the demo.
struct DemoHarness : Harness {
  // The first step passes through the start screen and enters the game in the same frame. The
  // check is an EXPECT because gtest's ASSERT macros return from the function, which a constructor
  // does not allow.
  DemoHarness() : Harness(demo_launch()) {
    step();
    EXPECT_TRUE(player->on_game_screen());
    step();  // a frame of the game screen alone, so texts are found where it draws them
  }
};

TEST(PlayerGameScreen, TopBarPanelAndStatus) {
  DemoHarness h;
  h.step();
  // Taken once after the step, so the checks below look at the same drawn frame.
  const auto rects = h.rec.rects();
  auto has_rect = [&](shell::Rect r, shell::Color c) {
    return std::any_of(rects.begin(), rects.end(),
                       [&](const shell::RecordedRect& x) { return x.rect == r && x.color == c; });
  };
  EXPECT_TRUE(has_rect({24, 25, 5, 23}, color::kMint));
  EXPECT_TRUE(has_rect({32, 25, 5, 23}, color::kLilac));
  EXPECT_TRUE(has_rect({40, 25, 5, 23}, color::kOrange));
  // At 1100 wide the panel's share is 294, so it starts at 1100 - 294 = 806 and, less a margin of
  // 16, is 278 wide.
  EXPECT_TRUE(has_rect({806, 80, 278, 608}, color::kPanel));
  EXPECT_TRUE(has_rect({20, 80, 770, 608}, color::kGame));
  // The account button starts 620 from the right edge: 1100 - 620 = 480.
  EXPECT_TRUE(has_rect({480, 18, 232, 36}, color::kButton)) << "account button, state 0";
  EXPECT_TRUE(h.text("Sign in with ChatGPT"));
  EXPECT_TRUE(h.text("TANDRY"));
  EXPECT_TRUE(h.text("NES  /  BRAMBIX"));
  EXPECT_TRUE(h.text("AI Director"));
  EXPECT_TRUE(h.text("Pellomar"));
  EXPECT_TRUE(h.text("iNES    /    MAPPER 000"));
  EXPECT_TRUE(h.text("Z / X   A / B     Enter   Start"));
  const auto status = h.text("Ready  /  Arrow keys to move");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->x, 24);
  EXPECT_EQ(status->baseline, 728);
  EXPECT_EQ(status->size, 18);
  // The 2D picture: scaled by min(770/256, 608/240), 2.53, too far from 2 for a whole-number
  // scale, so through the sharp filter; centred on a whole pixel.
  const auto textures = h.rec.textures();
  ASSERT_EQ(textures.size(), 1u);
  const float s = 608.0f / 240;
  EXPECT_FLOAT_EQ(textures[0].dest.w, 256 * s);
  // The picture is 256 * 2.533 = 648.5 wide, which leaves 121.5 of the 770. Half of that plus the
  // area's left edge at 20 is 80.7, rounded to 81.
  EXPECT_FLOAT_EQ(textures[0].dest.x, 81);
  EXPECT_FLOAT_EQ(textures[0].dest.y, 80);
  EXPECT_EQ(textures[0].filter, shell::Filter::Sharp);
  // The picture is uploaded once for the drawn frame.
  EXPECT_EQ(h.rec.frame_texture_updates(), 1);
  EXPECT_EQ(h.rec.textures_created(), 2) << "the 2D picture's and the voxel view's tops";
  h.steps(5);
  EXPECT_EQ(h.rec.textures_created(), 2) << "the textures are updated in place, never recreated";
}

TEST(PlayerGameScreen, WindowWidthsHideLogoTexts) {
  struct Case {
    int w, h;
    bool tandry, brambix, notice;
  };
  // 740 x 550 is the smallest size that plays; one less in either direction gives the notice
  // instead. The words of the logo depend on the width alone: the first needs 810, the second 970.
  const Case cases[] = {{809, 760, false, false, false}, {969, 760, true, false, false},
                        {1100, 760, true, true, false},  {739, 760, false, false, true},
                        {740, 550, false, false, false}, {1100, 549, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    // A fresh player for each size, so nothing from the row before carries over. It enters the
    // game at the default size and is resized afterwards.
    DemoHarness h;
    h.rec.resize(c.w, c.h);
    const std::uint64_t before = h.machine().frame();
    h.step();
    EXPECT_EQ(h.text("TANDRY").has_value(), c.tandry);
    EXPECT_EQ(h.text("NES  /  BRAMBIX").has_value(), c.brambix);
    EXPECT_EQ(h.text("Enlarge the window to play").has_value(), c.notice);
    if (c.notice) {
      // An exact count, so the notice cannot be drawn over a half-drawn game screen.
      EXPECT_EQ(h.rec.texts().size(), 1u) << "nothing else is drawn";
      EXPECT_EQ(h.machine().frame(), before) << "the game does not advance";
    } else {
      EXPECT_GT(h.machine().frame(), before);
      EXPECT_TRUE(h.text("AI Director"));
    }
  }
}

// The logo's words are laid out by their measured widths: at no width does "TANDRY" run into
// "NES  /  BRAMBIX", or either into the account button; each shows from its own width on.
TEST(PlayerGameScreen, LogoWordsNeverOverlap) {
  DemoHarness h;
  int shown_tandry = 0, shown_brambix = 0;
  // Steps of 3 keep the sweep to 221 widths and still land close to each limit: 809 and 812, 968
  // and 971, and 1100 itself.
  for (int w = 740; w <= 1400; w += 3) {
    SCOPED_TRACE(w);
    h.rec.resize(w, 760);
    h.step();
    const auto tandry = h.text("TANDRY");
    const auto brambix = h.text("NES  /  BRAMBIX");
    // The account button's left edge, which moves with the window and is the limit both words must
    // stay short of.
    const float account = static_cast<float>(w) - 620;
    if (tandry) {
      ++shown_tandry;
      EXPECT_GE(w, 810);
      EXPECT_LT(tandry->x + tandry->width, account);
    }
    if (brambix) {
      ++shown_brambix;
      EXPECT_GE(w, 970);
      // An ASSERT, because the next line reads the first word's place.
      ASSERT_TRUE(tandry) << "never the second word alone";
      EXPECT_GT(brambix->x, tandry->x + tandry->width);
      EXPECT_EQ(brambix->baseline, 45);
      EXPECT_LT(brambix->x + brambix->width, account);
    }
    if (w >= 1100) {
      EXPECT_TRUE(tandry && brambix) << "a wide window shows both";
    }
  }
  // "TANDRY" appears from a smaller width, so it is counted more often. The comparison also fails
  // if neither word was ever drawn.
  EXPECT_GT(shown_tandry, shown_brambix);
}

// A cartridge title is cut to 22 characters and to the side panel's column, and a cut title
// ends with an ellipsis: the longest such cut that fits.
TEST(PlayerGameScreen, LongTitlesAreCutWithAnEllipsis) {
  TempHome home;
  // One character but three bytes in UTF-8. The lengths below must not mix the two counts.
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string stem;
    bool cut;
    const char* why;
  };
  const Case cases[] = {
      {"Pellomar", false, "a short title whole"},
      {"Star Quest 20", false, "13 characters whole"},
      {"Twenty Two Characters", true, "21 characters, wider than the column"},
      {"The Long Quest of Pellomar II", true, "past 22 characters"},
      {"WWWWWWWWWWWWWWWWWWWW", true, "20 wide letters: past the column"},
      {"Mmmm Mmmm Mmmm Mmmm Mm", true, "22 characters, too wide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    lib::Launch launch;
    launch.path = home.write(c.stem + ".nes", app::testing::spin_cartridge(1));
    Harness h(launch);
    h.steps(2);
    ASSERT_TRUE(h.player->on_game_screen());
    // The player keeps the full title. Cutting concerns only what is drawn.
    ASSERT_EQ(h.player->title(), c.stem);
    const auto mapper = h.text_containing("MAPPER");
    ASSERT_TRUE(mapper);
    // The title is the text drawn just above the mapper line, at the column.
    std::optional<shell::RecordedText> title;
    for (const auto& t : h.rec.texts())
      if (t.baseline == 114 && t.x == mapper->x) title = t;
    ASSERT_TRUE(title);
    // The column is the panel's 278 less a margin of 16 on both sides: 246.
    EXPECT_LE(title->width, 246) << title->text;
    if (!c.cut) {
      EXPECT_EQ(title->text, c.stem);
      continue;
    }
    ASSERT_TRUE(title->text.ends_with(ellipsis)) << title->text;
    // Takes off the ellipsis by its byte length, leaving the part of the title that was kept.
    const std::string head = title->text.substr(0, title->text.size() - ellipsis.size());
    EXPECT_TRUE(c.stem.starts_with(head)) << title->text;
    std::size_t chars = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped, so the ellipsis adds 1 and not 3.
    for (const char b : title->text) chars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
    EXPECT_LE(chars, 22u);
    // One character more (past a space the cut dropped) would not fit in 22 or in the column.
    const std::size_t next = head.size() + (c.stem[head.size()] == ' ' ? 2 : 1);
    // The file names here are plain ASCII, so bytes and characters agree. A kept part of 21
    // characters gives `next` = 22, and with the ellipsis that would make 23, so the length limit
    // explains the cut. A shorter part must be explained by the width.
    const std::string longer = c.stem.substr(0, next) + ellipsis;
    EXPECT_TRUE(next >= 22 || h.rec.text_width(longer, title->size) > 246) << longer;
  }
}

TEST(PlayerGameScreen, DirectorPanelWidthAndEmptyArea) {
  DemoHarness h;
  h.click_label("AI Director");
  h.step();
  EXPECT_TRUE(h.player->director().open);
  // The click opened the panel during the frame before. This one draws it from the start, with the
  // new layout.
  h.step();
  EXPECT_TRUE(h.text("Game controls"));
  EXPECT_FALSE(h.text("SCAMPER   /   INPUT")) << "the game controls make way for the panel";
  // 0.37 of the window's 1100.
  EXPECT_FLOAT_EQ(h.player->geometry().panel_width, 407);
  EXPECT_FALSE(h.text_containing("groups")) << "no heads-up line while the Director is open";
  h.click_label("Game controls");
  h.step();
  EXPECT_FALSE(h.player->director().open);
}

TEST(PlayerPacing, FrameTimeAndRules) {
  DemoHarness h;
  // Each step from here on reports a whole second, of which pacing counts 0.1 s, or 6 frames at
  // full speed.
  h.rec.set_frame_time(1.0f);
  std::uint64_t before = h.machine().frame();
  h.step();
  EXPECT_EQ(h.machine().frame() - before, 6u) << "a stall of 1 s runs 6 frames";

  // Rule 3 runs at 0.55 speed, so a step owes 3.3 frames: 3 run and 0.3 waits in the backlog.
  h.machine().set_rule(3);
  before = h.machine().frame();
  h.step();
  EXPECT_EQ(h.machine().frame() - before, 3u);
  EXPECT_NEAR(h.player->backlog(), 0.3, 1e-6) << "the fraction is carried over";
  h.step();
  // `before` was not taken again, so 6 is the sum of two steps. The second owes 0.3 + 3.3 = 3.6:
  // again 3 run, and 0.6 is left.
  EXPECT_EQ(h.machine().frame() - before, 6u);
  EXPECT_NEAR(h.player->backlog(), 0.6, 1e-6);

  h.machine().set_rule(2);  // the gem relay on the demo runs at full speed
  // A carried 0.6 does not change the count: 6.6 owed still runs 6 frames.
  before = h.machine().frame();
  h.step();
  EXPECT_EQ(h.machine().frame() - before, 6u);

  h.rec.tap(Key::Space);
  // Taken before the frame that handles the press. The count stays equal through all three steps,
  // so the pause takes hold before that frame runs the game.
  before = h.machine().frame();
  h.steps(3);
  EXPECT_TRUE(h.player->paused());
  EXPECT_EQ(h.machine().frame(), before);
  EXPECT_TRUE(h.text("Resume"));
}

TEST(PlayerKeys, RuleArtAndRestore) {
  DemoHarness h;
  for (int i = 1; i <= 8; ++i) {
    h.rec.tap(Key::S);
    h.step();
    // The rules go 1 to 7 and the eighth press wraps to 0.
    EXPECT_EQ(h.machine().recipe().rule, i % 8);
  }
  // The message set by a key is looked for one frame after the press.
  h.step();
  EXPECT_TRUE(h.text("Original")) << "eight presses return to Original";
  EXPECT_TRUE(h.text("Input rule changed   /   S to cycle"));

  h.rec.tap(Key::R);
  h.step();
  EXPECT_EQ(h.machine().recipe().art, 1);
  h.step();
  EXPECT_TRUE(h.text("Spark"));
  EXPECT_TRUE(h.text("CHR updated in memory   /   R to cycle"));

  // Two keys tapped before one step: both must act, in the same frame. They also give the restore
  // below a view and a rule to undo, beside the art already at 1.
  h.rec.tap(Key::Num2);
  h.rec.tap(Key::S);
  h.step();
  EXPECT_TRUE(h.machine().recipe().voxel);
  h.rec.tap(Key::Num0);
  h.step();
  // One press puts back the view, the rule and the art together.
  EXPECT_FALSE(h.machine().recipe().voxel);
  EXPECT_EQ(h.machine().recipe().rule, 0);
  EXPECT_EQ(h.machine().recipe().art, 0);
  h.step();
  EXPECT_TRUE(h.text("Original graphics and controls"));
}

TEST(PlayerKeys, ControllerFromKeysAndPad) {
  DemoHarness h;
  h.rec.key_down(Key::Right);
  h.rec.key_down(Key::Z);
  h.step();
  // The whole packed value is compared, so a button that should be up fails the test as well.
  EXPECT_EQ(h.player->last_controller(), lib::pack({.right = true, .a = true}));
  h.rec.key_up(Key::Right);
  h.rec.key_up(Key::Z);
  // The keys are up again, so what follows comes from the pad alone. The stick pushed to -0.9
  // counts as left, and the pad's back button as select.
  shell::Pad pad;
  pad.connected = true;
  pad.stick_x = -0.9f;
  pad.down = true;
  pad.start = true;
  pad.back = true;
  pad.b = true;
  h.rec.set_pad(pad);
  h.step();
  EXPECT_EQ(h.player->last_controller(),
            lib::pack({.left = true, .down = true, .b = true, .start = true, .select = true}));
  // A default pad is not connected, which leaves the keyboard as the only source again.
  h.rec.set_pad({});
  h.rec.key_down(Key::LeftShift);
  h.rec.key_down(Key::Return);
  h.step();
  EXPECT_EQ(h.player->last_controller(), lib::pack({.start = true, .select = true}));
}

TEST(PlayerKeys, IgnoredWhileTheDirectorInputIsFocused) {
  DemoHarness h;
  h.player->director().open = true;
  // Focus is set directly in the panel's state, without a click. It is the flag that sends the
  // keyboard to the input.
  h.player->director().focused = true;
  const bool live = h.player->agent_enabled();
  h.rec.key_down(Key::Right);
  h.rec.tap(Key::O);
  h.rec.tap(Key::L);
  h.rec.tap(Key::I);
  h.rec.tap(Key::Num0);
  // Gives the 0 key something to restore. With rule 0 the check below would pass even if the key
  // got through.
  h.machine().set_rule(4);
  h.steps(2);
  EXPECT_EQ(h.open_calls, 0) << "no picker";
  EXPECT_EQ(h.player->last_controller(), 0u) << "nothing reaches the game";
  EXPECT_EQ(h.player->agent_enabled(), live);
  EXPECT_FALSE(h.player->inspecting());
  EXPECT_EQ(h.machine().recipe().rule, 4) << "0 does not restore while typing";

  // Right has been held all along. Once focus is gone it reaches the game without a new press, as
  // the last line checks.
  h.player->director().focused = false;
  h.rec.tap(Key::Num0);
  h.rec.tap(Key::L);
  h.step();
  EXPECT_EQ(h.machine().recipe().rule, 0) << "0 restores with the Director open";
  EXPECT_NE(h.player->agent_enabled(), live);
  EXPECT_EQ(h.player->last_controller(), lib::pack({.right = true}));
}

TEST(PlayerKeys, ClosingTheDirectorWhileTypingSendsNothing) {
  DemoHarness h;
  // The panel needs a drawn frame first, so that its "Game controls" button is there to be
  // clicked.
  h.player->director().open = true;
  h.player->director().focused = true;
  h.step();
  // Right goes down before the same step that handles the click, so both arrive in one frame.
  h.rec.key_down(Key::Right);
  h.click_label("Game controls");
  h.step();
  ASSERT_FALSE(h.player->director().open);
  EXPECT_EQ(h.player->last_controller(), 0u) << "this frame's keys went to the Director's input";
  h.step();
  EXPECT_EQ(h.player->last_controller(), lib::pack({.right = true})) << "the next frame plays";
}

TEST(PlayerLoads, FailureKeepsTheRunningMachine) {
  TempHome home;
  DemoHarness h;
  // The generation tells one loaded machine from the next. The same value after the failed load
  // means the machine was not replaced.
  const std::uint64_t generation = h.machine().generation();
  h.next_open = home.root().string();  // a folder
  h.rec.tap(Key::O);
  h.step();  // O asks for the picker
  h.step();  // served at the start of the next frame
  // On the game screen a press is noted in one frame and served in the next, unlike on the start
  // screen, which opens the chooser at once.
  EXPECT_EQ(h.open_calls, 1);
  EXPECT_EQ(h.player->message(), "Expected a regular NES file");
  EXPECT_EQ(h.machine().generation(), generation);
  const std::uint64_t frame = h.machine().frame();
  h.step();
  EXPECT_GT(h.machine().frame(), frame) << "the old game keeps running";
}

// A chooser holds the loop; what reaches the player's window while it is open is dropped, so
// no key pressed there switches the agent's access, opens a second chooser or changes the
// game. The same keys pressed afterwards do all of that.
TEST(PlayerLoads, InputWhileAChooserIsOpenIsDropped) {
  TempHome home;
  lib::Launch launch;
  // A file cartridge starts with live off, so a stray L would show as live turning on.
  launch.path = home.write("Tiles.nes", app::testing::spin_cartridge(1));
  Harness h(launch);
  h.step();
  ASSERT_TRUE(h.player->on_game_screen());
  // Each key changes something that can be seen: O the count of choosers, the others one member of
  // `Seen` each.
  const Key keys[] = {Key::L, Key::O, Key::S, Key::Num2, Key::T, Key::Space, Key::I};
  const auto press_all = [&] {
    for (Key k : keys) h.rec.tap(k);
    h.rec.scroll(3);
  };
  // The state those keys can change, gathered so that one comparison covers it all.
  struct Seen {
    bool live, voxel, browsing, paused, inspecting;
    std::uint8_t rule;
    bool operator==(const Seen&) const = default;
  };
  const auto seen = [&] {
    const lib::Machine& m = h.machine();
    return Seen{h.player->agent_enabled(), m.recipe().voxel,       h.player->browsing(),
                h.player->paused(),        h.player->inspecting(), m.recipe().rule};
  };
  const Seen before = seen();
  // Everything starts off. The same keys pressed in the window at the end of the test must turn it
  // all on.
  ASSERT_EQ(before, (Seen{false, false, false, false, false, 0}));

  struct Case {
    const char* why;
    std::function<void()> open;  // how the chooser is asked for
    // Points at the harness's own counter, so it can be read before and after the chooser runs.
    const int* calls;
  };
  const Case cases[] = {
      {"Open .nes by its key", [&] { h.rec.tap(Key::O); }, &h.open_calls},
      {"Library by its button", [&] { h.click_label("Library"); }, &h.library_calls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    h.step();  // a frame that draws the buttons
    const int calls = *c.calls;
    const int opened = h.open_calls;
    h.next_open.reset();  // the user cancels in the end
    // With both results empty the choosers end in a cancel, and a change in the state can come
    // only from the keys.
    h.next_library.reset();
    // The harness runs this while the chooser is open. The presses then wait in the shell's input,
    // as real ones would behind a dialog.
    h.while_choosing = press_all;
    c.open();
    h.steps(3);
    h.while_choosing = nullptr;
    EXPECT_EQ(*c.calls, calls + 1);
    // For the key's case the one call is the chooser asked for. For the library's button there
    // must be none, although O was among the keys pressed.
    EXPECT_EQ(h.open_calls - opened, c.calls == &h.open_calls ? 1 : 0) << "no second chooser";
    EXPECT_EQ(seen(), before) << "nothing typed meanwhile reached the game";
  }

  // The same keys pressed in the window itself.
  h.next_open = std::nullopt;
  const int opened = h.open_calls;
  press_all();
  h.steps(2);
  EXPECT_EQ(h.open_calls, opened + 1);
  EXPECT_EQ(seen(), (Seen{true, true, true, true, true, 1}));
}

TEST(PlayerLoads, SecondCartridgeResetsTheLiveSwitch) {
  TempHome home;
  DemoHarness h;
  ASSERT_TRUE(h.player->agent_enabled());
  // A rule that must not survive the load: the new cartridge starts from the default recipe.
  h.machine().set_rule(5);
  // This cartridge has mapper 2 and no CHR ROM, which is the case where there are no tiles to
  // browse.
  h.next_library = home.write("Other.nes", app::testing::spin_cartridge(0, 2));
  h.click_label("Library");
  h.step();
  // The first step takes the click and the second serves it, before that frame is drawn.
  h.step();
  EXPECT_EQ(h.library_calls, 1);
  EXPECT_EQ(h.player->title(), "Other");
  EXPECT_FALSE(h.player->agent_enabled());
  EXPECT_EQ(h.machine().recipe().rule, 0) << "later loads use the default recipe";
  EXPECT_EQ(h.machine().mapper(), 2);
  h.step();
  EXPECT_TRUE(h.text("Local cartridge loaded"));
  EXPECT_TRUE(h.text("iNES    /    MAPPER 002"));
  EXPECT_TRUE(h.text("CHR RAM   /   no ROM tiles"));
  EXPECT_FALSE(h.text_containing("Browse"));
  h.rec.tap(Key::T);
  h.step();
  EXPECT_FALSE(h.player->browsing()) << "no tiles to browse on CHR RAM";
}

TEST(PlayerLoads, RestartAndInstall) {
  TempHome home;
  DemoHarness h;
  h.steps(10);
  // Set after the demo has run for a while, so the restart is seen to drop the frames and keep the
  // rule.
  h.machine().set_rule(6);
  const std::uint64_t generation = h.machine().generation();
  h.click_label("Restart");
  h.step();
  EXPECT_NE(h.machine().generation(), generation);
  // The new machine counts from 0 and may already have run a frame in the same step.
  EXPECT_LE(h.machine().frame(), 1u);
  EXPECT_EQ(h.machine().recipe().rule, 6) << "restart keeps the current settings";
  EXPECT_TRUE(h.machine().demo());

  h.click_label("Install");
  h.step();
  EXPECT_EQ(h.player->message(), "Installed locally");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(app::library_folder()) /
                                      app::installed_name(app::testing::demo_bytes(), "Pellomar")));
  // The installed name is made from the cartridge's bytes and title, so a second install meets its
  // own earlier copy. It must refuse and not overwrite.
  h.click_label("Install");
  h.step();
  EXPECT_EQ(h.player->message(), "File exists");
}

// Spells the folder and the file name out in full, where the test before asks the program for
// both. A library that moved would pass there and fail here.
TEST(PlayerLoads, InstallWritesIntoTheHomeLibrary) {
  TempHome home;
  DemoHarness h;
  h.click_label("Install");
  h.step();
  ASSERT_EQ(h.player->message(), "Installed locally");
#if defined(__APPLE__)
  const auto folder = home.root() / "Library/Application Support/TandryGames/Cartridges";
#else
  const auto folder = home.root() / ".local/share/TandryGames/Cartridges";
#endif
  const auto copy =
      folder / (app::clean_title("Pellomar") + "-" + app::digest_prefix(app::testing::demo_bytes()) + ".nes");
  ASSERT_TRUE(std::filesystem::is_regular_file(copy));
  EXPECT_EQ(std::filesystem::file_size(copy), app::testing::demo_bytes().size());
}

TEST(PlayerViews, TileBrowser) {
  DemoHarness h;
  h.rec.tap(Key::T);
  h.step();
  ASSERT_TRUE(h.player->browsing());
  // Taken after the press of T was handled, so the comparison covers one full frame of browsing.
  const std::uint64_t frame = h.machine().frame();
  h.step();
  EXPECT_EQ(h.machine().frame(), frame) << "browsing halts the game";
  EXPECT_TRUE(h.text("CHR   1/2   Pick tile"));
  EXPECT_TRUE(h.rec.textures().empty());
  h.click_label("Prev");
  // One step handles the click, the next draws the new page.
  h.step();
  h.step();
  EXPECT_TRUE(h.text("CHR   2/2   Pick tile")) << "Prev on page 1 wraps to the last page";
  h.click_label("Next");
  h.step();
  h.step();
  ASSERT_TRUE(h.text("CHR   1/2   Pick tile"));

  // Game area 770 x 608: grid 562 wide, unit 3.5125, origin (124, 123). Tile 17 is row 1, column 1.
  const float size = 562, c = size / 160, ox = 20 + (770 - size) / 2, oy = 123;
  // One and a half cells in from both edges is the middle of row 1, column 1, near (176.7, 175.7):
  // tile 1 * 16 + 1 = 17.
  h.rec.click(ox + 10 * c * 1.5f, oy + 10 * c * 1.5f);
  h.step();
  EXPECT_FALSE(h.player->browsing());
  EXPECT_EQ(h.machine().tile(), 17u);
  EXPECT_EQ(h.machine().recipe().art, 1) << "Spark when the art was Original";
  h.step();
  EXPECT_TRUE(h.text("Tile replaced   /   0 restores original"));
  EXPECT_TRUE(h.text("Tile 0017   /   Browse"));

  // Heart chosen, then the browser puts a heart on another tile; it shows original graphics.
  h.rec.tap(Key::R);
  h.step();
  ASSERT_EQ(h.machine().recipe().art, 2);
  h.rec.tap(Key::T);
  h.step();
  // Takes the pointer off the grid before the cells are counted.
  h.rec.move_mouse(0, 0);
  h.step();
  const auto rects = h.rec.rects();
  const auto selected = std::count_if(rects.begin(), rects.end(), [](const shell::RecordedRect& r) {
    return r.color == color::kSelectedTile;
  });
  EXPECT_EQ(selected, 1) << "the selected tile's cell is marked";
  const lib::Machine& m = h.machine();
  // Count the pixel rectangles of tile 17's cell against its original bytes.
  const auto chr = m.chr();
  // A tile is 16 bytes, two planes of 8 rows, so tile 17 starts at byte 272. A pixel has one bit
  // in each plane and is lit when either is set.
  int lit = 0;
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k)
      if (((chr[17 * 16 + r] >> (7 - k)) & 1) | (((chr[17 * 16 + r + 8] >> (7 - k)) & 1) << 1)) ++lit;
  const float cell_x = ox + 10 * c, cell_y = oy + 10 * c;
  // A drawn pixel is at most one unit wide. The width test leaves out wider rectangles, and the
  // strict bounds leave out one that starts at the cell's own corner.
  const auto in_cell = std::count_if(rects.begin(), rects.end(), [&](const shell::RecordedRect& r) {
    return r.rect.x > cell_x && r.rect.x < cell_x + 9 * c && r.rect.y > cell_y && r.rect.y < cell_y + 9 * c &&
           r.color != color::kBackground && r.rect.w < c + 0.01f;
  });
  EXPECT_EQ(in_cell, lit) << "original tile pixels, not the replacement";
  // Middle of column 2 in row 0, which is tile 2.
  h.rec.click(ox + 10 * c * 2.5f, oy + 10 * c * 0.5f);
  h.step();
  EXPECT_EQ(h.machine().tile(), 2u);
  EXPECT_EQ(h.machine().recipe().art, 2) << "the current art goes on the chosen tile";
}

TEST(PlayerViews, VoxelMeshesOnlyForNewFrames) {
  DemoHarness h;
  h.rec.tap(Key::Num2);
  h.step();
  // The relief is drawn from the picture keyed by its levels: walls and tops.
  const auto walls = h.rec.wall_draws();
  const auto tops = h.rec.keyed_draws();
  ASSERT_FALSE(walls.empty());
  ASSERT_FALSE(tops.empty());
  EXPECT_TRUE(h.rec.meshes().empty()) << "no mesh is sent";
  EXPECT_FALSE(h.rec.in_3d()) << "back to 2D after the relief";
  // The viewport counts from the bottom of the window: 760 - (80 + 608) = 72.
  for (const auto& w : walls) EXPECT_EQ(w.camera.viewport, (shell::Viewport{20, 72, 770, 608}));
  for (const auto& t : tops) EXPECT_EQ(t.camera.viewport, (shell::Viewport{20, 72, 770, 608}));
  // Taken after the first voxel frame, so the paused frames below must add nothing to it.
  const std::uint64_t builds = h.player->view().mesh_builds();
  h.rec.tap(Key::Space);
  h.steps(4);
  EXPECT_EQ(h.player->view().mesh_builds(), builds) << "a paused game keeps its meshes";
  EXPECT_FALSE(h.rec.wall_draws().empty()) << "and still draws them";
  h.rec.tap(Key::Space);
  // Walking, then standing: a build for each displayed frame whose picture or depth changed,
  // none for a frame that advanced to the same relief.
  int changed = 0, same = 0;
  for (int i = 0; i < 40; ++i) {
    // Right is held for frames 0 to 19 and let go at frame 20, so the player walks for half the
    // run and can come to rest in the other half.
    if (i == 0) h.rec.key_down(Key::Right);
    if (i == 20) h.rec.key_up(Key::Right);
    // A copy, because the machine draws the next picture over the old one and there would be
    // nothing left to compare.
    const std::vector<std::uint8_t> picture(h.machine().pixels().begin(), h.machine().pixels().end());
    const std::vector<std::uint8_t> depth = h.machine().depth();
    const std::uint64_t frame = h.machine().frame(), before = h.player->view().mesh_builds();
    h.step();
    ASSERT_GT(h.machine().frame(), frame);
    // Meshes depend on the picture and on the depth, so a change in either calls for a build.
    const bool differs = !std::equal(picture.begin(), picture.end(), h.machine().pixels().begin()) ||
                         depth != h.machine().depth();
    EXPECT_EQ(h.player->view().mesh_builds(), before + (differs ? 1 : 0)) << "frame " << i;
    // This has to follow the machine even when nothing was built: the old meshes then stand for
    // the new frame.
    EXPECT_EQ(h.player->view().meshes_frame(), h.machine().frame()) << "the meshes stand for this frame";
    (differs ? changed : same) += 1;
  }
  // Both kinds must have occurred, or one half of the rule above went untested.
  EXPECT_GT(changed, 0);
  EXPECT_GT(same, 0);
}

TEST(PlayerViews, CameraDragAndZoomClamp) {
  DemoHarness h;
  h.rec.tap(Key::Num2);
  h.rec.move_mouse(700, 300);
  h.step();
  h.rec.mouse_down();
  // The pointer moves a little per frame, as a hand would, from 700 to 40 and always inside the
  // game area.
  for (int x = 680; x >= 40; x -= 40) {
    h.rec.move_mouse(static_cast<float>(x), 300);
    h.step();
  }
  EXPECT_FLOAT_EQ(h.player->view().orbit().yaw, -1.16f);
  // The drag was level, at y 300. This value is the mark for the moves over the panel.
  const float pitch = h.player->view().orbit().pitch;
  // Over the side panel the camera does not turn.
  h.rec.move_mouse(900, 600);
  h.step();
  h.rec.move_mouse(950, 100);
  h.step();
  EXPECT_FLOAT_EQ(h.player->view().orbit().yaw, -1.16f);
  EXPECT_FLOAT_EQ(h.player->view().orbit().pitch, pitch);
  h.rec.mouse_up();
  // Back over the game area before the wheel is used.
  h.rec.move_mouse(300, 300);
  // More scrolling than the range needs, so the result is the limit itself. The loop below does
  // the same for the lower end.
  for (int i = 0; i < 40; ++i) {
    h.rec.scroll(1);
    h.step();
  }
  EXPECT_FLOAT_EQ(h.player->view().orbit().zoom, 1.8f);
  for (int i = 0; i < 60; ++i) {
    h.rec.scroll(-1);
    h.step();
  }
  EXPECT_FLOAT_EQ(h.player->view().orbit().zoom, 0.6f);
  const auto walls = h.rec.wall_draws();
  ASSERT_FALSE(walls.empty());
  // Zoom divides the 292 units: at 0.6 the view covers about 486.7.
  EXPECT_NEAR(walls[0].camera.extent, 292 / 0.6f, 1e-3);
}

TEST(PlayerViews, HeadsUpAndInspectOverlay) {
  DemoHarness h;
  // Lets the game run for a while so the observer has groups to report; the checks below need at
  // least one, and a player among them.
  h.steps(60);
  const auto hud = h.text_containing("groups");
  ASSERT_TRUE(hud);
  const std::size_t n = h.machine().observer().entities.size();
  ASSERT_GT(n, 0u);
  const auto* player = h.machine().observer().player();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(hud->text, fmt::format("I  {} groups   P{}   L  Offline", n, player->id)) << "no bridge: Offline";
  EXPECT_EQ(hud->x, 822);
  EXPECT_EQ(hud->baseline, 605);
  EXPECT_EQ(hud->color, color::kMint);

  h.rec.tap(Key::I);
  h.step();
  ASSERT_TRUE(h.player->inspecting());
  const auto& obs = h.machine().observer();
  // The overlay lists no more than 9 groups, however many there are, and its height follows the
  // rows shown.
  const std::size_t m = std::min<std::size_t>(obs.entities.size(), 9);
  const auto rects = h.rec.rects();
  EXPECT_TRUE(std::any_of(rects.begin(), rects.end(), [&](const shell::RecordedRect& r) {
    // Each row adds 21 to a base of 125: nine rows make a box 314 high.
    return r.rect == shell::Rect{30, 90, 328, 21.0f * m + 125} && r.opacity == 0.94f &&
           r.color == color::kOverlay;
  }));
  EXPECT_TRUE(h.text(fmt::format("OAM / {} probes   {} contacts", obs.probes, obs.overlap_entries)));
  const auto row =
      h.text(fmt::format("#{}   player   {}x{}   {} parts", player->id, player->w, player->h, player->parts));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->color, color::kMint);
  EXPECT_TRUE(h.text_containing("HP "));
  EXPECT_TRUE(h.text_containing("Outcome   "));
  const auto help = h.text("I  Inspect     L  Toggle agent");
  ASSERT_TRUE(help);
  // The help line sits below the last row, so it moves down with the list: with nine rows its
  // baseline is 376.
  EXPECT_EQ(help->baseline, 80 + 65 + 21.0f * m + 42);

  h.rec.tap(Key::L);
  h.step();
  // Compares the last 7 characters, the length of "Offline". Without a bridge the label stays the
  // same when L turns the switch.
  EXPECT_EQ(h.text_containing("groups")->text.substr(h.text_containing("groups")->text.size() - 7),
            "Offline");
}

TEST(PlayerViews, RelayStatusOnTheDemo) {
  DemoHarness h;
  h.machine().set_rule(2);
  h.step();
  EXPECT_TRUE(h.text("C / Gem relay"));
  // The expected text is read from the machine after the step, so it must be the status of the
  // frame just drawn.
  EXPECT_TRUE(h.text(h.machine().relay().status()));
}

}  // namespace
