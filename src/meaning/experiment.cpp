#include "meaning/experiment.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>

#include "nes/console.hpp"

namespace meaning {
namespace {

// A number's box: up to three 8x8 digits that change together (99 -> 100), one row of them.
// The trial on unseen games saw 12-33 pixels in boxes of 6x6 to 8x8 for a one-step change.
constexpr int kBoxWidth = 26;
constexpr int kBoxHeight = 16;
constexpr int kBoxPixels = 160;
// More differing pixels than this outside the box, on two compared frames, is the player's fate
// changing: a 16x16 player that blinks or goes leaves about 100-250 pixels, a new scene thousands.
constexpr int kFatePixels = 64;
constexpr int kFateFrames = 2;
// The player's own fate: at the first compared frame this many pixels differ in the player's own
// box where it stands then (sought within what it can walk in that time of where it stood), or on
// two compared frames a quarter of the picture differs (the scene turned). A boss that blows up
// far away, or right beside the player, is neither.
constexpr int kNearPixels = 32;
constexpr int kNearReach = 24;
// The player's box at the first compared frame, as found in the unchanged copy, is grown by this
// much: something that goes right beside the player (a boss it stands next to) is not its fate.
constexpr int kOwnMargin = 2;
constexpr int kScenePixels = nes::kFramePixels / 4;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::uint8_t read_byte(const nes::Console& console, std::uint16_t address) {
  return console.peek(address);
}

// What differs between a changed copy's picture and the unchanged one's.
struct Difference {
  int pixels = 0;
  int left = nes::kScreenWidth, top = nes::kScreenHeight, right = -1, bottom = -1;
  int outside = 0;  // pixels outside a given box
  int near = 0;     // pixels within a given reach of the player

  Area area() const {
    if (pixels == 0) return {};
    return {static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
            static_cast<std::int16_t>(right - left + 1), static_cast<std::int16_t>(bottom - top + 1)};
  }
  bool compact() const {
    return pixels > 0 && pixels <= kBoxPixels && right - left < kBoxWidth && bottom - top < kBoxHeight;
  }
};

Difference compare(std::span<const std::uint8_t, nes::kFramePixels> changed,
                   const std::array<std::uint8_t, nes::kFramePixels>& reference, const Area& box,
                   const Area& reach = {}) {
  Difference d;
  for (int y = 0; y < nes::kScreenHeight; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * nes::kScreenWidth;
    if (std::equal(changed.begin() + static_cast<std::ptrdiff_t>(row),
                   changed.begin() + static_cast<std::ptrdiff_t>(row + nes::kScreenWidth),
                   reference.begin() + static_cast<std::ptrdiff_t>(row))) {
      continue;
    }
    for (int x = 0; x < nes::kScreenWidth; ++x) {
      if (changed[row + static_cast<std::size_t>(x)] == reference[row + static_cast<std::size_t>(x)])
        continue;
      ++d.pixels;
      d.left = std::min(d.left, x);
      d.right = std::max(d.right, x);
      d.top = std::min(d.top, y);
      d.bottom = std::max(d.bottom, y);
      const bool in_box = x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
      if (!in_box) ++d.outside;
      if (x >= reach.x && x < reach.x + reach.w && y >= reach.y && y < reach.y + reach.h) ++d.near;
    }
  }
  return d;
}

// The changed picture is the unchanged one moved by one pixel over the box (and a pixel
// around it): the byte placed an object, it is a coordinate, not a number.
bool moved_by_one(std::span<const std::uint8_t, nes::kFramePixels> changed,
                  const std::array<std::uint8_t, nes::kFramePixels>& reference, const Area& box) {
  constexpr int kShifts[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  const int x0 = std::max(0, box.x - 1), y0 = std::max(0, box.y - 1);
  const int x1 = std::min<int>(nes::kScreenWidth, box.x + box.w + 1);
  const int y1 = std::min<int>(nes::kScreenHeight, box.y + box.h + 1);
  for (const auto& shift : kShifts) {
    bool same = true;
    for (int y = y0; y < y1 && same; ++y) {
      for (int x = x0; x < x1 && same; ++x) {
        const int fx = x - shift[0], fy = y - shift[1];
        if (fx < 0 || fy < 0 || fx >= nes::kScreenWidth || fy >= nes::kScreenHeight) continue;
        same = changed[static_cast<std::size_t>(y * nes::kScreenWidth + x)] ==
               reference[static_cast<std::size_t>(fy * nes::kScreenWidth + fx)];
      }
    }
    if (same) return true;
  }
  return false;
}

// Frame of the horizon (1-based) at which capture k is taken.
constexpr int capture_frame(int k) {
  return (k + 1) * kHorizon / Bench::kCaptures;
}

// One changed copy: the start with `address` set to `value`, run beside the reference.
struct Run {
  std::array<Difference, Bench::kCaptures> captures{};
  // At every compared frame the byte holds what the unchanged copy holds: the game rewrites it
  // (a copy, scratch). A counter that a hit in the horizon took to the same floor in both copies
  // holds it only at the end.
  bool written_back = false;
  bool moved = false;         // the last picture is the unchanged one moved by a pixel
  bool ran = false;
};

Run run_changed(const Trial& trial, Bench& bench, std::size_t q, std::uint8_t value, const Area& box,
                const Area& reach = {}) {
  const Question& question = trial.questions[q];
  nes::Console& copy = *bench.run;
  copy = *trial.start;
  copy.poke(question.address, value);
  copy.set_buttons(0, trial.buttons);
  Run run;
  run.written_back = true;
  int k = 0;
  for (int f = 1; f <= kHorizon; ++f) {
    if (!copy.run_frame()) return run;
    if (k < Bench::kCaptures && f == capture_frame(k)) {
      run.written_back = run.written_back && read_byte(copy, question.address) ==
                                                  bench.reference_bytes[static_cast<std::size_t>(k)][q];
      const auto picture = copy.view().indices;
      const auto& reference = bench.reference[static_cast<std::size_t>(k)];
      Difference& d = run.captures[static_cast<std::size_t>(k)];
      d = compare(picture, reference, box, reach);
      if (k == Bench::kCaptures - 1 && d.compact()) run.moved = moved_by_one(picture, reference, d.area());
      ++k;
    }
  }
  run.ran = true;
  return run;
}

// Where the player stands at the first compared frame of the unchanged copy: its look on the
// live picture (its box there) sought within kNearReach of where it stood, the place with the
// fewest differing pixels, the nearest of equals. Then the zero copy's own fate is told from
// something beside it: only pixels in the player's own box count. Each place stops at the first
// pixel that makes it worse than the best so far; a player standing still is found at once.
Area player_at(const Trial& trial, const Bench& bench) {
  const Area& p = trial.player;
  const int x0 = std::max<int>(0, p.x), y0 = std::max<int>(0, p.y);
  const int x1 = std::min<int>(nes::kScreenWidth, p.x + p.w), y1 = std::min<int>(nes::kScreenHeight, p.y + p.h);
  if (x1 <= x0 || y1 <= y0) return {};
  const auto look = trial.start->view().indices;
  const auto& then = bench.reference[0];
  const auto mismatches = [&](int dx, int dy, int bound) {
    int miss = 0;
    for (int y = y0; y < y1; ++y) {
      const int ty = y + dy;
      for (int x = x0; x < x1; ++x) {
        const int tx = x + dx;
        const bool off = tx < 0 || ty < 0 || tx >= nes::kScreenWidth || ty >= nes::kScreenHeight;
        if (off || look[static_cast<std::size_t>(y * nes::kScreenWidth + x)] !=
                       then[static_cast<std::size_t>(ty * nes::kScreenWidth + tx)]) {
          if (++miss >= bound) return miss;
        }
      }
    }
    return miss;
  };
  int best = mismatches(0, 0, (x1 - x0) * (y1 - y0) + 1), best_dx = 0, best_dy = 0;
  // Rings of growing distance, so that of equal places the nearest is kept.
  for (int r = 1; r <= kNearReach && best > 0; ++r) {
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
        const int miss = mismatches(dx, dy, best);
        if (miss < best) {
          best = miss;
          best_dx = dx;
          best_dy = dy;
        }
      }
    }
  }
  return Area{static_cast<std::int16_t>(p.x + best_dx - kOwnMargin), static_cast<std::int16_t>(p.y + best_dy - kOwnMargin),
              static_cast<std::int16_t>(p.w + 2 * kOwnMargin), static_cast<std::int16_t>(p.h + 2 * kOwnMargin)};
}

bool quiet(const Run& r) {
  return std::all_of(r.captures.begin(), r.captures.end(), [](const Difference& d) { return d.pixels == 0; });
}

// A status bar lies along an edge of the screen: a band this wide at the top and bottom, or at
// the sides. A compact box inside it is more likely a playfield cell or a piece, which a score
// must not be taken for (their rises come when a piece lands or a block turns into background).
constexpr int kEdgeBand = 48;

bool on_edge(const Area& a) {
  return a.y < kEdgeBand || a.y + a.h > nes::kScreenHeight - kEdgeBand || a.x < kEdgeBand ||
         a.x + a.w > nes::kScreenWidth - kEdgeBand;
}

// The last two compared frames show the same compact box near an edge: a still status bar, not
// an object moving along with the change.
// A number that goes on counting in both copies differs in other pixels of the same digits from
// one compared frame to the next (8 against 9, then 3 against 4): boxes that overlap and together
// are still one number's box are the same place.
bool still_box(const Run& r) {
  const Difference& a = r.captures[Bench::kCaptures - 2];
  const Difference& b = r.captures[Bench::kCaptures - 1];
  if (!a.compact() || !b.compact()) return false;
  const bool overlap = a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
  return overlap && std::max(a.right, b.right) - std::min(a.left, b.left) < kBoxWidth &&
         std::max(a.bottom, b.bottom) - std::min(a.top, b.top) < kBoxHeight;
}
bool shows_still_box(const Run& r) {
  return still_box(r) && on_edge(r.captures[Bench::kCaptures - 1].area());
}

// The first compared frame already shows a large change: the byte is drawn over a large area (a
// playfield, a piece) or switches a state. Large changes that come only later are the game's play
// going another way, which a score that decides the play (a snake's length) does too.
bool spreads(const Run& r) {
  const Difference& first = r.captures.front();
  return first.pixels > 0 && !first.compact();
}

// Left alone (no button held) for a while, the byte falls below its value at the start, and a
// walk does not spare those falls: the game steps it whatever the player does, as it does a
// clock. A life the player lost to something it walked into stays put while the player stands
// still; one it loses standing in a hazard (lava, poison) falls again and again, but not once the
// player walks out, either way. A walk spares falls when the byte falls at least kSpared times
// fewer than left alone (a clock's tick may come a frame later on a walk that makes the game lag,
// or fall out of the horizon) and never rises (a new life that set a clock afresh).
constexpr int kSpared = 2;

bool falls_by_itself(const Trial& trial, Bench& bench, std::size_t q) {
  const Question& question = trial.questions[q];
  nes::Console& copy = *bench.run;
  const std::uint8_t value = read_byte(*trial.start, question.address);
  struct Walk {
    int falls = 0;
    bool rose = false;
    bool below = false;  // it stood below its value at the start
  };
  const auto run = [&](std::uint8_t buttons) {
    copy = *trial.start;
    copy.set_buttons(0, buttons);
    Walk w;
    std::uint8_t last = value;
    for (int f = 1; f <= kClockHorizon && copy.run_frame(); ++f) {
      const std::uint8_t now = read_byte(copy, question.address);
      w.falls += now < last ? 1 : 0;
      w.rose = w.rose || now > last;
      w.below = w.below || now < value;
      last = now;
    }
    return w;
  };
  const Walk alone = run(0);
  if (!alone.below) return false;
  for (std::uint8_t way : {nes::kButtonLeft, nes::kButtonRight}) {
    const Walk walk = run(way);
    if (walk.rose || walk.falls + kSpared > alone.falls) return true;
  }
  return false;
}

Answer judge(const Trial& trial, Bench& bench, std::size_t q) {
  const Question& question = trial.questions[q];
  const std::uint8_t value = read_byte(*trial.start, question.address);
  Answer answer;
  answer.cell = question.cell;
  std::array<Run, 2> steps{};
  std::size_t count = 0;
  // A life counter's step down to its zero is the zero run's question, not the picture's.
  const bool down_is_zero = question.zero && value - 1 == question.zero_value;
  if (value > question.low && !down_is_zero) {
    steps[count++] = run_changed(trial, bench, q, static_cast<std::uint8_t>(value - 1), {});
  }
  if (value < question.high)
    steps[count++] = run_changed(trial, bench, q, static_cast<std::uint8_t>(value + 1), {});
  bool all_back = count > 0, any_box = false, any_inside = false, any_spread = false, all_quiet = true,
       any_moved = false;
  for (std::size_t s = 0; s < count; ++s) {
    all_back = all_back && steps[s].ran && steps[s].written_back;
    any_moved = any_moved || steps[s].moved;
    if (shows_still_box(steps[s]) && !steps[s].moved) {
      any_box = true;
      answer.box = steps[s].captures[Bench::kCaptures - 1].area();
    } else if (still_box(steps[s]) && !steps[s].moved) {
      any_inside = true;
    }
    any_spread = any_spread || spreads(steps[s]);
    all_quiet = all_quiet && quiet(steps[s]);
  }
  answer.derived = all_back;
  answer.spread = any_spread || any_moved;
  answer.shown = any_box && !any_spread && !all_back;
  answer.inside = any_inside && !any_box && !answer.spread && !all_back;
  if (question.zero && value != question.zero_value) {
    const Area reach = trial.player.w == 0 ? Area{} : player_at(trial, bench);
    const Run zero = run_changed(trial, bench, q, question.zero_value, answer.box, reach);
    int changed_frames = 0, turned_frames = 0;
    for (const Difference& d : zero.captures) {
      if (d.outside >= kFatePixels) ++changed_frames;
      if (d.pixels >= kScenePixels) ++turned_frames;
    }
    answer.fate = changed_frames >= kFateFrames;
    answer.player_fate = answer.fate && (zero.captures.front().near >= kNearPixels || turned_frames >= kFateFrames);
    all_quiet = all_quiet && quiet(zero);
  }
  answer.silent = all_quiet;
  if (question.clock) answer.ticks = falls_by_itself(trial, bench, q);
  return answer;
}

// The counter an ending asks about, as the game holds it in `console`.
int counter_value(const nes::Console& console, const Ending& e) {
  const int low = read_byte(console, e.address);
  return e.wide ? low | read_byte(console, static_cast<std::uint16_t>(e.address + 1)) << 8 : low;
}

// Life that a new run refilled: above zero, and not the wrapped value a run out counter holds
// (kLifeWrapped).
// A press held this many frames, then let go: games start on the press or on the release.
constexpr int kPressFrames = 4;

// A screen that waits may still blink a prompt or a cursor: left alone, every picture is the
// frozen one but for one small box, and it shows at most kEndingLooks looks, the frozen one again
// among them once it changed (a cycle, not a slow movement: an object creeping a pixel now and
// then shows a new look every step and never comes back).
constexpr int kEndingWatch = 96;  // a prompt blinking once or twice a second comes back within it
constexpr int kEndingLooks = 4;

std::uint64_t picture_hash(std::span<const std::uint8_t> picture) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i + 8 <= picture.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, picture.data() + i, sizeof word);
    h = (h ^ word) * 1099511628211ULL;
  }
  return h;
}

// Grows `box` (w 0: none yet) to hold the pixels where `picture` differs from `frozen`; false
// when they are the same.
bool grow_by_change(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> frozen, Area& box) {
  bool differs = false;
  for (int y = 0; y < nes::kScreenHeight; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * nes::kScreenWidth;
    if (grow_by_row(box, picture.subspan(row, nes::kScreenWidth), frozen.subspan(row, nes::kScreenWidth), y, y))
      differs = true;
  }
  return differs;
}

void judge_ending(Trial& trial, Bench& bench) {
  Ending& e = trial.ending;
  nes::Console& copy = *bench.run;
  const auto frozen = trial.start->view().indices;
  copy = *trial.start;
  copy.set_buttons(0, 0);
  std::array<std::uint64_t, kEndingLooks> looks{};
  int count = 1;
  looks[0] = picture_hash(frozen);
  Area box;
  bool changed = false, back = false;
  e.waits = true;
  for (int f = 1; f <= kEndingWatch && e.waits; ++f) {
    e.waits = static_cast<bool>(copy.run_frame());
    const auto picture = copy.view().indices;
    if (!e.waits || !grow_by_change(picture, frozen, box)) {
      back = back || changed;
      continue;
    }
    changed = true;
    e.waits = small_change(box);
    const std::uint64_t look = picture_hash(picture);
    if (std::find(looks.begin(), looks.begin() + count, look) != looks.begin() + count) continue;
    e.waits = e.waits && count < kEndingLooks;
    if (e.waits) looks[static_cast<std::size_t>(count++)] = look;
  }
  e.waits = e.waits && (!changed || back);
  if (!e.waits) return;
  const int before = counter_value(*trial.start, e);
  const auto next = static_cast<std::uint16_t>(e.address + 1);
  for (std::uint8_t button : {nes::kButtonA, nes::kButtonStart, nes::kButtonB}) {
    copy = *trial.start;
    bool ran = true;
    // A score's low byte that wrapped with a carry into the next byte went on counting: no new run.
    bool carried = false;
    int low = read_byte(copy, e.address), high = read_byte(copy, next);
    for (int f = 1; f <= kPressFrames + kRestartHorizon && ran; ++f) {
      copy.set_buttons(0, f <= kPressFrames ? button : 0);
      ran = static_cast<bool>(copy.run_frame());
      const int now_low = read_byte(copy, e.address), now_high = read_byte(copy, next);
      carried = carried || (!e.life && now_low < low && now_high == (high + 1) % 256);
      low = now_low;
      high = now_high;
    }
    const int after = counter_value(copy, e);
    e.restarts = ran && (e.life ? after > 0 && after < kLifeWrapped : after < before && !carried);
    if (e.restarts) return;
  }
}

}  // namespace

void run_trial(Trial& trial, Bench& bench) {
  const double began = thread_seconds();
  if (!bench.run) bench.run = std::make_unique<nes::Console>(*trial.start);
  if (trial.ending.asked) judge_ending(trial, bench);
  nes::Console& reference = *bench.run;
  reference = *trial.start;
  reference.set_buttons(0, trial.buttons);
  int k = 0;
  bool ran = true;
  for (int f = 1; f <= kHorizon && ran && trial.count > 0; ++f) {
    ran = static_cast<bool>(reference.run_frame());
    if (ran && k < Bench::kCaptures && f == capture_frame(k)) {
      const auto picture = reference.view().indices;
      std::copy(picture.begin(), picture.end(), bench.reference[static_cast<std::size_t>(k)].begin());
      for (std::size_t q = 0; q < trial.count; ++q) {
        bench.reference_bytes[static_cast<std::size_t>(k)][q] = read_byte(reference, trial.questions[q].address);
      }
      ++k;
    }
  }
  for (std::size_t q = 0; q < trial.count; ++q) {
    // A console that cannot run the horizon (a jammed CPU) answers nothing.
    Answer nothing;
    nothing.cell = trial.questions[q].cell;
    trial.answers[q] = ran ? judge(trial, bench, q) : nothing;
  }
  trial.cpu_seconds = thread_seconds() - began;
}

Lab::Lab(LabRun run, const nes::Console* warm) : run_(run), trial_(std::make_unique<Trial>()) {
  if (warm) {
    trial_->start = std::make_unique<nes::Console>(*warm);
    bench_.run = std::make_unique<nes::Console>(*warm);
    trial_->start->release_picture();
    bench_.run->release_picture();
  }
  if (run_ != LabRun::Worker) return;
  mailbox_ = std::make_unique<Mailbox>();
  auto work = [box = mailbox_.get(), bench = std::move(bench_)](std::stop_token stop) mutable {
    for (;;) {
      std::unique_ptr<Trial> trial;
      {
        std::unique_lock lock(box->mutex);
        // A stop is seen once the trial in hand is finished.
        if (!box->wake.wait(lock, stop, [&] { return box->asked != nullptr; })) return;
        trial = std::move(box->asked);
      }
      run_trial(*trial, bench);
      std::lock_guard lock(box->mutex);
      box->answered = std::move(trial);
    }
  };
  auto worker = base::Worker::start(std::move(work));
  if (worker) {
    worker_ = std::move(*worker);
  } else {
    trial_.reset();  // no thread to be had: the lab asks nothing rather than stall the frames
  }
}

// Dropping worker_ stops and joins the thread before the mailbox it reads goes.
Lab::~Lab() = default;

Trial* Lab::start(const nes::Console& live) {
  if (out_ || !trial_) return nullptr;
  if (trial_->start) {
    *trial_->start = live;
  } else {
    trial_->start = std::make_unique<nes::Console>(live);
  }
  trial_->start->set_render_rgba(false);
  trial_->start->release_picture();  // the live console converts its next picture in place
  trial_->count = 0;
  trial_->ending = {};
  trial_->player = {};
  answered_ = false;
  return trial_.get();
}

void Lab::submit() {
  if (out_ || !trial_) return;
  if (run_ == LabRun::Inline) {
    run_trial(*trial_, bench_);
    answered_ = true;
    cpu_seconds_ += trial_->cpu_seconds;
    ++trials_;
    return;
  }
  out_ = true;
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->asked = std::move(trial_);
  }
  mailbox_->wake.notify_one();
}

const Trial* Lab::take() {
  if (out_) {
    {
      std::lock_guard lock(mailbox_->mutex);
      if (!mailbox_->answered) return nullptr;
      trial_ = std::move(mailbox_->answered);
    }
    out_ = false;
    answered_ = true;
    cpu_seconds_ += trial_->cpu_seconds;
    ++trials_;
  }
  if (!answered_) return nullptr;
  answered_ = false;
  return trial_.get();
}

}  // namespace meaning
