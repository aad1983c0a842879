#pragma once
// The sprite painter: stretches the remix's motif over each targeted entity's box, drawn
// only where that entity's own sprites show in the finished picture.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "meaning/meaning.hpp"
#include "nes/constants.hpp"
#include "observe/observer.hpp"
#include "remix/remix.hpp"

namespace remix {

/// Eight rows of eight digits '0' to '3', top row first.
using Rows = std::array<std::string_view, 8>;

/// What the painter reads of the console after a frame; every span only during the call.
struct PaintInputs {
  std::span<const std::uint8_t, nes::kOamBytes> oam;
  int sprite_height = 8;                                       // 8 or 16
  std::uint16_t sprite_table = 0;                              // pattern base of 8x8 sprites
  std::span<const std::uint8_t, nes::kPatternBytes> patterns;  // as mapped for sprite fetches
  std::span<const std::uint8_t, nes::kPaletteBytes> palette;
  std::span<const std::uint8_t, nes::kFramePixels> indices;  // low 6 bits: NES colour number
};

/// The (R, G, B) of motif digit 0 to 3 under `art` (digit 2 takes the art's own colour).
std::array<std::uint8_t, 3> motif_colour(std::uint8_t art, int digit);

/// Recolours `rgba` (256 x 240, RGBA) in place. The motif is the Patch's own when set, else
/// `art_rows` (the built-in motif of the Patch's art; null for art 0); with neither nothing
/// changes. Alpha is kept. Allocates nothing.
void paint_sprites(const PaintInputs& in, const Remix& remix, const observe::Observer& observer,
                   const meaning::Meaning& meaning, const Rows* art_rows,
                   std::span<std::uint8_t, nes::kRgbaBytes> rgba);

}  // namespace remix
