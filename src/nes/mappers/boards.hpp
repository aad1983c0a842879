#pragma once
// Every supported board, as one variant held by value in the cartridge, and the table
// from iNES mapper numbers to boards.
#include <cstdint>
#include <optional>
#include <variant>

#include "nes/mappers/axrom.hpp"
#include "nes/mappers/camerica.hpp"
#include "nes/mappers/cnrom.hpp"
#include "nes/mappers/color_dreams.hpp"
#include "nes/mappers/gxrom.hpp"
#include "nes/mappers/mmc1.hpp"
#include "nes/mappers/mmc2.hpp"
#include "nes/mappers/mmc3.hpp"
#include "nes/mappers/mmc4.hpp"
#include "nes/mappers/namco108.hpp"
#include "nes/mappers/nrom.hpp"
#include "nes/mappers/uxrom.hpp"

namespace nes {

using Board =
    std::variant<Nrom, Mmc1, Uxrom, Cnrom, Mmc3, Axrom, Mmc2, Mmc4, ColorDreams, Gxrom, Camerica, Namco108>;

/// The board for an iNES mapper number, or nothing when it is not supported.
std::optional<Board> make_board(std::uint16_t mapper);

/// What the cartridge must show a board of the PPU bus beyond plain reads.
enum class PpuWatch : std::uint8_t { None, A12, Latch };

template <typename B>
constexpr PpuWatch ppu_watch_of() {
  if constexpr (requires(B b, bool high, std::uint64_t clock) { b.a12(high, clock); }) {
    return PpuWatch::A12;
  } else if constexpr (requires(B b, Banks & banks, std::uint16_t addr) { b.latch_fetch(banks, addr); }) {
    return PpuWatch::Latch;
  } else {
    return PpuWatch::None;
  }
}

}  // namespace nes
