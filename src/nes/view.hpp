#pragma once
// Read-only looks at a running console for the layers above. Every span is valid
// until the console is next stepped, changed, moved or destroyed. Taking a view
// costs nothing and has no side effect on the emulated machine.
#include <cstdint>
#include <span>

#include "constants.hpp"

namespace nes {

struct View {
  std::span<const std::uint8_t, kRgbaBytes> rgba;        // 256 x 240 RGBA, rows top to bottom
  std::span<const std::uint8_t, kFramePixels> indices;   // palette index per pixel; low 6 bits the colour
  std::span<const std::uint8_t, kPaletteBytes> palette;  // 32 palette RAM entries
  std::span<const std::uint8_t, kOamBytes> oam;          // 64 sprites x (Y, tile, attributes, X)
  std::span<const std::uint8_t, kWorkRamBytes> ram;      // CPU $0000-$07FF
  int sprite_height;                                     // 8 or 16 (PPUCTRL bit 5)
  std::uint16_t sprite_table;                            // 0x0000 or 0x1000 (PPUCTRL bit 3), 8x8 sprites
  std::uint64_t frame;                                   // complete frames since power-up
  std::uint8_t mask;                                     // PPUMASK bits in effect on some line of the last
                                                         // picture (bit 4: sprites shown)
};

}  // namespace nes
