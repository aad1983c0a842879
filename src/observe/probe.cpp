#include "observe/probe.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include "base/worker.hpp"
#include "nes/console.hpp"
#include "observe/observer.hpp"

namespace observe {
namespace {

constexpr std::uint8_t kPlayButtons =
    nes::kButtonLeft | nes::kButtonRight | nes::kButtonUp | nes::kButtonDown | nes::kButtonA | nes::kButtonB;
// Buttons held by the neutral run (none) and by trials 0-5, in response-bit order.
constexpr std::array<std::uint8_t, 7> kHeld = {
    0, nes::kButtonLeft, nes::kButtonRight, nes::kButtonUp, nes::kButtonDown, nes::kButtonA, nes::kButtonB};

// The last frames of each run are compared, not only the seventh: a sprite that blinks or is
// cycled out of OAM on alternate frames is then still seen in some of them.
constexpr int kCaptures = 4;
using Captures = std::array<SpriteTable, kCaptures>;
// A sprite of the live frame is the one in a run's frame that shows the same tile and palette
// within this many pixels (a run goes on for up to seven frames from the live one).
constexpr int kFollowReach = 32;

int distance(const Sprite& a, const Sprite& b) {
  return std::abs(screen_step(a.x, b.x)) + std::abs(static_cast<std::int16_t>(a.y - b.y));
}

// One probe run: a deep copy with only `held` among the play buttons (Select and Start stay as
// the player has them), run kProbeFrames frames without picture conversion.
base::Result<Captures> run_copy(const nes::Console& console, std::uint8_t held) {
  nes::Console copy = console;
  copy.set_render_rgba(false);
  copy.set_buttons(0, static_cast<std::uint8_t>((console.buttons(0) & ~kPlayButtons) | held));
  Captures captured;
  for (int f = 0; f < kProbeFrames; ++f) {
    base::Status status = copy.run_frame();
    if (!status) return std::unexpected(std::move(status.error()));
    const int at = f - (kProbeFrames - kCaptures);
    if (at >= 0) captured[static_cast<std::size_t>(at)] = sprite_table(copy.view().oam);
  }
  return captured;
}

// Where each sprite of the live frame is in a run's frame: the same slot when it shows the same
// tile and palette there; else the nearest slot that does (the lower one on a tie) and is not
// another live sprite's own same-slot match; else the same slot when its palette is the same (the
// tile animated); -1 when none is near. Without the second condition a piece that lands and
// starts over within the run would take the answers of its look-alike ghost beside it.
std::array<int, kSlots> follow(const SpriteTable& live, const SpriteTable& run) {
  std::array<int, kSlots> at;
  at.fill(-1);
  const auto near = [](const Sprite& s, const Sprite& to) { return s.visible && distance(s, to) <= kFollowReach; };
  const auto alike = [](const Sprite& s, const Sprite& to) { return s.tile == to.tile && s.palette == to.palette; };
  std::uint64_t own = 0;  // run slots that are their live sprite's same-slot match
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (!live[slot].visible || !near(run[slot], live[slot]) || !alike(run[slot], live[slot])) continue;
    at[slot] = static_cast<int>(slot);
    own |= std::uint64_t{1} << slot;
  }
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const Sprite& sprite = live[slot];
    if (!sprite.visible || at[slot] >= 0) continue;
    int best_distance = 0;
    for (std::size_t t = 0; t < kSlots; ++t) {
      const Sprite& s = run[t];
      if ((own >> t) & 1u || !near(s, sprite) || !alike(s, sprite)) continue;
      const int d = distance(s, sprite);
      if (at[slot] < 0 || d < best_distance) {
        at[slot] = static_cast<int>(t);
        best_distance = d;
      }
    }
    if (at[slot] < 0 && near(run[slot], sprite) && run[slot].palette == sprite.palette) at[slot] = static_cast<int>(slot);
  }
  return at;
}

// Six threads kept for the trials, so a probe does not pay for starting threads (about 0.2 ms,
// a twentieth of its budget). They sleep on a condition variable between probes and cost the
// per-frame path nothing. One probe runs at a time. A trial whose thread could not be had runs
// on the calling thread instead.
class TrialPool {
 public:
  static constexpr std::size_t kWorkers = 6;
  using Task = void (*)(void* context, std::size_t index);

  static TrialPool& shared() {
    static TrialPool pool;
    return pool;
  }

  // Runs task(context, i) for i = 1..kWorkers on the workers and i = 0 on the calling thread;
  // returns when all have finished.
  void run(Task task, void* context) {
    std::lock_guard one_at_a_time(calls_);
    {
      std::lock_guard lock(mutex_);
      task_ = task;
      context_ = context;
      pending_ = started_;
      ++generation_;
    }
    start_.notify_all();
    task(context, 0);
    for (std::size_t i = 0; i < kWorkers; ++i) {
      if (!workers_[i].running()) task(context, i + 1);
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  TrialPool() {
    for (std::size_t i = 0; i < kWorkers; ++i) {
      auto worker = base::Worker::start([this, i](std::stop_token stop) { work(stop, i + 1); });
      if (!worker) continue;
      workers_[i] = std::move(*worker);
      ++started_;
    }
  }

  void work(const std::stop_token& stop, std::size_t index) {
    std::uint64_t seen = 0;
    for (;;) {
      Task task = nullptr;
      void* context = nullptr;
      {
        std::unique_lock lock(mutex_);
        if (!start_.wait(lock, stop, [&] { return generation_ != seen; })) return;
        seen = generation_;
        task = task_;
        context = context_;
      }
      task(context, index);
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex calls_;
  std::mutex mutex_;
  std::condition_variable_any start_;
  std::condition_variable done_;
  Task task_ = nullptr;
  void* context_ = nullptr;
  std::size_t pending_ = 0;
  std::size_t started_ = 0;
  std::uint64_t generation_ = 0;
  // Last, so the workers are stopped and joined before what they use goes.
  std::array<base::Worker, kWorkers> workers_;
};

// A or B moved the sprite up or down: a jump (kAnswersJump).
Responses compare_jump(const SpriteTable& neutral, const SpriteTable& trial) {
  Responses bits{};
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const Sprite& n = neutral[slot];
    const Sprite& t = trial[slot];
    if (!n.visible || !t.visible) continue;
    const int dx = screen_step(t.x, n.x);
    const int dy = static_cast<std::int16_t>(t.y - n.y);
    if (std::abs(dx) > kProbeReach || std::abs(dy) > kProbeReach) continue;
    if (std::abs(dy) > 1) bits[slot] = kAnswersJump;
  }
  return bits;
}

class ConsoleProber final : public Prober {
 public:
  ConsoleProber(const nes::Console& console, ProbeRun run) : console_(console), run_(run) {}
  base::Result<Responses> run() override { return probe(console_, run_); }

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
      case 0:
        effect = dx < 0;
        break;
      case 1:
        effect = dx > 0;
        break;
      case 2:
        effect = dy < 0;
        break;
      case 3:
        effect = dy > 0;
        break;
      default:
        effect = t.tile != n.tile || std::abs(dy) > 1;
        break;  // A, B: an action or a jump
    }
    if (effect) bits[slot] = bit;
  }
  return bits;
}

base::Result<Responses> probe(const nes::Console& console, ProbeRun run) {
  std::array<std::optional<base::Result<Captures>>, kHeld.size()> tables;
  if (run == ProbeRun::Parallel) {
    // Each run only reads the live console while copying it; the copies share nothing mutable.
    struct Job {
      const nes::Console& console;
      std::array<std::optional<base::Result<Captures>>, kHeld.size()>& tables;
    } job{console, tables};
    static_assert(TrialPool::kWorkers + 1 == kHeld.size());
    TrialPool::shared().run(
        [](void* context, std::size_t i) {
          Job& j = *static_cast<Job*>(context);
          j.tables[i] = run_copy(j.console, kHeld[i]);
        },
        &job);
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
  // Bits belong to the sprites of the neutral run's frames; each goes to the live sprite it is.
  const SpriteTable live = sprite_table(console.view().oam);
  for (std::size_t c = 0; c < kCaptures; ++c) {
    const SpriteTable& neutral = (**tables[0])[c];
    Responses found{};
    for (std::size_t i = 1; i < kHeld.size(); ++i) {
      const SpriteTable& trial = (**tables[i])[c];
      const Responses bits = compare_trial(neutral, trial, static_cast<int>(i - 1));
      for (std::size_t slot = 0; slot < kSlots; ++slot) found[slot] |= bits[slot];
      if (i >= 5) {
        const Responses jumps = compare_jump(neutral, trial);
        for (std::size_t slot = 0; slot < kSlots; ++slot) found[slot] |= jumps[slot];
      }
    }
    const std::array<int, kSlots> at = follow(live, neutral);
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      if (at[slot] >= 0) result[slot] |= found[static_cast<std::size_t>(at[slot])];
    }
  }
  return result;
}

Observer::Observer() {
  TrialPool::shared();
  settled.reserve(kGoneKept);  // at most one report per entity waiting
  reused.reserve(kGoneKept);
}

std::optional<std::string> Observer::update(const nes::Console& console, std::uint64_t frame, bool force) {
  const nes::View view = console.view();
  std::array<std::uint8_t, nes::kPatternBytes> patterns;
  console.sprite_patterns(patterns);
  ConsoleProber prober(console, probe_run);
  const Shown shown{
      .sprites = (view.mask & nes::mask_bit::kSprites) != 0, .palette = view.palette, .picture = view.indices};
  return update(nes::sprite_source(view, patterns), shown, frame, force, prober);
}

}  // namespace observe
