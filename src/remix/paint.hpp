#pragma once
// The sprite painter: stretches the remix's motif over each targeted entity's box, drawn
// only where that entity's own sprites show in the finished picture.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "meaning/meaning.hpp"
#include "nes/constants.hpp"
#include "nes/sprite.hpp"
#include "observe/observer.hpp"
#include "remix/remix.hpp"

namespace remix {

/// Eight rows of eight digits '0' to '3', top row first.
using Rows = std::array<std::string_view, 8>;

/// The (R, G, B) of motif digit 0 to 3 under `art` (digit 2 takes the art's own colour).
std::array<std::uint8_t, 3> motif_colour(std::uint8_t art, int digit);

/// Recolours `rgba` (256 x 240, RGBA), the picture of `frame` (read only during the call), in
/// place. The motif is the Patch's own when set, else
/// `art_rows` (the built-in motif of the Patch's art; null for art 0); with neither nothing
/// changes. Alpha is kept. Allocates nothing.
void paint_sprites(const nes::SpriteFrame& frame, const Remix& remix, const observe::Observer& observer,
                   const meaning::Meaning& meaning, const Rows* art_rows,
                   std::span<std::uint8_t, nes::kRgbaBytes> rgba);

}  // namespace remix
