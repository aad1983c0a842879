#include "sound.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "nes/apu/timing.hpp"

namespace nes {

namespace {

// The step's band limit, as a fraction of the output rate: what lies above it is gone
// before the output's Nyquist frequency folds it back, and what lies below the console's
// own 14 kHz low-pass is kept.
constexpr double kCutoff = 0.42;

// The band-limited impulse: a sinc with cutoff kCutoff under a Blackman window `half`
// samples either side.
double impulse(double x, double half) {
  if (std::abs(x) >= half) return 0;
  const double pi = std::numbers::pi;
  const double window = 0.42 + 0.5 * std::cos(pi * x / half) + 0.08 * std::cos(2 * pi * x / half);
  const double arg = 2 * kCutoff * x;
  const double sinc = arg == 0 ? 1.0 : std::sin(pi * arg) / (pi * arg);
  return 2 * kCutoff * sinc * window;
}

// The impulse's integral over [from, to], by Simpson's rule.
double area(double from, double to, double half) {
  constexpr int kParts = 32;  // even
  const double h = (to - from) / kParts;
  double sum = impulse(from, half) + impulse(to, half);
  for (int i = 1; i < kParts; ++i) sum += impulse(from + i * h, half) * (i % 2 == 1 ? 4 : 2);
  return sum * h / 3;
}

// First-order filters as the bilinear transform of the analog ones, the corner prewarped,
// so the response in the audible band is the analog circuit's (NESdev wiki "APU Mixer"
// gives the corners): y = b0 x + b1 x' - a1 y'.
Sound::Filter high_pass(double corner, double rate) {
  const double k = std::tan(std::numbers::pi * corner / rate);
  const double b0 = 1 / (1 + k);
  return {static_cast<float>(b0), static_cast<float>(-b0), static_cast<float>((k - 1) / (k + 1))};
}
Sound::Filter low_pass(double corner, double rate) {
  const double k = std::tan(std::numbers::pi * corner / rate);
  const double b0 = k / (1 + k);
  return {static_cast<float>(b0), static_cast<float>(b0), static_cast<float>((k - 1) / (k + 1))};
}

}  // namespace

Sound::Sound(double rate) {
  // A step at position f (0..1) after sample point 0 reaches output sample k as the
  // impulse's area from -inf to k - f - delay; the delay of kTaps / 2 - 1 samples puts the
  // whole window inside the kTaps samples from the step on.
  const double half = kTaps / 2.0;
  const double delay = half - 1;
  for (int phase = 0; phase < kPhases; ++phase) {
    const double f = (phase + 0.5) / kPhases;
    std::array<float, kTaps> k{};
    double sum = 0;
    for (int tap = 0; tap < kTaps; ++tap) {
      const double hi = tap - f - delay;
      k[static_cast<std::size_t>(tap)] = static_cast<float>(area(hi - 1, hi, half));
      sum += k[static_cast<std::size_t>(tap)];
    }
    // Exactly one, so that the running sum lands on the new level and never drifts.
    for (float& v : k) v = static_cast<float>(v / sum);
    for (std::size_t place = 0; place < kAlign; ++place) {
      std::copy(k.begin(), k.end(), rows_[static_cast<std::size_t>(phase)][place].begin() + static_cast<std::ptrdiff_t>(place));
    }
  }
  set_rate(rate);
}

void Sound::set_rate(double rate) {
  rate_ = std::clamp(rate, kMinRate, kMaxRate);
  step_ = static_cast<std::uint64_t>(std::llround(rate_ / apu::kCpuHz * 4294967296.0));
  const Filter stage[] = {high_pass(90, rate_), high_pass(440, rate_), low_pass(14000, rate_)};
  for (std::size_t i = 0; i < std::size(stage); ++i) {
    stage_[i].b0 = stage[i].b0;
    stage_[i].b1 = stage[i].b1;
    stage_[i].a1 = stage[i].a1;
  }
}

void Sound::add_step(std::uint64_t cycle, float delta) {
  const std::uint64_t at = position(cycle);
  const std::uint64_t sample = at >> 32;
  if (sample >= kPendingCapacity) return;  // more than a frame without end(): nobody is listening
  spread(pending_.data(), rows_.data(), at, delta);
}

void Sound::end(std::uint64_t cycle) {
  const std::uint64_t at = position(cycle);
  const std::size_t finished = static_cast<std::size_t>(std::min<std::uint64_t>(at >> 32, kPendingCapacity));
  // The running sum and the filters in locals for the loop: the output stores could
  // otherwise be the filters' floats, for all the compiler knows.
  double level = level_;
  std::array<Filter, 3> stage = stage_;
  std::size_t count = output_count_;
  for (std::size_t i = 0; i < finished; ++i) {
    level += pending_[i];
    float x = static_cast<float>(level);
    for (Filter& f : stage) x = f.run(x);
    if (count < kOutputCapacity) {
      output_[count++] = x;
    } else {
      ++dropped_;
    }
  }
  level_ = level;
  stage_ = stage;
  output_count_ = count;
  // The tails of the latest steps move to the front.
  if (finished != 0) {
    std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(finished),
              pending_.begin() + static_cast<std::ptrdiff_t>(finished + kTaps), pending_.begin());
    std::fill(pending_.begin() + kTaps, pending_.begin() + static_cast<std::ptrdiff_t>(finished + kTaps),
              0.0f);
  }
  origin_ = cycle;
  fraction_ = finished == (at >> 32) ? at & 0xFFFFFFFFu : 0;
  end_cycle_ = cycle;
}

}  // namespace nes
