/*
 * Flattens a console into bytes for comparison by appending its memories and picture, then both
 * address spaces read through the peeks, then the registers and counters, in a fixed order with no
 * lengths or tags between the parts.
 */
#pragma once
// Everything of a console that can be read without side effects, as one byte string: two
// consoles with equal strings are indistinguishable to the game and to every layer above.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "nes/console.hpp"

namespace observe::testing {

inline std::vector<std::uint8_t> state_of(const nes::Console& c) {
  std::vector<std::uint8_t> out;
  const nes::View v = c.view();
  for (auto span : {std::span<const std::uint8_t>(v.ram), std::span<const std::uint8_t>(v.oam),
                    std::span<const std::uint8_t>(v.palette), std::span<const std::uint8_t>(v.indices),
                    std::span<const std::uint8_t>(v.rgba), c.chr()}) {
    out.insert(out.end(), span.begin(), span.end());
  }
  // Starts uninitialised, so sprite_patterns must fill every byte or equal consoles could give
  // different strings.
  std::array<std::uint8_t, nes::kPatternBytes> patterns;
  c.sprite_patterns(patterns);
  out.insert(out.end(), patterns.begin(), patterns.end());
  // The counter is wider than the address because a 16-bit one would wrap from 0xFFFF to 0 and
  // never end the loop.
  for (std::uint32_t a = 0; a < 0x10000; ++a) out.push_back(c.peek(static_cast<std::uint16_t>(a)));
  for (std::uint32_t a = 0; a < 0x4000; ++a) out.push_back(c.ppu_peek(static_cast<std::uint16_t>(a)));
  const nes::CpuState cpu = c.cpu_state();
  // Signed values need the casts, since braces reject a narrowing conversion.
  const std::uint64_t scalars[] = {cpu.pc,
                                   cpu.a,
                                   cpu.x,
                                   cpu.y,
                                   cpu.p,
                                   cpu.s,
                                   cpu.cycles,
                                   cpu.jammed,
                                   static_cast<std::uint64_t>(c.scanline()),
                                   static_cast<std::uint64_t>(c.dot()),
                                   v.frame,
                                   static_cast<std::uint64_t>(v.sprite_height),
                                   v.sprite_table,
                                   c.buttons(0),
                                   c.buttons(1)};
  for (std::uint64_t s : scalars) {
    // Low byte first whatever the host's byte order: a pc of 0xC123 becomes 23 C1 and six zero
    // bytes.
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(s >> (8 * b)));
  }
  return out;
}

}  // namespace observe::testing
