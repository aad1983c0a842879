#pragma once
// The built-in 8 x 8 motifs and their conversion to NES tiles.
#include <array>
#include <cstdint>
#include <string_view>

namespace lib {

inline constexpr std::uint8_t kArtOriginal = 0;
inline constexpr std::uint8_t kArtSpark = 1;
inline constexpr std::uint8_t kArtHeart = 2;
inline constexpr std::uint8_t kArtLeaf = 3;
inline constexpr std::uint8_t kLastArt = kArtLeaf;

inline constexpr std::size_t kTileBytes = 16;
using Tile = std::array<std::uint8_t, kTileBytes>;

/// Eight rows of eight digits '0' to '3', top to bottom, leftmost pixel first.
using Motif = std::array<std::string_view, 8>;

/// The motif of art 1 to 3 (Spark, Heart, Leaf); art 0 or above 3 is not a motif.
const Motif& motif(std::uint8_t art);

/// "Original", "Spark", "Heart" or "Leaf"; "" for arts above 3.
std::string_view art_name(std::uint8_t art);

/// The 16 tile bytes of any motif rows: plane 0 in bytes 0-7, plane 1 in bytes 8-15.
Tile pattern(const Motif& rows);

/// The 16 tile bytes of the motif of art 1 to 3.
Tile pattern(std::uint8_t art);

}  // namespace lib
