#pragma once
// meaning::Lab: asks the game itself what a RAM byte means. On deep copies of the console, off
// the frame thread, it changes the byte (a step down, a step up, to zero) and runs a short
// horizon beside an unchanged copy under the same buttons, then reads the game's answer: what
// its picture shows differently, and what it did with the byte.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "base/worker.hpp"
#include "nes/constants.hpp"

namespace nes {
class Console;
}

namespace meaning {

/// Bytes asked about in one trial: four of each kind. Scratch bytes that step with a hit (the
/// sprite count of a shrinking status bar, say) take places among the first candidates; the
/// trial answers for them too, and they are refuted at once.
inline constexpr std::size_t kQuestions = 8;
/// Frames every copy of a trial runs. A status bar redraws within a few frames of a change and a
/// game reacts to a life counter at zero within a second when it checks it every frame; forty
/// frames see both and keep a trial of at most 25 copies near 250 ms of one core.
inline constexpr int kHorizon = 40;
/// Frames a copy left alone runs to see whether a byte falls by itself: a clock that steps once a
/// second steps at least twice in two and a half seconds.
inline constexpr int kClockHorizon = 150;

/// One byte to ask about.
struct Question {
  std::uint16_t cell = 0;     // the asker's own index for the byte
  std::uint16_t address = 0;  // CPU address: $0000-$07FF or $6000-$7FFF
  std::uint8_t low = 0;       // the steps stay within low..high (a digit byte: 0..9 or '0'..'9')
  std::uint8_t high = 255;
  bool zero = false;  // also set it to `zero_value` and watch what becomes of the player
  std::uint8_t zero_value = 0;
  bool clock = false;  // also leave a copy alone and see whether the byte falls by itself
};

/// A life counted past zero holds this much or more (0 - 1 is $FF): a counter that ran out, no life.
inline constexpr int kLifeWrapped = 0xF0;

/// A rectangle of the picture, in pixels.
struct Area {
  std::int16_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Area&) const = default;
};

/// A screen that waits for a button may still blink a prompt ("press start") or a cursor: the
/// change stays inside one box about the size of a line of text, and the rest holds still.
inline constexpr int kPromptWidth = 128;
inline constexpr int kPromptHeight = 48;
inline bool small_change(const Area& box) { return box.w <= kPromptWidth && box.h <= kPromptHeight; }
/// Grows `box` (w 0: empty) to hold the pixels from (x0, y0) to (x1, y1), both corners inside.
inline void grow(Area& box, int x0, int y0, int x1, int y1) {
  if (box.w > 0) {
    x0 = std::min<int>(x0, box.x);
    y0 = std::min<int>(y0, box.y);
    x1 = std::max<int>(x1, box.x + box.w - 1);
    y1 = std::max<int>(y1, box.y + box.h - 1);
  }
  box = Area{.x = static_cast<std::int16_t>(x0), .y = static_cast<std::int16_t>(y0),
             .w = static_cast<std::int16_t>(x1 - x0 + 1), .h = static_cast<std::int16_t>(y1 - y0 + 1)};
}
/// Grows `box` to hold where row `a` differs from row `b` (the same length), standing for lines
/// y0 to y1; false when the rows are the same.
inline bool grow_by_row(Area& box, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int y0, int y1) {
  const auto first = std::mismatch(a.begin(), a.end(), b.begin());
  if (first.first == a.end()) return false;
  std::size_t last = a.size() - 1;
  while (a[last] == b[last]) --last;
  grow(box, static_cast<int>(first.first - a.begin()), y0, static_cast<int>(last), y1);
  return true;
}

/// The game's answer about one byte.
struct Answer {
  std::uint16_t cell = 0;
  bool shown = false;  // a step changed one compact, still, digit-sized box of the picture, only that
  bool spread =
      false;  // a step changed a large part of the picture (a playfield, a game state) or moved an object
  bool derived = false;  // every step was written back to the unchanged copy's value: a copy or scratch
  bool silent = false;   // no change of the byte showed anywhere in the picture
  bool inside = false;  // a step changed one compact, still box away from the edges (a playfield cell)
  bool fate = false;  // at zero much more than the box changed: the player blinked, went, or the scene turned
  bool ticks = false;  // left alone with no button held, the byte fell by itself: a clock, not a hit
  bool player_fate = false;  // the fate came where the player stood, or the whole scene turned
  Area box;           // where a shown byte is drawn
  bool operator==(const Answer&) const = default;
};

/// Whether a run ended: asked once the live picture froze with the player still drawn. A game
/// over waits for a button (left alone, nothing moves) and a press starts a new run, which sets
/// the run's counters afresh: life refilled, the score back down. A pause or a stage cleared
/// waits too, but the run goes on after the press, its score and life as they were.
struct Ending {
  bool asked = false;
  std::uint16_t address = 0;  // the counter a new run sets afresh: the health at zero, or the score
  bool wide = false;          // the score is the low byte of a 16-bit word
  bool life = false;          // health (a new run refills it) or score (a new run takes it back)
  bool waits = false;         // answer: left alone, the picture stays as it is
  bool restarts = false;      // answer: a press of A, Start or B (then let go) sets the counter afresh
  bool operator==(const Ending&) const = default;
};
/// Frames a restart copy runs after the press: a new run has begun within a second.
inline constexpr int kRestartHorizon = 60;

/// One trial: a copy of the live console and the bytes to ask about; the answers come back in it.
struct Trial {
  std::unique_ptr<nes::Console> start;  // the live console as of `frame`; every run starts from it
  std::uint8_t buttons = 0;             // held through the whole horizon by every copy
  Area player;                          // where the player was on the live screen; w 0 unknown
  std::uint64_t frame = 0;
  std::array<Question, kQuestions> questions{};
  std::size_t count = 0;
  std::array<Answer, kQuestions> answers{};
  Ending ending;
  double cpu_seconds = 0;  // processor time the trial took
};

/// Copies and pictures a trial works on, kept so that trials after the first allocate nothing.
struct Bench {
  static constexpr int kCaptures = 4;  // frames 10, 20, 30 and 40 of the horizon are compared
  std::unique_ptr<nes::Console> run;
  std::array<std::array<std::uint8_t, nes::kFramePixels>, kCaptures> reference{};
  // each byte in the unchanged copy at each compared frame
  std::array<std::array<std::uint8_t, kQuestions>, kCaptures> reference_bytes{};
};

/// Runs a trial on the calling thread: the unchanged copy, then each question's changed copies.
void run_trial(Trial& trial, Bench& bench);

/// Inline runs a submitted trial at once on the frame thread (tests: the same answers at the same
/// frame every time); Worker runs it on the lab's own thread.
enum class LabRun { Inline, Worker };

/// At most one trial at a time: start() gives the trial to fill while the lab is idle, submit()
/// hands it over, and take() returns it once, answered. The trial and its copies are made once
/// (from `warm` when given, else on the first start) and reused, so later trials allocate nothing.
/// The trial crosses to the worker and back through one slot each way under a mutex, not a
/// channel: a channel's queue allocates as it goes, and trials run during play.
class Lab {
 public:
  explicit Lab(LabRun run, const nes::Console* warm = nullptr);
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  /// The trial to fill, with `live` copied into its start; nullptr while a trial is out.
  Trial* start(const nes::Console& live);
  /// Hands the trial start() gave over to be run.
  void submit();
  /// The answered trial, once; nullptr while none came. Valid until the next start().
  const Trial* take();
  /// Whether start() would give a trial now.
  bool idle() const { return !out_ && trial_ != nullptr; }
  /// Processor time of all trials answered so far.
  double cpu_seconds() const { return cpu_seconds_; }
  std::uint64_t trials() const { return trials_; }

 private:
  LabRun run_;
  std::unique_ptr<Trial> trial_;  // here while no trial is out
  Bench bench_;                   // the inline runs' scratch
  bool answered_ = false;
  bool out_ = false;
  double cpu_seconds_ = 0;
  std::uint64_t trials_ = 0;
  // The worker's side: the trial handed over and the one answered.
  struct Mailbox {
    std::mutex mutex;
    std::condition_variable_any wake;  // woken by a trial or by the worker's stop
    std::unique_ptr<Trial> asked, answered;
  };
  std::unique_ptr<Mailbox> mailbox_;
  base::Worker worker_;  // last: stopped and joined before the rest goes
};

}  // namespace meaning
