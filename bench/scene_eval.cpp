// tandry-scene-eval: how well the observer and meaning understand whole games. Runs every scene
// fixture cartridge and every game of a real-games folder (MANIFEST.tsv: truth bytes and input
// scripts) from power-on, and prints one row per game: when the player was first found, how much
// of the time it was kept, whether health and score were learned from the true byte, whether
// the outcomes were true, and what the scene work cost per frame.
//   tandry-scene-eval [--real DIR] [--fixtures DIR] [--only NAME] [--trace NAME] [--tallies FRAME]
//                     [--bytes HEX,HEX...] [--oam FROM-TO]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/demo/demo.hpp"
#include "lib/demo/demo_script.hpp"
#include "meaning/meaning.hpp"
#include "nes/console.hpp"
#include "observe/observer.hpp"

#ifndef TANDRY_SCENE_ROMS
// Relative to the working directory, so a run from elsewhere needs the build to define the folder
// or --fixtures to name it.
#define TANDRY_SCENE_ROMS "tests/observe/roms"
#endif
#ifndef TANDRY_MEANING_ROMS
// No flag changes this folder: fixture_games looks here for each cartridge it did not find in the
// --fixtures folder.
#define TANDRY_MEANING_ROMS "tests/meaning/roms"
#endif
#ifndef TANDRY_REAL_GAMES
#define TANDRY_REAL_GAMES "../shared/real-games"
#endif

namespace {

// Address 0 is a real RAM byte, so "no address" needs a value that no byte can have.
constexpr int kNone = -1;

// One rule of an input script: `buttons` held on frame f when from <= f < to (to -1: no end)
// and (f - from) % period < length.
struct Rule {
  // With these defaults a rule holds its buttons on every frame from 0 on, because any number % 1
  // is 0, which is below a length of 1. A script item may therefore leave out its last fields.
  std::uint8_t buttons = 0;
  long from = 0, to = -1, period = 1, length = 1;
};

// How run recognises a true loss: the health byte falling from above 0 to 0, or the score going
// back to 0. With None no true loss is recorded, so every loss that meaning announces counts as
// false.
enum class LossTruth { HealthZero, ScoreReset, None };

// One cartridge with its input and its known answers. fixture_games and real_games fill it and run
// only reads it; the truth addresses are used to score the observer and meaning and are not passed
// to either of them.
struct Game {
  std::string name;
  std::vector<std::uint8_t> image;
  std::vector<Rule> script;
  std::vector<std::uint8_t> route;  // per-frame buttons, used before the script when not empty
  int frames = 3600;
  int player_x = kNone, player_y = kNone;
  int box_x = 0, box_y = 0, box_w = 16, box_h = 16;  // sprite box relative to the position bytes
  int health = kNone;                                // truth address; kNone: nothing to learn
  int score = kNone;
  // The score is two bytes, the low one at `score` and the high one at score + 1.
  bool score_wide = false;
  // This byte falling from above 0 to 0 is the true win; without an address the game has no true
  // win and every announced one is false.
  int boss = kNone;
  // Fixtures: a byte that tells whether the player is still in the game (dead flag or health).
  int alive = kNone;
  // Which way to read `alive`: true for a dead flag, where 0 means in the game, and false for a
  // health byte, where 0 means out of it.
  bool alive_when_zero = false;
  LossTruth loss = LossTruth::None;
};

// A file that cannot be opened gives an empty vector, which the callers take as "no such
// cartridge" and pass over.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Items are separated by ';' and read NAMES,from,to,period,length.
// "R,30,-1,200,100;L,130,-1,200,100" holds right on frames 30-129, left on 130-229, right again on
// 230-329, and so on without end.
std::vector<Rule> parse_script(const std::string& text) {
  std::vector<Rule> rules;
  std::stringstream all(text);
  std::string item;
  while (std::getline(all, item, ';')) {
    // "-" is a script without input. It also turns up inside a joined script, when real_games puts
    // two columns together and one of them is missing.
    if (item.empty() || item == "-") continue;
    Rule r;
    std::stringstream fields(item);
    std::string names;
    std::getline(fields, names, ',');
    // Letters add up, so "ST" holds Start and Select together; a letter outside the set is
    // ignored.
    for (char c : names) {
      switch (c) {
        case 'L':
          r.buttons |= nes::kButtonLeft;
          break;
        case 'R':
          r.buttons |= nes::kButtonRight;
          break;
        case 'U':
          r.buttons |= nes::kButtonUp;
          break;
        case 'D':
          r.buttons |= nes::kButtonDown;
          break;
        case 'A':
          r.buttons |= nes::kButtonA;
          break;
        case 'B':
          r.buttons |= nes::kButtonB;
          break;
        case 'S':
          r.buttons |= nes::kButtonStart;
          break;
        case 'T':
          r.buttons |= nes::kButtonSelect;
          break;
        default:
          break;
      }
    }
    // Once the text runs out the remaining reads leave their fields alone, so "A,30" keeps to -1,
    // period 1 and length 1: A held from frame 30 to the end.
    char comma = 0;
    fields >> r.from >> comma >> r.to >> comma >> r.period >> comma >> r.length;
    // buttons_at takes a remainder by the period, and a remainder by 0 is undefined.
    if (r.period <= 0) r.period = 1;
    rules.push_back(r);
  }
  return rules;
}

// The route decides alone while it lasts; from its end on, the script rules apply, still counted
// from frame 0 and not from the end of the route.
std::uint8_t buttons_at(const Game& g, long f) {
  if (f < static_cast<long>(g.route.size())) return g.route[static_cast<std::size_t>(f)];
  std::uint8_t b = 0;
  for (const Rule& r : g.script) {
    // The test against `from` comes first and keeps the remainder from going negative. For
    // R,30,-1,200,100, frame 250 gives 220 % 200 = 20, below 100, so right is held; frame 150
    // gives 120, so it is not. Rules that overlap are combined.
    if (f >= r.from && (r.to < 0 || f < r.to) && (f - r.from) % r.period < r.length) b |= r.buttons;
  }
  return b;
}

// Reads the first four characters alone, so a field may carry a remark behind the address: "00A8
// 16-bit" gives 0x00A8. An empty field or one that starts with '-' has no address.
int hex_address(const std::string& field) {
  if (field.empty() || field[0] == '-') return kNone;
  return static_cast<int>(std::strtol(field.substr(0, 4).c_str(), nullptr, 16));
}

// "16x24 metasprite; sprite box about (x-4, y+11)" -> size and offset.
void parse_box(const std::string& text, Game& g) {
  // The first place that reads as NxN wins. The break matters: one character further on, "16x24"
  // would read as "6x24" and the width would become 6.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    int w = 0, h = 0;
    if (std::isdigit(static_cast<unsigned char>(text[i])) &&
        std::sscanf(text.c_str() + i, "%dx%d", &w, &h) == 2) {
      g.box_w = w;
      g.box_h = h;
      break;
    }
  }
  // Text without "(x" keeps the size just found and an offset of 0,0.
  const std::size_t at = text.find("(x");
  if (at == std::string::npos) return;
  int ox = 0, oy = 0;
  // Skips the "(x" and stands on the sign. For "(x-4, y+11)" strtol reads -4 and stops at the
  // comma, then reads +11 behind the y, giving the offset -4,11. A coordinate without a sign
  // directly behind its letter counts as 0.
  const char* p = text.c_str() + at + 2;
  if (*p == '+' || *p == '-') ox = static_cast<int>(std::strtol(p, nullptr, 10));
  const char* y = std::strstr(p, "y");
  if (y && (y[1] == '+' || y[1] == '-')) oy = static_cast<int>(std::strtol(y + 1, nullptr, 10));
  g.box_x = ox;
  g.box_y = oy;
}

// Builds one Game for each manifest row whose cartridge can be read. A missing manifest gives an
// empty list, which main reports without stopping.
std::vector<Game> real_games(const std::string& dir) {
  std::vector<Game> games;
  std::ifstream in(dir + "/MANIFEST.tsv");
  std::string line;
  std::vector<std::string> header;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream s(line);
    std::string c;
    while (std::getline(s, c, '\t')) cols.push_back(c);
    // The first line that is not blank names the columns; each later one is a game.
    if (header.empty()) {
      header = cols;
      continue;
    }
    // Columns are found by name, so their order is free. A column that is absent, or a row that
    // ends early, gives "-", which parse_script and hex_address both read as nothing.
    auto col = [&](const char* name) -> std::string {
      for (std::size_t i = 0; i < header.size() && i < cols.size(); ++i) {
        if (header[i] == name) return cols[i];
      }
      return "-";
    };
    Game g;
    g.name = col("file");
    g.image = read_file(dir + "/" + g.name);
    if (g.image.empty()) continue;
    // Both scripts become one list of rules, so the frame numbers of the play script also count
    // from power-on, not from the end of the start script.
    std::string script = col("start_script") + ";" + col("play_script");
    g.script = parse_script(script);
    // The manifest has to give this number: text that is not one reads as 0, and run then plays no
    // frame.
    g.frames = std::atoi(col("frames").c_str());
    g.player_x = hex_address(col("player_x"));
    g.player_y = hex_address(col("player_y"));
    parse_box(col("player"), g);
    g.health = hex_address(col("health"));
    g.score = hex_address(col("score"));
    g.score_wide = col("score").find("16-bit") != std::string::npos;
    // A known health byte is the preferred sign of a loss. The score reset is used only without
    // one, and only when the events column speaks of losses.
    if (g.health != kNone) {
      g.loss = LossTruth::HealthZero;
    } else if (col("events").find("losses") != std::string::npos) {
      g.loss = LossTruth::ScoreReset;
    }
    games.push_back(std::move(g));
  }
  return games;
}

// Spreads the routes' steps into one entry per frame, one route behind the other: a step of 3
// frames becomes three equal entries. The size of the result is thus the length of the play in
// frames.
std::vector<std::uint8_t> route_buttons(std::initializer_list<std::vector<lib::demo::Step>> routes) {
  std::vector<std::uint8_t> out;
  for (const auto& route : routes) {
    for (const lib::demo::Step& s : route) out.insert(out.end(), s.frames, s.buttons);
  }
  return out;
}

// The fixture cartridges of tests/observe/roms with the truth written in their sources.
struct FixtureTruth {
  const char* name;
  int w, h;  // the player's box at (px $10, py $11)
  int health, score;
  bool wide;
  const char* script;
  int frames;
  int alive;  // a byte that is 0 while the player is in the game, or kNone
  bool score_reset = false;  // no health: a loss is the score set back to 0 by a new run
};
// A kNone for health or score is tested as well: verdict then accepts only that nothing was
// learned. The names are also the file names, without ".nes".
constexpr FixtureTruth kFixtures[] = {
    {"walker", 16, 16, 0x40, 0x30, true, "-", 900, 0x1A},
    {"tall", 16, 16, 0x40, 0x30, true, "-", 900, 0x1A},
    {"shuffle", 8, 8, 0x40, 0x30, true, "-", 900, 0x1A},
    {"stack_health", 16, 16, kNone, 0x30, true, "-", 900, 0x1A},
    {"twin_health", 16, 16, 0x40, 0x30, true, "-", 900, 0x1A},
    {"select_start", 16, 16, 0x40, 0x30, true, "ST,0,-1,1,1", 900, 0x1A},
    {"hud_flag", 16, 16, 0x40, kNone, false, "-", 900, kNone},
    {"spikes", 16, 16, 0x40, kNone, false, "R,30,-1,200,100;L,130,-1,200,100", 900, kNone},
    {"coins", 16, 16, kNone, 0x30, false, "-", 900, kNone},
    {"flicker", 16, 16, kNone, kNone, false, "R,30,-1,160,60;L,110,-1,160,60;A,100,-1,150,1", 900, kNone},
    {"wrap", 16, 16, kNone, kNone, false, "R,20,-1,1,1", 900, kNone},
    {"split", 16, 32, kNone, kNone, false, "R,30,-1,160,80;L,110,-1,160,80", 900, kNone},
    {"false_loss", 16, 16, 0x40, kNone, false, "-", 900, 0x1A},
    {"jumper", 16, 16, kNone, kNone, false, "A,30,-1,60,1;B,50,-1,90,20", 900, kNone},
    {"respawn", 16, 16, 0x40, kNone, false, "-", 900, kNone},
    {"obs_ghost", 16, 16, kNone, kNone, false, "R,30,-1,150,40;L,100,-1,190,60;D,400,-1,300,30", 900, kNone},
    {"obs_stale", 16, 16, 0x40, kNone, false, "-", 900, 0x1A},
    {"obs_fade", 16, 16, 0x40, kNone, false, "-", 900, 0x1A},
    {"obs_hud_blank", 16, 16, kNone, kNone, false, "R,30,-1,160,60;L,110,-1,160,60", 900, kNone},
    // Meaning's fixtures (tests/meaning/roms); the one with its counter in cartridge RAM is left
    // out, the truth here being read from the 2 KiB of work RAM.
    {"mng_status", 16, 16, 0x40, kNone, false, "-", 900, kNone},
    {"mng_shadow", 16, 16, 0x43, kNone, false, "-", 900, kNone},
    {"mng_neighbour", 16, 16, 0x40, kNone, false, "-", 900, kNone},
    {"mng_wrap", 16, 16, 0x40, kNone, false, "-", 900, 0x1A},
    {"mng_digits", 16, 16, kNone, 0x53, false, "-", 900, kNone},
    {"mng_crowd", 16, 16, 0x40, 0x30, false, "-", 900, kNone},
    {"mng_push", 16, 16, 0x40, kNone, false, "-", 900, kNone},
    {"mng_midbar", 16, 16, 0x40, kNone, false, "-", 900, kNone},
    {"mng_landing", 16, 16, kNone, 0x30, false, "-", 2000, kNone},
    {"mng_settle", 48, 16, kNone, 0x30, false, "-", 2000, kNone},
    {"mng_settle_edge", 48, 16, kNone, 0x30, false, "-", 2000, kNone},
    {"mng_settle_late", 48, 16, kNone, 0x30, false, "-", 2000, kNone},
    {"mng_banner", 16, 16, 0x40, kNone, false, "-", 900, kNone},
    {"mng_reshot", 16, 16, kNone, 0x30, false, "-", 1200, kNone},
    {"mng_thorns", 16, 16, 0x40, kNone, false, "R,30,-1,200,100;L,130,-1,200,100", 900, 0x1A},
    {"mng_decoy", 16, 16, kNone, kNone, false, "-", 900, 0x1A},
    {"mng_foe", 16, 16, 0x40, kNone, false, "R,30,-1,200,100;L,130,-1,200,100", 900, 0x1A},
    {"mng_boss", 16, 16, 0x40, kNone, false, "R,30,-1,260,100;L,190,-1,260,100", 900, 0x1A},
    {"mng_lava", 16, 16, 0x40, kNone, false, "R,30,50,1,1", 900, 0x1A},
    {"mng_frozen", 16, 16, 0x40, kNone, false, "S,600,602,1,1", 900, kNone},
    {"mng_runner", 16, 16, kNone, 0x30, false, "S,300,301,1,1;S,380,381,1,1;A,0,-1,200,3", 900, kNone, true},
    {"mng_blink", 16, 16, 0x40, kNone, false, "S,600,602,1,1", 900, kNone},
    {"mng_blink_pause", 16, 16, kNone, 0x30, false, "S,300,301,1,1;S,380,381,1,1;A,0,-1,200,3", 900, kNone,
     true},
    // Its points never change: nothing can tell them from a constant.
    {"mng_creep", 16, 16, kNone, kNone, false, "-", 900, kNone},
    {"mng_pace", 16, 16, kNone, 0x30, true, "A,0,-1,200,3", 1200, kNone, true},
    {"mng_pace_clock", 16, 16, kNone, kNone, false, "A,0,-1,200,3", 1200, kNone},
    {"mng_pace_finish", 16, 16, kNone, kNone, false, "A,0,-1,200,3", 1200, kNone},
};

// Gives the fixtures that could be read, then two plays of the demo when its image is present.
std::vector<Game> fixture_games(const std::string& dir) {
  std::vector<Game> games;
  for (const FixtureTruth& f : kFixtures) {
    Game g;
    g.name = f.name;
    g.image = read_file(dir + "/" + f.name + ".nes");
    if (g.image.empty()) g.image = read_file(std::string(TANDRY_MEANING_ROMS) + "/" + f.name + ".nes");
    if (g.image.empty()) continue;
    g.script = parse_script(f.script);
    g.frames = f.frames;
    g.player_x = 0x10;
    g.player_y = 0x11;
    g.box_y = 1;  // a sprite shows one line below its OAM Y
    g.box_w = f.w;
    g.box_h = f.h;
    g.health = f.health;
    g.score = f.score;
    g.score_wide = f.wide;
    // Health comes first here too, so score_reset has an effect only on an entry whose health is
    // kNone.
    g.loss = f.health != kNone ? LossTruth::HealthZero : f.score_reset ? LossTruth::ScoreReset : LossTruth::None;
    g.alive = f.alive;
    // Every flag address in the table is a byte that is 0 while the player is in the game; where
    // `alive` is kNone, run does not look at this.
    g.alive_when_zero = true;
    games.push_back(std::move(g));
  }
  const std::span<const std::uint8_t> demo = lib::demo_image();
  if (!demo.empty()) {
    Game win;
    win.name = "demo-win";
    win.image.assign(demo.begin(), demo.end());
    // The two routes are played as one, so the boss route starts from the state in which the gem
    // route leaves the game.
    win.route = route_buttons({lib::demo::route_collect_gems(), lib::demo::route_defeat_boss()});
    // The play ends with the route, so the empty script is never asked for buttons.
    win.frames = static_cast<int>(win.route.size());
    win.player_x = lib::demo::kPlayerXAddr;
    win.player_y = lib::demo::kPlayerYAddr;
    win.health = lib::demo::kHealthAddr;
    win.score = lib::demo::kScoreAddr;
    win.score_wide = true;
    win.boss = lib::demo::kBossHealthAddr;
    win.loss = LossTruth::HealthZero;
    // alive_when_zero stays false for the demo: the player is in the game while health is above 0.
    win.alive = lib::demo::kHealthAddr;
    // Copied while `win` is still whole, for its image and addresses; this has to stay above the
    // std::move(win) below, which may leave it empty.
    Game loss = win;
    loss.name = "demo-loss";
    loss.route = route_buttons({lib::demo::route_lose_all()});
    loss.frames = static_cast<int>(loss.route.size());
    // This play is not meant to win, so without a boss byte any win announced in it is counted as
    // false.
    loss.boss = kNone;
    games.push_back(std::move(win));
    games.push_back(std::move(loss));
  }
  return games;
}

struct Box {
  int x, y, w, h;
};
// True when the boxes overlap on both axes, with the limit moved by `margin`. At 0, boxes that
// merely share an edge do not meet; a negative margin asks for more overlap, and -2 needs at least
// 3 pixels each way.
bool meet(const Box& a, const Box& b, int margin) {
  return a.x < b.x + b.w + margin && b.x < a.x + a.w + margin && a.y < b.y + b.h + margin &&
         b.y < a.y + a.h + margin;
}

// What run found out about one game, and one line of the table that print writes.
struct Row {
  std::string name;
  long found = -1;  // first frame with the true player
  // Counted from the `found` frame on. `visible` is frames where the true player is on screen,
  // `kept` those of them with some player chosen, `right` those where the chosen one meets the
  // true box, so right <= kept <= visible.
  long visible = 0, kept = 0, right = 0;
  std::string health, score;
  // true_losses and false_losses count announcements, while missed_losses and truth_losses count
  // events in the game, so the true ones and the missed ones need not add up to truth_losses.
  int true_losses = 0, false_losses = 0, missed_losses = 0, truth_losses = 0;
  int true_wins = 0, false_wins = 0, truth_wins = 0;
  // Over ordinary frames only: those with a probe or a lab trial are left out.
  double mean_us = 0, p99_us = 0;
  std::uint64_t probes = 0;
  double lab_ms_per_minute = 0;  // processor time of the game's trials per minute of play
  std::uint64_t trials = 0;
  double ask_us = 0;  // the most a frame that started a trial cost, the trial itself left out
};

std::string hex(int a) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", a);
  return buf;
}

// "ok 00A8", "wrong 0329 (00A8)", "none (00A8)", "ok none", "wrong 0040 (none)".
std::string verdict(const meaning::Counter& c, int truth) {
  // Where there is no true byte, having learned none is the right answer and any learned address
  // is wrong.
  if (truth == kNone) return c.learned ? "wrong " + hex(static_cast<int>(c.address)) + " (-)" : "ok -";
  if (!c.learned) return "none (" + hex(truth) + ")";
  if (static_cast<int>(c.address) == truth) return "ok " + hex(truth);
  return "wrong " + hex(static_cast<int>(c.address)) + " (" + hex(truth) + ")";
}

// Frames are numbered from 1 in all output, so -1 leaves the listing off.
long g_oam_from = -1, g_oam_to = -1;  // --oam FROM-TO: visible sprites of those frames
std::vector<int> g_watch;             // --bytes: RAM addresses printed whenever one of them changes
long g_tops_at = -1;                  // --tallies FRAME: the best-standing bytes after that frame

// Plays one game from power-on. On each frame the console runs first, the observer looks at it,
// meaning works from the observer's result, and then the truth bytes are read from that same
// console state, so that both sides speak of the same frame. The announcements are judged after
// the last frame.
Row run(const Game& g, bool trace) {
  Row row;
  row.name = g.name;
  auto loaded = nes::Console::load(g.image);
  if (!loaded) {
    // The reason for a failed load is shown in the health column; `found` stays -1 and prints as
    // "never".
    row.health = loaded.error();
    return row;
  }
  auto console = std::make_unique<nes::Console>(std::move(*loaded));
  console->set_render_rgba(false);
  auto observer = std::make_unique<observe::Observer>();
  auto meaning = std::make_unique<meaning::Meaning>();
  meaning->lab_run = meaning::LabRun::Inline;

  std::vector<long> losses, wins;         // truth events
  std::vector<long> loss_said, win_said;  // onsets of each outcome
  // Starting at -1 keeps a byte that is already 0 on the first frame from counting as a fall to 0.
  int prev_health = -1, prev_boss = -1;
  long last_score_change = -1;
  int prev_score = -1;
  bool was_loss = false, was_win = false;
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(g.frames));
  std::string health_first, score_first;

  // The ten best-standing bytes of health and score, and the truth bytes' tallies.
  auto print_tops = [&]() {
    // Ranks by support minus twice the contradictions, so a tally of 10/2 scores 6 and stands
    // below one of 7/0. `pick` chooses the health or the score tally of a cell.
    auto top = [&](const char* kind, auto pick) {
      std::vector<std::pair<int, std::size_t>> order;
      for (std::size_t i = 0; i < meaning->cells.size(); ++i) {
        const meaning::Tally& t = pick(meaning->cells[i]);
        if (t.support || t.contradictions) order.push_back({t.support - 2 * t.contradictions, i});
      }
      // Sorting through reverse iterators puts the highest rank first; among equal ranks the
      // higher index leads.
      std::sort(order.rbegin(), order.rend());
      std::printf("%s:", kind);
      for (std::size_t k = 0; k < order.size() && k < 10; ++k) {
        const meaning::Tally& t = pick(meaning->cells[order[k].second]);
        std::printf(" %s %u/%u", hex(static_cast<int>(order[k].second)).c_str(), t.support, t.contradictions);
      }
      std::printf("\n");
    };
    top("health", [](const meaning::CellTally& c) -> const meaning::Tally& { return c.health; });
    top("score", [](const meaning::CellTally& c) -> const meaning::Tally& { return c.score; });
    for (const meaning::Counter* c : {&meaning->health, &meaning->score}) {
      if (!c->learned) continue;
      const meaning::CellTally& cell = meaning->cells[c->index];
      std::printf("learned %s health %u/%u score %u/%u answer %u asked %llu\n", hex(static_cast<int>(c->address)).c_str(),
                  cell.health.support, cell.health.contradictions, cell.score.support, cell.score.contradictions,
                  cell.answer, static_cast<unsigned long long>(cell.asked));
    }
    for (int a : g_watch) {
      const std::size_t i = static_cast<std::size_t>(a);
      // An address from the command line may lie beyond the tallied cells and is then passed over.
      if (i >= meaning->cells.size()) continue;
      const meaning::CellTally& cell = meaning->cells[i];
      std::printf("byte %s health %u/%u score %u/%u wide %d digits %d answer %u asked %llu\n", hex(a).c_str(),
                  cell.health.support, cell.health.contradictions, cell.score.support, cell.score.contradictions,
                  cell.wide, cell.digits, cell.answer, static_cast<unsigned long long>(cell.asked));
    }
    if (g.health != kNone) {
      const meaning::Tally& t = meaning->cells[static_cast<std::size_t>(g.health)].health;
      std::printf("true health %s %u/%u answer %u\n", hex(g.health).c_str(), t.support, t.contradictions,
                  meaning->cells[static_cast<std::size_t>(g.health)].answer);
    }
    if (g.score != kNone) {
      const meaning::Tally& t = meaning->cells[static_cast<std::size_t>(g.score)].score;
      std::printf("true score %s %u/%u answer %u\n", hex(g.score).c_str(), t.support, t.contradictions,
                  meaning->cells[static_cast<std::size_t>(g.score)].answer);
    }
  };

  for (long f = 0; f < g.frames; ++f) {
    const std::uint8_t held = buttons_at(g, f);
    console->set_buttons(0, held);
    // A failed frame ends the play, but what was gathered until then is still judged and reported.
    if (!console->run_frame()) break;
    // f counts from 0 and is what the event lists hold; frame counts from 1, for the observer,
    // meaning and the output.
    const std::uint64_t frame = static_cast<std::uint64_t>(f + 1);
    // Trials run inline here, so that every run gives the same answers at the same frames; the
    // trial's own processor time is taken off the frame's, which leaves what the frame thread
    // pays when a worker runs it (the copy of the console and the choice of candidates).
    const double lab_before = meaning->lab() ? meaning->lab()->cpu_seconds() : 0.0;
    // A higher count after the update is the sign that this frame ran a trial.
    const std::uint64_t trials_before = meaning->lab() ? meaning->lab()->trials() : 0;
    const auto t0 = std::chrono::steady_clock::now();
    timespec cpu0{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    // Has to come before meaning's update, which is handed the observer as this frame left it.
    if (auto failed = observer->update(*console, frame, false)) observer->probe_error = std::move(failed);
    meaning->update(frame, *console, *observer, (held & (nes::kButtonA | nes::kButtonB)) != 0);
    // Taken directly after the two updates, so the printing and truth checks below are not in the
    // figure.
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (observer->last_probe == frame) {
      // a probe frame: the probe's own cost, measured by the scene benchmark
    } else if (meaning->lab() && meaning->lab()->trials() != trials_before) {
      // Processor time, not wall time: on a shared machine a frame that long may just have waited.
      timespec cpu1{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
      const double cpu_us = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) * 1e6 +
                            static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-3;
      // If the frame used 5000 us of processor time and the trial 4.2 ms of it, 800 us remain as
      // the cost of asking. The highest such frame is kept.
      row.ask_us = std::max(row.ask_us, cpu_us - (meaning->lab()->cpu_seconds() - lab_before) * 1e6);
    } else {
      // Wall time of an ordinary frame, the only kind that enters the mean and the p99.
      times.push_back(us);
    }

    const auto ram = console->view().ram;
    if (f + 1 == g_tops_at) {
      std::printf("%5ld tallies\n", f + 1);
      print_tops();
    }
    if (f + 1 >= g_oam_from && f + 1 <= g_oam_to) {
      const auto oam = console->view().oam;
      std::printf("%5ld mask %02X palette", f + 1, console->view().mask);
      for (std::uint8_t c : console->view().palette) std::printf(" %02X", c);
      std::printf("\n%5ld oam", f + 1);
      for (std::size_t sl = 0; sl < 64; ++sl) {
        if (oam[sl * 4] >= 239) continue;
        std::printf(" %zu:%d,%d t%02X p%d r%X", sl, oam[sl * 4 + 3], oam[sl * 4] + 1, oam[sl * 4 + 1],
                    oam[sl * 4 + 2] & 3, observer->responsive.empty() ? 0 : observer->responsive[sl]);
      }
      std::printf("\n");
      for (const observe::Entity& e : observer->entities) {
        std::printf("      ent #%llu %s (%d,%d %dx%d) parts %u dirs %02X tiles",
                    static_cast<unsigned long long>(e.id), std::string(e.role).c_str(), e.x, e.y, e.w, e.h,
                    e.parts, e.directions.bits());
        for (std::uint8_t t : e.tile_list()) std::printf(" %02X", t);
        std::printf("\n");
      }
    }
    if (!g_watch.empty()) {
      static std::vector<int> before;
      std::vector<int> now;
      for (int a : g_watch) now.push_back(ram[static_cast<std::size_t>(a)]);
      // A line is printed when at least one watched byte differs from the last printed set, and it
      // then shows them all.
      if (now != before) {
        const observe::Entity* p = observer->player();
        std::printf("%5ld bytes", f + 1);
        for (int v : now) std::printf(" %3d", v);
        std::printf("  touching %zu contact %llu@%llu player %s\n", meaning->touching.size(),
                    static_cast<unsigned long long>(meaning->contact.id),
                    static_cast<unsigned long long>(meaning->contact.frame), p ? "yes" : "no");
        before = now;
      }
    }
    // Truth events.
    if (g.health != kNone) {
      const int h = ram[static_cast<std::size_t>(g.health)];
      // Only the step down to 0 counts: 3 to 0 is one loss, and the frames that stay at 0 add
      // none.
      if (g.loss == LossTruth::HealthZero && prev_health > 0 && h == 0) losses.push_back(f);
      prev_health = h;
    }
    if (g.score != kNone) {
      // Low byte first: 0x2C followed by 0x01 is 0x012C, or 300.
      const int s = ram[static_cast<std::size_t>(g.score)] |
                    (g.score_wide ? ram[static_cast<std::size_t>(g.score + 1)] << 8 : 0);
      // The reset comes with the new run, later than the loss itself, so the loss is dated at the
      // score's last change before it. If the score last moved on frame 500 and is reset on frame
      // 900, the loss is put at 500, and one announced on frame 700 is true.
      if (g.loss == LossTruth::ScoreReset && prev_score > 0 && s == 0 && last_score_change >= 0) {
        losses.push_back(last_score_change);
      }
      // Must stay below the reset test, which needs the change before this one; moved above it,
      // each loss would be dated at the reset itself.
      if (s != prev_score) last_score_change = f;
      prev_score = s;
    }
    if (g.boss != kNone) {
      const int b = ram[static_cast<std::size_t>(g.boss)];
      if (prev_boss > 0 && b == 0) wins.push_back(f);
      prev_boss = b;
    }

    // Player truth: the sprite box at the position bytes, visible when a live OAM sprite meets it.
    if (g.player_x != kNone) {
      const Box truth{ram[static_cast<std::size_t>(g.player_x)] + g.box_x,
                      ram[static_cast<std::size_t>(g.player_y)] + g.box_y, g.box_w, g.box_h};
      // Sprites are on screen only while PPUMASK shows them.
      bool shown = (g.alive == kNone || (ram[static_cast<std::size_t>(g.alive)] == 0) == g.alive_when_zero) &&
                   (console->view().mask & nes::mask_bit::kSprites);
      const auto oam = console->view().oam;
      bool drawn = false;
      for (std::size_t s = 0; s < 64 && shown && !drawn; ++s) {
        if (oam[s * 4] >= 239) continue;
        // The margin of -2 wants 3 pixels of overlap each way, so a sprite that just brushes the
        // player's box does not count as the player being drawn. With the box at x 105, a sprite
        // at x 100 covers 100-107 and passes; with the box at 106 it fails.
        drawn = meet(Box{oam[s * 4 + 3], oam[s * 4] + 1, 8, console->view().sprite_height}, truth, -2);
      }
      shown = shown && drawn;
      const observe::Entity* p = observer->player();
      // Any overlap is enough: the entity's box need not have the size or the exact place of the
      // true one.
      const bool right = p && meet(Box{p->x, p->y, p->w, p->h}, truth, 0);
      // Set once and never moved, so losing the player later shows in kept% and not here.
      if (right && row.found < 0) row.found = f + 1;
      // Frames before the first finding are left out, so a late find shows in the found column
      // alone and does not lower the percentages.
      if (shown && row.found >= 0) {
        ++row.visible;
        if (p) ++row.kept;
        if (right) ++row.right;
      }
      if (trace) {
        // LOST means no player was chosen and WRONG that the chosen one is elsewhere; the field is
        // blank while the true player is off screen or not yet found. Within this block the name
        // hides the function verdict.
        const char* verdict = !shown || row.found < 0 ? "     " : right ? "right" : p ? "WRONG" : "LOST ";
        std::printf("%5ld %s truth (%3d,%3d) %s player %s", f + 1, verdict, truth.x, truth.y,
                    shown ? "shown" : "-----", p ? "" : "none");
        if (p)
          std::printf("#%llu (%d,%d %dx%d)", static_cast<unsigned long long>(p->id), p->x, p->y, p->w, p->h);
        std::printf("  ents %zu probe %llu h %s s %s %s\n", observer->entities.size(),
                    static_cast<unsigned long long>(observer->last_probe),
                    meaning->health.learned ? hex(static_cast<int>(meaning->health.address)).c_str() : "-",
                    meaning->score.learned ? hex(static_cast<int>(meaning->score.address)).c_str() : "-",
                    meaning->outcome ? meaning->outcome->c_str() : "");
      }
    }
    // Keeps the first frame on which the true byte was learned, even if it is dropped afterwards.
    // The verdict is taken at the end of the play, so a row may read "none (0040) @412".
    if (meaning->health.learned && health_first.empty() &&
        static_cast<int>(meaning->health.address) == g.health) {
      health_first = std::to_string(f + 1);
    }
    if (meaning->score.learned && score_first.empty() &&
        static_cast<int>(meaning->score.address) == g.score) {
      score_first = std::to_string(f + 1);
    }

    const bool is_loss = meaning->outcome && *meaning->outcome == meaning::kLikelyLoss;
    const bool is_win = meaning->outcome && *meaning->outcome == meaning::kLikelyWin;
    // Only the onset is noted: an outcome that stands for 300 frames is one announcement, while
    // one that goes away and comes back makes two.
    if (is_loss && !was_loss) loss_said.push_back(f);
    if (is_win && !was_win) win_said.push_back(f);
    was_loss = is_loss;
    was_win = is_win;
  }

  if (trace) print_tops();

  // An outcome is true when it follows a true event within ten seconds.
  constexpr long kWithin = 600;
  // Judges both ways, first each announcement against the events, then each event against the
  // announcements. A loss on frame 1000 makes those on frames 1000 to 1600 true, and one on 999 or
  // 1601 false. Several announcements may rest on the same event.
  auto judge = [&](const std::vector<long>& truth, const std::vector<long>& said, int& good, int& bad,
                   int* missed) {
    for (long s : said) {
      const bool ok =
          std::any_of(truth.begin(), truth.end(), [&](long t) { return t <= s && s <= t + kWithin; });
      (ok ? good : bad)++;
    }
    // Wins are judged without a count of missed ones, so their caller passes null.
    if (!missed) return;
    for (long t : truth) {
      const bool hit =
          std::any_of(said.begin(), said.end(), [&](long s) { return t <= s && s <= t + kWithin; });
      if (!hit) ++*missed;
    }
  };
  row.truth_losses = static_cast<int>(losses.size());
  row.truth_wins = static_cast<int>(wins.size());
  judge(losses, loss_said, row.true_losses, row.false_losses, &row.missed_losses);
  judge(wins, win_said, row.true_wins, row.false_wins, nullptr);
  row.health = verdict(meaning->health, g.health) + (health_first.empty() ? "" : " @" + health_first);
  row.score = verdict(meaning->score, g.score) + (score_first.empty() ? "" : " @" + score_first);
  if (!times.empty()) {
    double total = 0;
    for (double t : times) total += t;
    row.mean_us = total / static_cast<double>(times.size());
    // The percentile below is picked by position, which needs the times in rising order.
    std::sort(times.begin(), times.end());
    // Of 900 times this takes index 891, with eight at or above it behind. The index stays below
    // the size for any list that is not empty.
    row.p99_us = times[times.size() * 99 / 100];
  }
  row.probes = observer->probes;
  if (const meaning::Lab* lab = meaning->lab(); lab && g.frames > 0) {
    row.trials = lab->trials();
    // 3600 frames make a minute at 60 a second: 0.05 s of trials in a game of 900 frames is 50 *
    // 3600 / 900 = 200 ms per minute.
    row.lab_ms_per_minute = lab->cpu_seconds() * 1000.0 * 3600.0 / static_cast<double>(g.frames);
  }
  return row;
}

void print(const std::vector<Row>& rows) {
  // The widths here and in the row format below have to change together, or the columns no longer
  // line up.
  std::printf("%-18s %6s %6s %6s  %-26s %-26s %-13s %-7s %5s %6s %6s %6s %10s %6s\n", "game", "found", "kept%", "right%",
              "health (truth)", "score (truth)", "loss t/f/miss", "win t/f", "probe", "us avg", "us p99", "trials", "lab ms/min", "ask us");
  for (const Row& r : rows) {
    auto pct = [&](long n) {
      // A player that was never seen on screen gives 0 and not a division by 0; 450 of 600 visible
      // frames give 75.0.
      return r.visible ? 100.0 * static_cast<double>(n) / static_cast<double>(r.visible) : 0.0;
    };
    char loss[48], win[48], found[24];
    std::snprintf(loss, sizeof loss, "%d/%d/%d of %d", r.true_losses, r.false_losses, r.missed_losses,
                  r.truth_losses);
    std::snprintf(win, sizeof win, "%d/%d", r.true_wins, r.false_wins);
    if (r.found < 0) {
      std::snprintf(found, sizeof found, "never");
    } else {
      std::snprintf(found, sizeof found, "%ld", r.found);
    }
    std::printf("%-18s %6s %6.1f %6.1f  %-26s %-26s %-13s %-7s %5llu %6.1f %6.1f %6llu %10.0f %6.0f\n", r.name.c_str(),
                found, pct(r.kept), pct(r.right), r.health.c_str(), r.score.c_str(), loss, win,
                static_cast<unsigned long long>(r.probes), r.mean_us, r.p99_us,
                static_cast<unsigned long long>(r.trials), r.lab_ms_per_minute, r.ask_us);
  }
}

}  // namespace

// Reads the options, plays the chosen games one by one, and prints the table after the last, below
// any trace output.
int main(int argc, char** argv) {
  std::string real = TANDRY_REAL_GAMES;
  std::string fixtures = TANDRY_SCENE_ROMS;
  std::string only, trace;
  // Options come in pairs of flag and value. A last flag without a value is not looked at, and an
  // unknown flag is skipped with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    // --trace also sets the name filter, so tracing one game plays no others than those whose name
    // contains it.
    if (!std::strcmp(argv[i], "--real"))
      real = argv[i + 1];
    else if (!std::strcmp(argv[i], "--fixtures"))
      fixtures = argv[i + 1];
    else if (!std::strcmp(argv[i], "--only"))
      only = argv[i + 1];
    else if (!std::strcmp(argv[i], "--trace"))
      only = trace = argv[i + 1];
    else if (!std::strcmp(argv[i], "--tallies"))
      g_tops_at = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--oam"))
      std::sscanf(argv[i + 1], "%ld-%ld", &g_oam_from, &g_oam_to);
    else if (!std::strcmp(argv[i], "--bytes")) {
      // The addresses are hexadecimal: "10,11" watches bytes 16 and 17.
      std::stringstream list(argv[i + 1]);
      std::string a;
      while (std::getline(list, a, ','))
        g_watch.push_back(static_cast<int>(std::strtol(a.c_str(), nullptr, 16)));
    }
  }
  std::vector<Game> games = fixture_games(fixtures);
  // Taken before the real games are appended, so an unchanged total below means that none was
  // added.
  const std::size_t fixture_count = games.size();
  std::vector<Game> more = real_games(real);
  for (Game& g : more) games.push_back(std::move(g));
  if (fixture_count == 0) std::printf("no fixture cartridges in %s\n", fixtures.c_str());
  if (games.size() == fixture_count) std::printf("no real games in %s\n", real.c_str());

  std::vector<Row> rows;
  for (const Game& g : games) {
    // Matches a part of the name, so "mng_pace" also plays mng_pace_clock and mng_pace_finish.
    if (!only.empty() && g.name.find(only) == std::string::npos) continue;
    rows.push_back(run(g, !trace.empty()));
  }
  print(rows);
  // The table is the result: wrong verdicts do not change the exit status.
  return 0;
}
