#include "main/sound_out.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace app {

namespace {

// NTSC: 1789773 CPU cycles a second, 29780 2/3 a frame.
constexpr double kFramesPerSecond = 1789773.0 / (29780.0 + 2.0 / 3.0);
// The queue right after a delivery, in seconds: about 17 ms are left when the next frame's
// sound arrives, so a frame shown late does not empty it, and a register write reaches the
// speaker within that, the frame it was made in and one device chunk (under 60 ms).
constexpr double kTargetSeconds = 0.034;
// A fade in or out where the sound starts or stops.
constexpr double kFadeSeconds = 0.004;

}  // namespace

double pace_for_sound(double backlog) {
  const double owed = backlog - std::floor(backlog);
  return backlog + std::clamp(0.05 * (0.5 - owed), -0.002, 0.002);
}

base::Status SoundOut::set(bool on, const Opener& open) {
  if (on == this->on()) return {};
  if (!on) {
    out_.reset();
    sound_.reset();
    control_.reset();
    playing_ = false;
    return {};
  }
  auto opened = open();
  if (!opened) return std::unexpected(opened.error());
  out_ = std::move(*opened);
  sound_ = std::make_unique<nes::Sound>(out_->rate());
  control_ = std::make_unique<shell::RateControl>(kTargetSeconds * out_->rate());
  stats_ = {};
  playing_ = false;
  return {};
}

// Silence up to the target, so that the first frames (after a start or a pause) neither
// run dry nor wait for the rate control to build the queue up a few samples a frame.
void SoundOut::fill_to_target() {
  const auto target = static_cast<std::size_t>(control_->target());
  const std::size_t frame = static_cast<std::size_t>(out_->rate() / 60);
  const std::size_t queued = out_->queued();
  if (queued + frame >= target) return;
  const std::vector<float> silence(target - frame - queued, 0.0f);
  out_->queue(silence, 1.0f);
}

void SoundOut::pause() {
  if (!out_ || !playing_) return;
  playing_ = false;
  fade_.resize(static_cast<std::size_t>(kFadeSeconds * out_->rate()));
  for (std::size_t i = 0; i < fade_.size(); ++i) {
    fade_[i] = last_ * static_cast<float>(fade_.size() - 1 - i) / static_cast<float>(fade_.size());
  }
  out_->queue(fade_, 1.0f);
  last_ = 0;
}

void SoundOut::deliver(float volume, double speed) {
  if (!out_) return;
  const auto samples = sound_->samples();
  // A displayed frame may run no emulated frame (a display faster than 60 Hz); the sound
  // goes on with the next.
  if (samples.empty()) return;
  const std::size_t before = out_->queued();
  const double ms = 1000.0 / out_->rate();
  const bool fade_in = !playing_;
  if (!playing_) {
    fill_to_target();
  } else {
    if (before == 0) ++stats_.underruns;
    // The first second settles; after it the queue's swing is what the ear gets.
    if (stats_.frames >= 60) {
      const double q = static_cast<double>(before) * ms;
      stats_.queued_min_ms = stats_.frames == 60 ? q : std::min(stats_.queued_min_ms, q);
      stats_.queued_max_ms = std::max(stats_.queued_max_ms, q);
    }
  }
  const std::size_t ahead = out_->queued();
  if (fade_in) {
    // From silence: the first milliseconds rise from zero instead of starting on a click.
    fade_.assign(samples.begin(), samples.end());
    const std::size_t n = std::min(fade_.size(), static_cast<std::size_t>(kFadeSeconds * out_->rate()));
    for (std::size_t i = 0; i < n; ++i) fade_[i] *= static_cast<float>(i) / static_cast<float>(n);
    out_->queue(fade_, volume);
  } else {
    out_->queue(samples, volume);
  }
  last_ = samples.back() * volume;
  sound_->clear_samples();
  ++stats_.frames;
  playing_ = true;
  if (stats_.frames > 60) {
    const double latency = static_cast<double>(ahead + samples.size() + out_->chunk()) * ms;
    stats_.latency_max_ms = std::max(stats_.latency_max_ms, latency);
  }

  const double factor = control_->update(static_cast<double>(out_->queued()));
  stats_.rate_min = stats_.frames == 1 ? factor : std::min(stats_.rate_min, factor);
  stats_.rate_max = std::max(stats_.rate_max, factor);
  // At speed 1 a frame's sound lasts 1/60 s: a 60th of the output's second, not the
  // console's 60.1th, so the pitch is 0.16% low and the queue needs no correction for it.
  const double nominal = out_->rate() * kFramesPerSecond / 60.0 / std::max(speed, 0.05);
  sound_->set_rate(nominal * factor);
}

}  // namespace app
