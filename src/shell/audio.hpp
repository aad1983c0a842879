#pragma once
// Sound out of the player: the output device (SDL2, opened only when sound is on), and the
// rate control that keeps its queue steady by stretching the sound a little.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace shell {

/// Where the player's samples go: the device, or a recorder in tests.
class AudioOut {
 public:
  virtual ~AudioOut() = default;
  /// Samples a second the output plays.
  virtual double rate() const = 0;
  /// Samples queued and not yet handed to the device.
  virtual std::size_t queued() const = 0;
  /// Samples the device takes at a time: what it holds beyond queued().
  virtual std::size_t chunk() const = 0;
  /// Appends mono samples (-1..1), times `volume` (0..1).
  virtual void queue(std::span<const float> samples, float volume) = 0;
};

/// The default output device through SDL2: mono 32-bit float at the device's own rate,
/// fed by queueing, playing from the moment it opens. Closed (and SDL's audio subsystem
/// let go) when destroyed.
class Audio final : public AudioOut {
 public:
  /// Opens the default device, asking for 48 kHz and 512-sample chunks; the device may
  /// choose another rate. Fails with "Sound unavailable: " and SDL's message.
  static base::Result<std::unique_ptr<AudioOut>> open();
  ~Audio() override;
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  double rate() const override { return rate_; }
  std::size_t queued() const override;
  std::size_t chunk() const override { return chunk_; }
  void queue(std::span<const float> samples, float volume) override;

 private:
  Audio() = default;
  std::uint32_t device_ = 0;
  double rate_ = 0;
  std::size_t chunk_ = 0;
  std::vector<float> scaled_;  // the samples times the volume; grows once to a frame's worth
};

/// Dynamic rate control: each frame, from the queue's level, the factor to make the next
/// frame's sound at (nominal rate times it). Below the target it makes a little more sound
/// per frame, above it a little less, never more than `max_change` either way, so the
/// queue neither drains (an underrun: a gap) nor grows (latency) and the pitch moves by
/// far less than an ear can tell.
class RateControl {
 public:
  RateControl(double target_samples, double max_change = 0.005);
  /// The factor for the next frame, given the samples queued now.
  double update(double queued);
  double target() const { return target_; }

 private:
  double target_;
  double max_change_;
  double smoothed_ = -1;  // the queue level, averaged over a few frames (the device takes chunks)
};

}  // namespace shell
