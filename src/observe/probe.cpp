#include "observe/probe.hpp"

#include <cstdlib>
#include <thread>

#include "nes/console.hpp"
#include "observe/observer.hpp"

namespace observe {
namespace {

constexpr std::uint8_t kPlayButtons = nes::kButtonLeft | nes::kButtonRight | nes::kButtonUp |
                                      nes::kButtonDown | nes::kButtonA | nes::kButtonB;
// Buttons held by the neutral run (none) and by trials 0-5, in response-bit order.
constexpr std::array<std::uint8_t, 7> kHeld = {0,
                                               nes::kButtonLeft,
                                               nes::kButtonRight,
                                               nes::kButtonUp,
                                               nes::kButtonDown,
                                               nes::kButtonA,
                                               nes::kButtonB};

// One probe run: a deep copy with only `held` among the play buttons (Select and Start stay as
// the player has them), run kProbeFrames frames without picture conversion.
nes::Result<SpriteTable> run_copy(const nes::Console& console, std::uint8_t held) {
  nes::Console copy = console;
  copy.set_render_rgba(false);
  copy.set_buttons(0, static_cast<std::uint8_t>((console.buttons(0) & ~kPlayButtons) | held));
  for (int f = 0; f < kProbeFrames; ++f) {
    nes::Status status = copy.run_frame();
    if (!status) return std::unexpected(std::move(status.error()));
  }
  return sprite_table(copy.view().oam);
}

class ConsoleProber final : public Prober {
 public:
  ConsoleProber(const nes::Console& console, ProbeRun run) : console_(console), run_(run) {}
  nes::Result<Responses> run() override { return probe(console_, run_); }

 private:
  const nes::Console& console_;
  ProbeRun run_;
};

}  // namespace

Responses compare_trial(const SpriteTable& neutral, const SpriteTable& trial, int trial_number) {
  Responses bits{};
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << trial_number);
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const Sprite& n = neutral[slot];
    const Sprite& t = trial[slot];
    if (!n.visible || !t.visible) continue;
    const int dx = static_cast<std::int16_t>(t.x - n.x);
    const int dy = static_cast<std::int16_t>(t.y - n.y);
    if (std::abs(dx) > kProbeReach || std::abs(dy) > kProbeReach) continue;
    bool effect = false;
    switch (trial_number) {
      case 0: effect = dx < 0; break;
      case 1: effect = dx > 0; break;
      case 2: effect = dy < 0; break;
      case 3: effect = dy > 0; break;
      default: effect = t.tile != n.tile || std::abs(dy) > 1; break;  // A, B: an action or a jump
    }
    if (effect) bits[slot] = bit;
  }
  return bits;
}

nes::Result<Responses> probe(const nes::Console& console, ProbeRun run) {
  std::array<std::optional<nes::Result<SpriteTable>>, kHeld.size()> tables;
  if (run == ProbeRun::Parallel) {
    // Each run only reads the live console while copying it; the copies share nothing mutable.
    std::array<std::jthread, kHeld.size() - 1> workers;
    for (std::size_t i = 1; i < kHeld.size(); ++i) {
      workers[i - 1] = std::jthread([&console, &tables, i] { tables[i] = run_copy(console, kHeld[i]); });
    }
    tables[0] = run_copy(console, kHeld[0]);
  } else {
    for (std::size_t i = 0; i < kHeld.size(); ++i) {
      tables[i] = run_copy(console, kHeld[i]);
      if (!*tables[i]) break;
    }
  }

  Responses result{};
  for (std::size_t i = 0; i < kHeld.size(); ++i) {
    if (!tables[i]) break;
    if (!*tables[i]) return std::unexpected(tables[i]->error());
  }
  for (std::size_t i = 1; i < kHeld.size(); ++i) {
    const Responses bits = compare_trial(**tables[0], **tables[i], static_cast<int>(i - 1));
    for (std::size_t slot = 0; slot < kSlots; ++slot) result[slot] |= bits[slot];
  }
  return result;
}

std::optional<std::string> Observer::update(const nes::Console& console, std::uint64_t frame,
                                            bool force) {
  const nes::View view = console.view();
  std::array<std::uint8_t, nes::kPatternBytes> patterns;
  console.sprite_patterns(patterns);
  const FrameInput input{.oam = view.oam,
                         .sprite_height = view.sprite_height,
                         .sprite_table = view.sprite_table,
                         .patterns = patterns};
  ConsoleProber prober(console, probe_run);
  return update(input, frame, force, prober);
}

}  // namespace observe
