#pragma once
// The controller probe: which OAM slots answer which input, found on deep copies of the
// console so the running game never sees it.
#include <array>
#include <cstdint>

#include "base/result.hpp"
#include "observe/entity.hpp"

namespace nes {
class Console;
}

namespace observe {

/// Response bits per OAM slot (kAnswersLeft ... kAnswersB).
using Responses = std::array<std::uint8_t, kSlots>;

/// Frames each probe copy runs before its sprites are compared.
inline constexpr int kProbeFrames = 7;
/// Larger jumps than this between neutral and trial are a different sprite, not a response.
inline constexpr int kProbeReach = 28;

/// Sequential runs the neutral copy and the six trials one after another on the calling
/// thread; Parallel runs them at once, six on kept worker threads. Both give the same answer.
enum class ProbeRun { Sequential, Parallel };

/// Runs the neutral copy and trials Left, Right, Up, Down, A, B (7 frames each) on deep copies
/// of `console` and returns the slots' response bits. Fails with the display text of the first
/// failed run (neutral first, then the trials in order). `console` is only read.
base::Result<Responses> probe(const nes::Console& console, ProbeRun run = ProbeRun::Parallel);

/// The response bits of one trial against the neutral run (trial 0 Left ... 5 B).
Responses compare_trial(const SpriteTable& neutral, const SpriteTable& trial, int trial_number);

}  // namespace observe
