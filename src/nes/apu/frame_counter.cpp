#include "nes/apu/frame_counter.hpp"

namespace nes::apu {

namespace {

// Sequence steps, in CPU cycles after the sequence starts (NTSC). The four-step sequence
// raises the IRQ flag on three consecutive cycles (blargg's 07.irq_flag_timing) and starts
// over on the last of them.
struct FrameStep {
  std::uint32_t at;
  std::uint8_t flags;
};
constexpr FrameStep kFourStep[] = {{7457, kQuarterFrame},
                                   {14913, kQuarterFrame | kHalfFrame},
                                   {22371, kQuarterFrame},
                                   {29828, kFrameIrq},
                                   {29829, kQuarterFrame | kHalfFrame | kFrameIrq},
                                   {29830, kFrameIrq | kFrameWrap}};
constexpr FrameStep kFiveStep[] = {{7457, kQuarterFrame},
                                   {14913, kQuarterFrame | kHalfFrame},
                                   {22371, kQuarterFrame},
                                   {37281, kQuarterFrame | kHalfFrame},
                                   {37282, kFrameWrap}};

// A $4017 write takes effect kWriteDelay cycles after the write cycle, one cycle more
// when it lands between APU cycles (blargg's 4-jitter); the new sequence starts one cycle
// after that, and a five-step write clocks the units at once.
constexpr std::uint64_t kWriteDelay = 1;
// After power-up and reset the APU acts as if $4017 had been written 9 to 12 cycles before
// the first instruction (blargg's 09.reset_timing); the CPU's reset sequence takes 7.
constexpr std::uint64_t kResetWriteLead = 2;

std::uint64_t effect_cycle(std::uint64_t write) {
  return write + kWriteDelay + (is_get_cycle(write) ? 1 : 0);
}

const FrameStep& step_of(bool five_step, std::uint8_t index) {
  return five_step ? kFiveStep[index] : kFourStep[index];
}

}  // namespace

bool FrameCounter::restart(std::uint8_t mode, std::uint64_t at) {
  five_step = (mode & 0x80) != 0;
  origin = at + 1;
  index = 0;
  next = origin + step_of(five_step, 0).at;
  return five_step;
}

std::uint8_t FrameCounter::step(std::uint64_t now) {
  const std::uint8_t flags = step_of(five_step, index).flags;
  // The first two setting cycles raise the flag even with the IRQ inhibited (only the
  // output stays low); the third leaves it as the inhibit says (RP2A03G, AccuracyCoin's
  // frame counter IRQ).
  if (flags & kFrameIrq) {
    if ((flags & kFrameWrap) && irq_inhibit) {
      irq = false;
      irq_clear_at = kNever;
    } else if (!irq) {
      irq = true;
      irq_since = now;
    }
  }
  if (flags & kFrameWrap) {
    origin = now;
    index = 0;
  } else {
    ++index;
  }
  next = origin + step_of(five_step, index).at;
  return flags;
}

void FrameCounter::write(std::uint8_t mode, std::uint64_t at) {
  value = mode;
  irq_inhibit = (mode & 0x40) != 0;
  if (irq_inhibit) {
    irq = false;
    irq_clear_at = kNever;
    line_until = kNever;
  }
  pending = mode;
  write_at = effect_cycle(at);
}

// The read only requests the clear: the flag drops where the next put half of an APU
// cycle turns into a get half (RP2A03G). Read in a put cycle it is gone from the next
// cycle on; read in a get cycle it still shows, and still holds the IRQ line, through the
// put cycle that follows.
bool FrameCounter::request_irq_clear(std::uint64_t at) {
  if (!irq) return false;
  irq_clear_at = is_get_cycle(at) ? at + 1 : at;
  return true;
}

bool FrameCounter::reset(std::uint64_t now) {
  // unverified: the reset line is taken to clear the IRQ flag too; a ROM that polls
  // $4015 right after a reset without reading it first would settle it.
  irq = false;
  irq_clear_at = kNever;
  line_until = kNever;
  write_at = kNever;
  irq_inhibit = (value & 0x40) != 0;
  return restart(value, effect_cycle(now - kResetWriteLead));
}

}  // namespace nes::apu
