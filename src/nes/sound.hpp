#pragma once
// nes::Sound: the console's audio output stage, for an owner that wants to hear it. The APU
// tells it the cycle and size of every change of its two mixer outputs (pulses, and
// triangle + noise + DMC); Sound turns each change into a band-limited step at the output
// rate, so tones far above the output's Nyquist frequency leave no aliases, then filters
// the result as the console's output does: first-order high-pass at 90 Hz and 440 Hz,
// first-order low-pass at 14 kHz (NESdev wiki "APU Mixer").
//
// A Sound belongs to its owner, not to the console: the console renders into it only for
// the span of Console::run_frame(Sound&), so copies of a console (probes, saved states)
// never make sound and never carry sample buffers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <cstring>
#include <algorithm>

namespace nes {

class Sound {
 public:
  static constexpr double kMinRate = 8000;
  static constexpr double kMaxRate = 192000;
  /// Room for the finished samples of several frames; beyond it new samples are dropped
  /// (and counted) until the owner takes them.
  static constexpr std::size_t kOutputCapacity = 8192;

  /// Output at `rate` samples a second (clamped to kMinRate..kMaxRate).
  explicit Sound(double rate = 48000);

  /// Changes the output rate from the next change on, without a seam: the owner's way of
  /// keeping a device's queue steady by stretching the sound a little.
  void set_rate(double rate);
  double rate() const { return rate_; }

  /// Samples finished since the last clear_samples(), at rate(), roughly -1..1, silence 0.
  std::span<const float> samples() const { return {output_.data(), output_count_}; }
  void clear_samples() { output_count_ = 0; }
  /// Samples lost because the owner did not take them in time, since construction.
  std::uint64_t dropped() const { return dropped_; }

  // ---- the APU's side ----

  /// Rendering starts (again) at APU cycle `cycle`. Continuing where the last end() left
  /// off keeps the timeline; anything else (another console, a restored state, a pause with
  /// the sound detached) starts a new one, and the levels step to the new state.
  void begin(std::uint64_t cycle) {
    if (cycle != end_cycle_) origin_ = cycle;
  }
  /// The pulse pair's mixer output becomes `level` at `cycle` (never before begin's cycle).
  void set_pulse(std::uint64_t cycle, float level) {
    if (level == pulse_) return;
    add_step(cycle, level - pulse_);
    pulse_ = level;
  }
  /// The triangle, noise and DMC mixer output becomes `level` at `cycle`.
  void set_tnd(std::uint64_t cycle, float level) {
    if (level == tnd_) return;
    add_step(cycle, level - tnd_);
    tnd_ = level;
  }
  /// Changes of the triangle, noise and DMC output `stride` cycles apart from `first` up to
  /// `last`, the k-th to `level(k)`; returns how many. The same as set_tnd for each, bit
  /// for bit, with the position advanced by addition and the level and kernels in
  /// registers: a fast tone steps several times an output sample.
  template <typename Level>
  std::uint64_t tnd_run(std::uint64_t first, std::uint64_t stride, std::uint64_t last, Level level) {
    std::uint64_t k = 0;
    std::uint64_t cycle = first;
    for (; cycle <= last && cycle < origin_; cycle += stride) set_tnd(cycle, level(k++));  // clamped positions
    if (cycle > last) return k;
    std::uint64_t at = position(cycle);
    const std::uint64_t advance = stride * step_;
    float now = tnd_;
    // The pending samples the steps reach, as a window of aligned groups held in registers
    // while the steps move on through it: each sum is the same, in the same order.
    float* const pending = pending_.data();
    constexpr std::size_t kGroups = kRowTaps / kAlign;
    std::uint64_t group = std::min<std::uint64_t>((at >> 32) - (at >> 32) % kAlign, kPendingCapacity);
    Lanes w[kGroups];
    for (std::size_t g = 0; g < kGroups; ++g) std::memcpy(&w[g], pending + group + g * kAlign, sizeof(Lanes));
    for (; cycle <= last; cycle += stride, at += advance) {
      const float next = level(k++);
      if (next == now) continue;
      const float delta = next - now;
      now = next;
      const std::uint64_t sample = at >> 32;
      if (sample >= kPendingCapacity) continue;  // more than a frame without end(): nobody listens
      for (const std::uint64_t to = sample - sample % kAlign; group < to; group += kAlign) {
        std::memcpy(pending + group, &w[0], sizeof(Lanes));
        for (std::size_t g = 0; g + 1 < kGroups; ++g) w[g] = w[g + 1];
        std::memcpy(&w[kGroups - 1], pending + group + kRowTaps, sizeof(Lanes));
      }
      const auto& row = rows_[(at >> (32 - kPhaseBits)) & (kPhases - 1)][sample % kAlign];
      for (std::size_t g = 0; g < kGroups; ++g) {
        Lanes taps;
        std::memcpy(&taps, row.data() + g * kAlign, sizeof(Lanes));
        w[g] += delta * taps;
      }
    }
    for (std::size_t g = 0; g < kGroups; ++g) std::memcpy(pending + group + g * kAlign, &w[g], sizeof(Lanes));
    tnd_ = now;
    return k;
  }
  /// Every change up to `cycle` has been told: the samples before it are finished.
  void end(std::uint64_t cycle);

 public:
  /// A first-order filter section, y = b0 x + b1 x' - a1 y'.
  struct Filter {
    float b0 = 1, b1 = 0, a1 = 0;
    float x1 = 0, y1 = 0;
    float run(float x) {
      const float y = b0 * x + b1 * x1 - a1 * y1;
      x1 = x;
      y1 = y;
      return y;
    }
  };

 private:
  static constexpr int kPhaseBits = 6;
  static constexpr int kPhases = 1 << kPhaseBits;  // step positions per output sample
  static constexpr int kTaps = 16;                 // output samples one step is spread over
  // Changes of one frame at the highest rate, with room to spare and the steps' tails.
  static constexpr std::size_t kPendingCapacity = 4096;
  static constexpr std::size_t kAlign = 4;                    // floats in one aligned group
  static constexpr std::size_t kRowTaps = kTaps + kAlign;     // a step's taps from its group's start
  using Row = std::array<float, kRowTaps>;
  // One aligned group as a vector of four lanes: each lane's arithmetic is the scalar one.
  using Lanes = float __attribute__((vector_size(kAlign * sizeof(float))));
  static_assert(kPendingCapacity % kAlign == 0);

  void add_step(std::uint64_t cycle, float delta);
  // Adds a step of `delta` at position `at` (its sample below kPendingCapacity) to pending.
  // The row is the one for the sample's place in its aligned group of four, so the stores
  // are whole aligned groups that the next step's loads of the same groups can take
  // straight from the store buffer; the padding adds exact zeros.
  static void spread(float* pending, const std::array<Row, kAlign>* kernel, std::uint64_t at, float delta) {
    const std::uint64_t sample = at >> 32;
    const auto& taps = kernel[(at >> (32 - kPhaseBits)) & (kPhases - 1)][sample % kAlign];
    float* out = pending + (sample - sample % kAlign);
    for (std::size_t i = 0; i < kRowTaps; ++i) out[i] += delta * taps[i];
  }
  // Position of `cycle` in output samples from the start of pending_, 32.32 fixed point.
  std::uint64_t position(std::uint64_t cycle) const {
    const std::uint64_t since = cycle > origin_ ? cycle - origin_ : 0;
    return since * step_ + fraction_;
  }

  double rate_ = 48000;
  std::uint64_t step_ = 0;      // output samples per CPU cycle, 32.32 fixed point
  std::uint64_t origin_ = 0;    // the APU cycle at pending_[0] + fraction_
  std::uint64_t fraction_ = 0;  // below one sample, 0.32 fixed point
  std::uint64_t end_cycle_ = ~std::uint64_t{0};
  float pulse_ = 0, tnd_ = 0;  // the mixer outputs as last told
  double level_ = 0;           // running sum of pending_: the band-limited mixer output
  // The output stage: high-pass 90 Hz, high-pass 440 Hz, low-pass 14 kHz.
  std::array<Filter, 3> stage_{};
  std::uint64_t dropped_ = 0;
  std::size_t output_count_ = 0;

  // rows_[phase][place]: a unit step starting phase/kPhases of a sample after a sample
  // point, as differences between successive output samples (they sum to 1), `place`
  // floats into its row, zeros around it.
  alignas(16) std::array<std::array<Row, kAlign>, kPhases> rows_{};
  // (One group more: tnd_run's window may reach it and leaves it zero.)
  alignas(16) std::array<float, kPendingCapacity + kRowTaps> pending_{};
  std::array<float, kOutputCapacity> output_{};
};

}  // namespace nes
