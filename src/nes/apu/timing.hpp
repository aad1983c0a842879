#pragma once
// Clock facts shared by the APU's units.
#include <cstdint>

namespace nes::apu {

/// An event time that never comes.
inline constexpr std::uint64_t kNever = ~std::uint64_t{0};
/// The NTSC CPU clock in Hz.
inline constexpr std::uint32_t kCpuHz = 1789773;

// CPU cycles pair up into APU cycles, a get half then a put half. power() starts the count
// even, so odd cycle numbers are get halves: the same cadence the console's DMA uses,
// which counts its get cycles as the even ones from its own zero at power-up.
inline constexpr bool is_get_cycle(std::uint64_t cycle) {
  return (cycle & 1) != 0;
}

// A channel timer that steps its sequencer every `cycles` CPU cycles, advanced in bulk.
// `inverse` is ceil(2^32 / cycles): steps = (behind * inverse) >> 32 divides exactly
// for the small spans a catch-up covers, without a division or a data-dependent branch.
struct Timer {
  std::int32_t left = 1;  // cycles until the next step, 1..cycles
  std::uint32_t cycles = 1;
  std::uint64_t inverse = std::uint64_t{1} << 32;
  void set(std::uint32_t c) {
    cycles = c;
    inverse = ((std::uint64_t{1} << 32) + c - 1) / c;
    if (left > static_cast<std::int32_t>(c)) left = static_cast<std::int32_t>(c);
  }
  std::uint32_t advance(std::uint32_t n) {
    const std::int32_t after = left - static_cast<std::int32_t>(n);
    const auto behind = static_cast<std::uint64_t>(static_cast<std::int64_t>(cycles) - after);
    const auto steps = static_cast<std::uint32_t>((behind * inverse) >> 32);
    left = after + static_cast<std::int32_t>(steps * cycles);
    return steps;
  }
};

}  // namespace nes::apu
