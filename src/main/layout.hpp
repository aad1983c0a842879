#pragma once
// Where the game screen's parts go for a window size, and how many emulated frames a
// displayed frame owes: pure arithmetic, kept apart so it can be checked on its own.
#include <cstdint>

#include "shell/shell.hpp"

namespace app {

/// Smallest window that shows the game screen.
inline constexpr int kMinWidth = 740;
inline constexpr int kMinHeight = 550;

struct Layout {
  float panel_width = 0;      // P
  shell::Rect game;           // the game area
  shell::Rect panel;          // the side panel rectangle
  float column = 0;           // X, where the side panel's content starts
  float row_step = 0;         // S, the game controls' row step
  bool show_tandry = false;   // "TANDRY" beside the logo
  bool show_brambix = false;  // "NES  /  BRAMBIX"
  bool show_hud = false;      // heads-up line (also needs the Director closed)
  bool show_keys = false;     // the two key hint lines under the game controls
};

/// The game screen's layout for a w x h window with the Director open or closed.
Layout layout(int w, int h, bool director_open);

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
