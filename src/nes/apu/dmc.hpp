#pragma once
// The delta modulation channel: timer, memory reader and output unit ($4010-$4013, and its
// bit of $4015). Its DMA is the console's; the channel says when it wants a byte.
#include <algorithm>
#include <cstdint>

#include "nes/apu/timing.hpp"

namespace nes::apu {

// NTSC periods in CPU cycles.
inline constexpr std::uint16_t kDmcPeriods[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                                  190, 160, 142, 128, 106, 84,  72,  54};

struct Dmc {
  bool irq_enabled = false;
  bool loop = false;
  bool irq = false;    // the DMC IRQ flag
  bool abort = false;  // a DMA with nothing to fetch is due (see Apu::take_dmc_abort)
  std::uint8_t rate_index = 0;
  std::uint8_t level = 0;
  std::uint16_t sample_address = 0xC000;
  std::uint16_t sample_length = 1;
  std::uint16_t address = 0xC000;  // next byte to fetch
  std::uint16_t bytes_left = 0;
  std::uint8_t buffer = 0;
  bool buffer_full = false;
  std::uint8_t shifter = 0;
  std::uint8_t bits_left = 8;  // output unit's bit counter
  bool silence = true;
  // The cycle that fetched a sample's last byte, modulo 2^16 (it is only compared with the
  // next output cycle's end, at most 3424 cycles on).
  std::uint16_t last_byte_at = 0;
  std::uint64_t fill_at = 0;       // the cycle the DMA last filled the buffer
  std::uint64_t load_at = 0;       // the first DMA after a $4015 start waits until this cycle
  std::uint64_t next = kNever;     // the timer's next expiry
  std::uint64_t stop_at = kNever;  // a $4015 stop reaches the DMA logic at the end of this cycle

  /// $4010: IRQ enable, loop and rate; clearing the enable clears the flag.
  void write_control(std::uint8_t value) {
    irq_enabled = (value & 0x80) != 0;
    loop = (value & 0x40) != 0;
    rate_index = value & 0x0F;  // the new period applies from the next timer reload
    if (!irq_enabled) irq = false;
  }
  /// $4011: direct load of the output level.
  void write_level(std::uint8_t value) { level = value & 0x7F; }
  /// $4012.
  void write_address(std::uint8_t value) {
    sample_address = static_cast<std::uint16_t>(0xC000 | (value << 6));
  }
  /// $4013.
  void write_length(std::uint8_t value) { sample_length = static_cast<std::uint16_t>((value << 4) | 1); }
  /// A $4015 write made in cycle `at`: clears the IRQ flag, (re)starts the sample or
  /// schedules its stop (stop_at, then apply_stop).
  void write_status(bool on, std::uint64_t at);
  /// The stop, reaching the DMA logic in cycle `at`. `requesting`: the DMA request is up
  /// in that cycle.
  void apply_stop(std::uint64_t at, bool requesting);
  /// Bytes left as the program sees them: a scheduled stop counts at once.
  bool active() const { return bytes_left != 0 && stop_at == kNever; }
  /// A fetched sample byte, handed over by the DMA in the cycle before `at`.
  void fill(std::uint8_t value, std::uint64_t at);
  /// The timer's expiry at `now`: one output bit, and the next byte taken from the buffer.
  void clock(std::uint64_t now);
  /// From which cycle on the DMA request holds while nothing changes (kNever: none). It is
  /// up while the buffer is empty and bytes remain, from load_at - 1 on.
  std::uint64_t ready_from() const {
    return (!buffer_full && bytes_left != 0) ? std::max<std::uint64_t>(load_at, 1) - 1 : kNever;
  }
  void restart() {
    address = sample_address;
    bytes_left = sample_length;
  }
};

}  // namespace nes::apu
