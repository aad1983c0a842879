#include "main/layout.hpp"

#include <algorithm>

namespace app {

Layout layout(int w, int h, bool director_open) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  Layout l;
  l.panel_width = director_open ? std::clamp(0.37f * fw, 294.0f, 424.0f) : 294.0f;
  l.game = {20, 80, fw - l.panel_width - 36, fh - 152};
  l.panel = {fw - l.panel_width, 80, l.panel_width - 16, fh - 152};
  l.column = fw - l.panel_width + 16;
  l.row_step = std::clamp((fh - 180) / 11, 34.0f, 56.0f);
  l.show_tandry = w >= 810;
  l.show_brambix = w >= 970;
  l.show_hud = h > 600;
  l.show_keys = h > 656;
  return l;
}

double frames_owed(double frame_seconds, bool smoke, bool assist, double rule_speed) {
  if (smoke) return 2;
  double owed = std::min(std::max(frame_seconds, 0.0), kMaxFrameSeconds) * 60;
  if (assist) owed *= 0.55;
  return owed * rule_speed;
}

}  // namespace app
