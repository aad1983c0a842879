#pragma once
// The envelope generator of the pulse and noise channels, and the length counter of every
// channel but the DMC.
#include <cstdint>

namespace nes::apu {

struct Envelope {
  bool start = false;
  bool loop = false;  // also the length counter halt bit
  bool constant = false;
  std::uint8_t volume = 0;  // constant volume, or the divider's period
  std::uint8_t divider = 0;
  std::uint8_t decay = 0;
  /// $4000/$4004/$400C bits 5-0.
  void write(std::uint8_t value) {
    loop = (value & 0x20) != 0;
    constant = (value & 0x10) != 0;
    volume = value & 0x0F;
  }
  /// A quarter-frame clock.
  void clock() {
    if (start) {
      start = false;
      decay = 15;
      divider = volume;
    } else if (divider == 0) {
      divider = volume;
      if (decay > 0) {
        --decay;
      } else if (loop) {
        decay = 15;
      }
    } else {
      --divider;
    }
  }
  std::uint8_t output() const { return constant ? volume : decay; }
};

inline constexpr std::uint8_t kLengthTable[32] = {10, 254, 20,  2,  40, 4,  80, 6,  160, 8,  60,
                                                  10, 14,  12,  26, 14, 12, 16, 24, 18,  48, 20,
                                                  96, 22,  192, 24, 72, 26, 16, 28, 32,  30};

// A channel's length counter. Halt and reload writes land after the cycle's frame clocking
// (the APU settles them in a later event), so they wait in halt_next and reload.
struct Length {
  std::uint8_t value = 0;
  bool enabled = false;
  bool halt = false;
  bool halt_next = false;   // a halt write lands after this cycle's clocking
  std::uint8_t reload = 0;  // a reload written this cycle, 0 when none
  /// $4015's enable bit: disabling clears the counter and any waiting reload.
  void enable(bool on) {
    enabled = on;
    if (!on) {
      value = 0;
      reload = 0;
    }
  }
  /// A half-frame clock.
  void clock() {
    if (value != 0 && !halt) --value;
  }
  /// Lands the waiting writes. A reload written while the counter is clocked is dropped
  /// when the counter was not zero (blargg's 11.len_reload_timing).
  void settle(bool clocked_half, std::uint8_t before) {
    if (reload != 0) {
      if (!(clocked_half && before != 0)) value = reload;
      reload = 0;
    }
    halt = halt_next;
  }
};

}  // namespace nes::apu
