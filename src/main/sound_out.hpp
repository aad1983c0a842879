#pragma once
// The player's sound, off unless the user turns it on: while off nothing is synthesised and
// no device is open; while on, each frame's sound goes to the output, made at the rate that
// keeps the output's queue steady.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "nes/sound.hpp"
#include "shell/audio.hpp"

namespace app {

/// The player's frame backlog, nudged a little towards half a frame owed. With sound on the
/// frames keep half a frame behind the display's beat, so that a frame shown a little early or
/// late still runs one emulated frame, not none or two (which would swing the sound's queue by
/// a whole frame); on a display a little off 60 Hz the game then keeps the display's pace
/// (within 0.2%), and the rate control the sound's.
double pace_for_sound(double backlog);

class SoundOut {
 public:
  using Opener = std::function<base::Result<std::unique_ptr<shell::AudioOut>>()>;

  /// How the queue fared, for the benchmarks and the status of a long run.
  struct Stats {
    std::uint64_t frames = 0;                     // deliveries with samples
    std::uint64_t underruns = 0;                  // deliveries that found the queue empty while playing
    double queued_min_ms = 0, queued_max_ms = 0;  // before each delivery, after the first second
    double latency_max_ms = 0;          // a frame's first sample to the speaker: queue, frame and chunk
    double rate_min = 0, rate_max = 0;  // the factor the rate control chose
  };

  /// Turns sound on, opening the output with `open`, or off, closing it. Fails with the
  /// opener's message, and sound stays off.
  base::Status set(bool on, const Opener& open);
  bool on() const { return out_ != nullptr; }
  /// The Sound the next frames render into; null while off, so that none is made.
  nes::Sound* sound() { return out_ ? sound_.get() : nullptr; }
  /// Hands the frames run since the last call to the output at `volume` (0..1) and sets the
  /// rate for the next ones. `speed`: the emulation's speed, 1 at 60 frames a second.
  void deliver(float volume, double speed);
  /// No frames run for now (paused, rewinding): the sound fades out over a few milliseconds
  /// instead of stopping on a click, and the queue running dry is no underrun.
  void pause();
  const Stats& stats() const { return stats_; }

 private:
  void fill_to_target();

  std::unique_ptr<shell::AudioOut> out_;
  std::unique_ptr<nes::Sound> sound_;
  std::unique_ptr<shell::RateControl> control_;
  bool playing_ = false;  // the last delivery had samples
  float last_ = 0;        // the last sample handed over, volume applied
  std::vector<float> fade_;
  Stats stats_;
};

}  // namespace app
