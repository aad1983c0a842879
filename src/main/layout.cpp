#include "main/layout.hpp"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

// The side panel's controls: full-width rows, or two half-width buttons side by side.
constexpr float kControlHeight = 32;
constexpr float kFullWidth = 246;
constexpr float kHalfWidth = 118;
constexpr float kSecondHalf = 128;  // from the column to the second half-width button
constexpr float kHeadingSize = 17;

// The top bar's buttons, all 36 high, 18 from the top.
constexpr float kBarTop = 18;
constexpr float kBarButtonHeight = 36;

TopBar top_bar(float fw) {
  return {
      .logo = {shell::Rect{24, 25, 5, 23}, shell::Rect{32, 25, 5, 23}, shell::Rect{40, 25, 5, 23}},
      .tandry = {58, 46, 32},
      .brambix = {175, 45, 22},
      .account = {fw - 620, kBarTop, 232, kBarButtonHeight},
      .open = {fw - 376, kBarTop, 108, kBarButtonHeight},
      .library = {fw - 256, kBarTop, 105, kBarButtonHeight},
      .install = {fw - 139, kBarTop, 116, kBarButtonHeight},
  };
}

Controls controls(float x, float s, float fh, bool has_tiles) {
  Controls c;
  c.title = {x, 114, 23};
  c.mapper = {x, 138, kHeadingSize};
  c.original = {x, 157, kHalfWidth, kControlHeight};
  c.voxel = {x + kSecondHalf, 157, kHalfWidth, kControlHeight};
  const float rule_y = 157 + s + 13;
  c.rule_heading = {x, rule_y, kHeadingSize};
  c.rule = {x, rule_y + 9, kFullWidth, kControlHeight};
  const float tile_heading_y = rule_y + 9 + s + 14;
  c.tile_heading = {x, tile_heading_y, kHeadingSize};
  const float tile_y = tile_heading_y + 9;
  c.tile = {x, tile_y, kFullWidth, kControlHeight};
  c.art = {x, tile_y + s, kFullWidth, kControlHeight};
  c.no_tiles = {x, tile_y + 18, kHeadingSize};
  const float last_tile_row = has_tiles ? tile_y + s : tile_y;
  const float pause_y = last_tile_row + s + 6;
  c.pause = {x, pause_y, kHalfWidth, kControlHeight};
  c.restart = {x + kSecondHalf, pause_y, kHalfWidth, kControlHeight};
  c.restore = {x, pause_y + s, kFullWidth, kControlHeight};
  c.keys = {TextSpot{x, fh - 119, 16}, TextSpot{x, fh - 96, 16}};
  return c;
}

// Between the logo's words, and between the last of them and the account button.
constexpr float kWordGap = 14;

}  // namespace

LogoWords logo_words(const Layout& l, float tandry_width, float brambix_width) {
  const TopBar& t = l.top;
  LogoWords words;
  const float tandry_end = t.tandry.x + tandry_width;
  words.tandry = l.show_tandry && tandry_end + kWordGap <= t.account.x;
  words.brambix_at = t.brambix;
  words.brambix_at.x = std::max(t.brambix.x, tandry_end + kWordGap);
  words.brambix =
      words.tandry && l.show_brambix && words.brambix_at.x + brambix_width + kWordGap <= t.account.x;
  return words;
}

StartLayout start_layout(int w, int h) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float cx = fw / 2 - 180, cy = fh / 2;
  return {
      .title = {cx, cy - 92, 32},
      .message = {cx, cy - 45, 19},
      .message_width = fw - cx - 24,
      .open = {cx, cy, 170, 44},
      .library = {fw / 2 + 10, cy, 170, 44},
      .note = {cx, cy + 91, 17},
      .recent_heading = {cx, cy + 131, 17},
      .first_recent = {cx, cy + 143, 360, 32},
      .recent_step = 40,
      .bottom = fh - 8,
  };
}

PicturePlace picture_placement(shell::Rect game) {
  constexpr float kW = 256, kH = 240;
  const float fit = std::min(game.w / kW, game.h / kH);
  const float whole = std::floor(fit);
  const bool use_whole = whole >= 1 && whole >= kWholeScaleShare * fit;
  const float s = use_whole ? whole : fit;
  const float w = kW * s, h = kH * s;
  return {.dest = {std::round(game.x + (game.w - w) / 2), std::round(game.y + (game.h - h) / 2), w, h},
          .filter = use_whole ? shell::Filter::Nearest : shell::Filter::Sharp};
}

shell::Rect director_button(int w, int h) {
  return {static_cast<float>(w) - 274, static_cast<float>(h) - 55, kFullWidth, 36};
}

Layout layout(int w, int h, bool director_open, bool has_tiles) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  Layout l;
  l.panel_width = director_open ? std::clamp(0.37f * fw, 294.0f, 424.0f) : 294.0f;
  l.game = {20, 80, fw - l.panel_width - 36, fh - 152};
  l.panel = {fw - l.panel_width, 80, l.panel_width - 16, fh - 152};
  l.column = fw - l.panel_width + 16;
  l.column_width = fw - l.column - 32;
  l.row_step = std::clamp((fh - 180) / 11, 34.0f, 56.0f);
  l.show_tandry = w >= 810;
  l.show_brambix = w >= 970;
  l.show_hud = h > 600;
  l.show_keys = h > 656;
  l.top = top_bar(fw);
  l.controls = controls(l.column, l.row_step, fh, has_tiles);
  l.hud = {l.column, fh - 155, 16};
  l.status = {24, fh - 32, 18};
  l.status_width = director_button(w, h).x - 24 - 16;
  return l;
}

BrowserLayout browser_layout(shell::Rect game) {
  // The grid is as large as the area allows under the button row, and centred across it.
  const float size = std::min(game.w, game.h - 46);
  return {
      .prev = {game.x + 8, game.y + 6, 72, 30},
      .next = {game.x + 90, game.y + 6, 72, 30},
      .caption = {game.x + 172, game.y + 27, 16},
      .left = game.x + (game.w - size) / 2,
      .top = game.y + 43,
      .pixel = size / (kBrowserCell * kBrowserColumns),
  };
}

OverlayLayout overlay_layout(shell::Rect game, std::size_t lines) {
  constexpr float kLineStep = 21;
  const float n = static_cast<float>(lines);
  const float summary = game.y + 65 + kLineStep * n;
  return {
      .box = {game.x + 10, game.y + 10, std::min(game.w, 348.0f) - 20, kLineStep * n + 125},
      .heading = {game.x + 22, game.y + 35, 17},
      .first_entity = {game.x + 22, game.y + 60, 17},
      .line_step = kLineStep,
      .summary = {TextSpot{game.x + 22, summary, 17}, TextSpot{game.x + 22, summary + kLineStep, 17},
                  TextSpot{game.x + 22, summary + 2 * kLineStep, 16}},
  };
}

double frames_owed(double frame_seconds, bool smoke, bool assist, double rule_speed) {
  if (smoke) return 2;
  double owed = std::min(std::max(frame_seconds, 0.0), kMaxFrameSeconds) * 60;
  if (assist) owed *= 0.55;
  return owed * rule_speed;
}

}  // namespace app
