#pragma once
// Scripted play on a lib::Machine: steers the observed player towards points on screen, one
// frame at a time, the way a player at the keyboard would.
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "lib/machine.hpp"

namespace remix_test {

inline constexpr std::uint64_t kLeft = 1ull, kRight = 1ull << 8, kUp = 1ull << 16, kDown = 1ull << 24,
                               kA = 1ull << 32;

struct Pilot {
  lib::Machine& m;
  bool mirrored = false;  // steer as if Left and Right were exchanged (rule 7, a reversal)

  const observe::Entity* player() const { return m.observer().player(); }
  /// The first entity of the given size (the demo's boss is the only 32 x 32 one).
  const observe::Entity* sized(int w, int h) const {
    for (const observe::Entity& e : m.observer().entities) {
      if (e.w == w && e.h == h && !e.is_player()) return &e;
    }
    return nullptr;
  }
  /// The directions that move the player's centre towards (x, y).
  std::uint64_t toward(int x, int y) const {
    const observe::Entity* p = player();
    if (p == nullptr) return 0;
    const int cx = p->x + p->w / 2, cy = p->y + p->h / 2;
    std::uint64_t pad = 0;
    if (x < cx - 1) pad |= mirrored ? kRight : kLeft;
    if (x > cx + 1) pad |= mirrored ? kLeft : kRight;
    if (y < cy - 1) pad |= kUp;
    if (y > cy + 1) pad |= kDown;
    return pad;
  }
  bool at(int x, int y) const {
    const observe::Entity* p = player();
    return p != nullptr && std::abs(p->x + p->w / 2 - x) < 3 && std::abs(p->y + p->h / 2 - y) < 3;
  }
  /// One frame; false when the core failed.
  bool step(std::uint64_t pad) { return m.step(pad).has_value(); }
  /// Steers towards (x, y) until there or `until` holds, for at most `frames` frames.
  /// Returns whether it stopped before the budget ran out.
  bool go(int x, int y, int frames, const std::function<bool()>& until = {}) {
    for (int i = 0; i < frames; ++i) {
      if (at(x, y) || (until && until())) return true;
      if (!step(toward(x, y))) return false;
    }
    return false;
  }
  /// Idles until the player has been found by the probe.
  bool find_player(int frames = 60) {
    for (int i = 0; i < frames && player() == nullptr; ++i) {
      if (!step(0)) return false;
    }
    return player() != nullptr;
  }
};

}  // namespace remix_test
