#include "nes/apu/dmc.hpp"

namespace nes::apu {

void Dmc::write_status(bool on, std::uint64_t at) {
  irq = false;
  if (!on) {
    // The stop reaches the DMA logic where a start's load DMA would halt, the second APU
    // cycle after the write: a DMA requested before then still runs whole (RP2A03G;
    // AccuracyCoin's explicit DMA abort). The cycle before, so its end is the point.
    if (bytes_left != 0 && stop_at == kNever) stop_at = at + (is_get_cycle(at) ? 2 : 1);
  } else if (stop_at != kNever) {
    stop_at = kNever;  // started again before the stop took hold: it keeps playing
  } else if (bytes_left == 0) {
    restart();
    // The load DMA halts on the get cycle of the second APU cycle after this one; the
    // reload DMAs that follow halt on put cycles (clock's phase). The channel counts as
    // enabled only from then, so a buffer that empties in between waits for it as well
    // (RP2A03G; AccuracyCoin's delta modulation channel).
    load_at = at + (is_get_cycle(at) ? 4 : 3);
  }
}

void Dmc::apply_stop(std::uint64_t at, bool requesting) {
  stop_at = kNever;
  // A stop that lands as the DMC commits to a reload DMA (its request up on this cycle,
  // or the buffer emptying at the end of it, decided from the state before the stop)
  // still gets the DMA started: it halts the CPU for one cycle and gives up (RP2A03G;
  // the explicit DMA abort).
  const bool empties_now = next == at && bits_left == 1 && buffer_full;
  if (bytes_left != 0 && (requesting || empties_now)) abort = true;
  bytes_left = 0;
}

void Dmc::fill(std::uint8_t value, std::uint64_t at) {
  buffer = value;
  buffer_full = true;
  fill_at = at;
  address = address == 0xFFFF ? 0x8000 : static_cast<std::uint16_t>(address + 1);
  if (bytes_left == 0) return;  // stopped while its DMA ran: the byte still plays
  if (--bytes_left == 0) {
    if (loop) {
      restart();
    } else {
      last_byte_at = static_cast<std::uint16_t>(at);
      if (irq_enabled) irq = true;
    }
  }
}

void Dmc::clock(std::uint64_t now) {
  next = now + kDmcPeriods[rate_index];
  if (!silence) {
    if (shifter & 1) {
      if (level <= 125) level = static_cast<std::uint8_t>(level + 2);
    } else if (level >= 2) {
      level = static_cast<std::uint8_t>(level - 2);
    }
  }
  shifter >>= 1;
  if (--bits_left == 0) {
    // A new output cycle takes the buffered byte; emptying the buffer asks for the next.
    bits_left = 8;
    // A byte the DMA puts in the buffer reaches the output unit one APU cycle later: a
    // fetch in the last two cycles misses this output cycle, which stays silent
    // (AccuracyCoin's implicit DMA abort: a reload cannot follow within 2 cycles).
    if (buffer_full && fill_at + 2 <= now) {
      silence = false;
      shifter = buffer;
      buffer_full = false;
      // The DMC decides on the next DMA from that older state too: when the fetch just in
      // time took the sample's last byte, it still starts one, which finds nothing to
      // fetch and gives up after its halt cycle (the implicit DMA abort of earlier
      // RP2A03G; later ones fetch and play the byte again).
      if (bytes_left == 0 && static_cast<std::uint16_t>(last_byte_at + 2) == static_cast<std::uint16_t>(now))
        abort = true;
    } else {
      silence = true;
    }
  }
}

}  // namespace nes::apu
