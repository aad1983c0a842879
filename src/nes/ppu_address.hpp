#pragma once
// The PPU's VRAM address register v (and its latch t) and the fetch addresses made from
// it, in one place for the dot path (ppu.cpp) and the batched spans (ppu_batch.cpp).
//
// v: 0yyy NNYY YYYX XXXX - fine Y, nametable select (N: Y then X), coarse Y, coarse X.
#include <array>
#include <cstdint>

namespace nes::vram {

inline constexpr std::uint16_t kCoarseX = 0x001F;
inline constexpr std::uint16_t kCoarseY = 0x03E0;
inline constexpr std::uint16_t kNametableX = 0x0400;
inline constexpr std::uint16_t kNametableY = 0x0800;
inline constexpr std::uint16_t kNametable = kNametableX | kNametableY;
inline constexpr std::uint16_t kFineY = 0x7000;
inline constexpr std::uint16_t kFineYStep = 0x1000;
inline constexpr int kCoarseYShift = 5;
inline constexpr int kFineYShift = 12;
/// What dot 257 copies from t (horizontal scroll) and the pre-render line copies during
/// dots 280-304 (vertical scroll).
inline constexpr std::uint16_t kHorizontal = kNametableX | kCoarseX;
inline constexpr std::uint16_t kVertical = kFineY | kNametableY | kCoarseY;
/// Fourteen address lines reach the PPU bus; v keeps a fifteenth bit for fine Y.
inline constexpr std::uint16_t kAddressBits = 0x7FFF;

inline constexpr std::uint16_t kNametableBase = 0x2000;
inline constexpr std::uint16_t kAttributeBase = 0x23C0;
inline constexpr std::uint16_t kPatternTableBytes = 0x1000;

/// The nametable byte v points at.
inline std::uint16_t tile_address(std::uint16_t v) {
  return static_cast<std::uint16_t>(kNametableBase | (v & 0x0FFF));
}

/// The attribute byte covering v's tile: one byte per 4x4 tiles, after the 960 tile bytes.
inline std::uint16_t attribute_address(std::uint16_t v) {
  return static_cast<std::uint16_t>(kAttributeBase | (v & kNametable) | ((v >> 4) & 0x38) |
                                    ((v >> 2) & 0x07));
}

/// The 2-bit palette of v's tile out of its attribute byte (which 2x2 quadrant: coarse Y
/// bit 1, coarse X bit 1).
inline std::uint8_t attribute_bits(std::uint8_t attribute, std::uint16_t v) {
  return static_cast<std::uint8_t>((attribute >> (((v >> 4) & 4) | (v & 2))) & 3);
}

/// What a PPU memory read reaches when the address changed after its ALE dot: the high
/// bits driven from the new address on the read dot, the low byte held in the external
/// octal latch (low may be any byte the pins carried then).
inline std::uint16_t hybrid_address(std::uint16_t high, std::uint16_t low) {
  return static_cast<std::uint16_t>((high & 0x3F00) | (low & 0x00FF));
}

/// One plane's byte of a tile row; the other plane is 8 bytes on.
inline std::uint16_t pattern_address(std::uint16_t table, std::uint8_t tile, int fine_y) {
  return static_cast<std::uint16_t>(table + tile * 16 + fine_y);
}

inline int fine_y(std::uint16_t v) {
  return (v & kFineY) >> kFineYShift;
}

/// Coarse X + 1: after 32 tiles v wraps into the horizontally neighbouring nametable.
inline std::uint16_t next_coarse_x(std::uint16_t v) {
  return (v & kCoarseX) == kCoarseX ? static_cast<std::uint16_t>((v & ~kCoarseX) ^ kNametableX)
                                    : static_cast<std::uint16_t>(v + 1);
}

/// Byte j of kRowPixels[b] is bit 7-j of b: one pattern plane's row as pixels left to
/// right, a byte lane each.
inline constexpr std::array<std::uint64_t, 256> kRowPixels = [] {
  std::array<std::uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint64_t lanes = 0;
    for (int j = 0; j < 8; ++j) lanes |= static_cast<std::uint64_t>((b >> (7 - j)) & 1) << (8 * j);
    t[static_cast<std::size_t>(b)] = lanes;
  }
  return t;
}();

/// A 1 in each of the eight byte lanes.
inline constexpr std::uint64_t kLaneOnes = 0x0101010101010101ull;

}  // namespace nes::vram
