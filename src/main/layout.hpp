#pragma once
// Where the start screen's and the game screen's parts go for a window size, and how many
// emulated frames a displayed frame owes: pure arithmetic, kept apart so it can be checked on
// its own. Every coordinate the screens draw at is decided here.
#include <array>
#include <cstddef>
#include <cstdint>

#include "shell/shell.hpp"

namespace app {

/// Smallest window that shows the game screen.
inline constexpr int kMinWidth = 740;
inline constexpr int kMinHeight = 550;

/// Where a text goes: its left edge, its baseline and its size.
struct TextSpot {
  float x = 0, baseline = 0, size = 0;
};

/// How many characters of the cartridge title fit.
inline constexpr std::size_t kTitleChars = 22;

/// How far apart the lines of a wrapped message are.
inline constexpr float kMessageLineStep = 24;
inline constexpr float kStatusLineStep = 20;
/// Most lines the status line wraps into (more would run into the game area).
inline constexpr std::size_t kStatusLines = 3;

/// The notice a window too small to play in shows instead of the game screen.
inline constexpr TextSpot kEnlargeNotice{30, 80, 26};

/// The start screen: title, message and two buttons around the window's centre.
struct StartLayout {
  TextSpot title;
  TextSpot message;      // its first line; a longer message wraps, moving it and the title up
  float message_width = 0;  // how wide a line of it may run: to a margin short of the right edge
  shell::Rect open;
  shell::Rect library;
  TextSpot note;  // the line under the buttons
  /// The recent cartridges under the note: a heading, then one button a row.
  TextSpot recent_heading;
  shell::Rect first_recent;
  float recent_step = 0;
  float bottom = 0;  // where a recent button must end to be drawn
};

/// The start screen's layout for a w x h window.
StartLayout start_layout(int w, int h);

/// The top bar: the logo's three bars and words, then the account and cartridge buttons
/// counted from the right edge.
struct TopBar {
  std::array<shell::Rect, 3> logo;
  TextSpot tandry;
  TextSpot brambix;
  shell::Rect account;
  shell::Rect open;
  shell::Rect library;
  shell::Rect install;
};

/// The game controls down the side panel, one row after another. Without CHR ROM tiles the
/// art row is missing, and the rows under it move up one step.
struct Controls {
  TextSpot title;
  TextSpot mapper;
  shell::Rect original, voxel;
  TextSpot rule_heading;
  shell::Rect rule;
  TextSpot tile_heading;
  shell::Rect tile, art;
  TextSpot no_tiles;  // in place of the tile and art rows
  shell::Rect pause, restart;
  shell::Rect restore;
  std::array<TextSpot, 2> keys;  // the two key hint lines at the panel's foot
};

struct Layout {
  float panel_width = 0;      // P
  shell::Rect game;           // the game area
  shell::Rect panel;          // the side panel rectangle
  float column = 0;           // X, where the side panel's content starts
  float column_width = 0;     // how wide the side panel's content runs
  float row_step = 0;         // S, the game controls' row step
  bool show_tandry = false;   // "TANDRY" beside the logo
  bool show_brambix = false;  // "NES  /  BRAMBIX"
  bool show_hud = false;      // heads-up line (also needs the Director closed)
  bool show_keys = false;     // the two key hint lines under the game controls
  TopBar top;
  Controls controls;
  TextSpot hud;     // the heads-up line above the Director button
  TextSpot status;  // the status line along the bottom (its only line; more move it up)
  float status_width = 0;  // how wide it may run: short of the Director button
};

/// The logo's words as they are drawn, laid out by their measured widths: "NES  /  BRAMBIX"
/// a gap after "TANDRY" (never under it), each shown from its window width on (show_tandry,
/// show_brambix) while it ends a gap short of the account button.
struct LogoWords {
  bool tandry = false, brambix = false;
  TextSpot brambix_at;
};
LogoWords logo_words(const Layout& l, float tandry_width, float brambix_width);

/// The Director button at the bottom right of a w x h window; it stays put whether the
/// Director is open or not, so it is placed before the rest is laid out.
shell::Rect director_button(int w, int h);

/// The game screen's layout for a w x h window with the Director open or closed, for a
/// cartridge with or without CHR ROM tiles.
Layout layout(int w, int h, bool director_open, bool has_tiles = true);

/// The tile browser over the game area: Prev, Next and the page's caption along its top, then
/// the page's tiles in rows of kBrowserColumns cells. A cell is kBrowserCell tile pixels on a
/// side: the tile's eight and a margin of one on either side.
inline constexpr unsigned kBrowserColumns = 16;
inline constexpr float kBrowserCell = 10;
struct BrowserLayout {
  shell::Rect prev, next;
  TextSpot caption;
  float left = 0, top = 0;  // the first cell's top-left corner
  float pixel = 0;          // the side of one tile pixel

  /// Cell `i` of the page, counted along the rows.
  shell::Rect cell(unsigned i) const {
    const float side = kBrowserCell * pixel;
    return {left + side * static_cast<float>(i % kBrowserColumns),
            top + side * static_cast<float>(i / kBrowserColumns), side, side};
  }
  /// Pixel (`row`, `column`) of the tile shown in `cell`.
  shell::Rect tile_pixel(shell::Rect cell, int row, int column) const {
    return {cell.x + pixel * static_cast<float>(column + 1), cell.y + pixel * static_cast<float>(row + 1),
            pixel, pixel};
  }
};

/// The tile browser's layout over game area `game`.
BrowserLayout browser_layout(shell::Rect game);

/// The inspection overlay in the game area's top-left corner: a heading, a line for each of
/// the first kOverlayEntities entities, then health and score, the outcome and the keys.
inline constexpr std::size_t kOverlayEntities = 9;
struct OverlayLayout {
  shell::Rect box;
  TextSpot heading;
  TextSpot first_entity;
  float line_step = 0;
  std::array<TextSpot, 3> summary;  // health and score, the outcome, the keys

  /// Where entity line `i` goes.
  TextSpot entity(std::size_t i) const {
    return {first_entity.x, first_entity.baseline + line_step * static_cast<float>(i), first_entity.size};
  }
};

/// The overlay's layout over game area `game` with `lines` entity lines.
OverlayLayout overlay_layout(shell::Rect game, std::size_t lines);

/// Where the 2D picture goes in game area `game` and how it is sampled: the largest
/// whole-number scale when it fills at least kWholeScaleShare of the size that fits (sharp
/// nearest-neighbour blocks, all alike), else the size that fits through the sharp filter
/// (blocks alike but for a blended edge pixel). Either way on whole pixels, centred.
inline constexpr float kWholeScaleShare = 0.9f;
struct PicturePlace {
  shell::Rect dest;
  shell::Filter filter = shell::Filter::Nearest;
  bool operator==(const PicturePlace&) const = default;
};
PicturePlace picture_placement(shell::Rect game);

/// Whether the window is big enough to play in.
constexpr bool big_enough(int w, int h) {
  return w >= kMinWidth && h >= kMinHeight;
}

/// Emulated frames owed for one displayed frame: 2 in smoke mode, else 60 a second of frame
/// time capped at 0.1 s, times 0.55 under the low-health assist and again for a slow rule.
double frames_owed(double frame_seconds, bool smoke, bool assist, double rule_speed);

/// At most this many emulated frames run in one displayed frame outside smoke mode.
inline constexpr double kMaxFrameSeconds = 0.1;

}  // namespace app
