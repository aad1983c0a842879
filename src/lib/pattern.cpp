#include "lib/pattern.hpp"

#include <cassert>

namespace lib {

namespace {

constexpr std::array<Motif, 3> kMotifs{{
    {"00011000", "00022000", "00133100", "12233221", "12233221", "00133100", "00022000", "00011000"},
    {"01100110", "13311331", "13222221", "12222221", "01222210", "00122100", "00011000", "00000000"},
    {"00000111", "00011221", "00123321", "01223221", "01232210", "01321100", "01110000", "10000000"},
}};

constexpr std::array<std::string_view, 4> kArtNames{"Original", "Spark", "Heart", "Leaf"};

}  // namespace

const Motif& motif(std::uint8_t art) {
  assert(art >= kArtSpark && art <= kLastArt);
  return kMotifs[static_cast<std::size_t>(art - kArtSpark)];
}

std::string_view art_name(std::uint8_t art) {
  return art <= kLastArt ? kArtNames[art] : std::string_view{};
}

Tile pattern(const Motif& rows) {
  Tile tile{};
  for (std::size_t r = 0; r < 8; ++r) {
    for (std::size_t k = 0; k < 8 && k < rows[r].size(); ++k) {
      // A digit's character code AND 3 is its value: '0'..'3' are 0x30..0x33.
      const unsigned v = static_cast<unsigned char>(rows[r][k]) & 3u;
      const unsigned bit = 7 - static_cast<unsigned>(k);
      tile[r] = static_cast<std::uint8_t>(tile[r] | ((v & 1u) << bit));
      tile[r + 8] = static_cast<std::uint8_t>(tile[r + 8] | (((v >> 1) & 1u) << bit));
    }
  }
  return tile;
}

Tile pattern(std::uint8_t art) {
  return pattern(motif(art));
}

}  // namespace lib
