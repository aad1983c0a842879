#pragma once
// Synthetic frames for observer tests: OAM written slot by slot, pattern tables in which every
// tile has pixels except the ones a test blanks, and a prober that answers from a script.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "observe/observer.hpp"

namespace observe::testing {

struct Oam {
  std::array<std::uint8_t, nes::kOamBytes> bytes;
  Oam() { bytes.fill(0xFF); }  // every slot hidden (Y 255)
  /// Places slot `slot` so that its record reads x, y (y is the screen line, OAM Y + 1).
  Oam& put(int slot, int x, int y, std::uint8_t tile = 1, std::uint8_t palette = 0) {
    std::uint8_t* b = &bytes[static_cast<std::size_t>(slot) * 4];
    b[0] = static_cast<std::uint8_t>(y - 1);
    b[1] = tile;
    b[2] = palette;
    b[3] = static_cast<std::uint8_t>(x);
    return *this;
  }
  Oam& hide(int slot) {
    bytes[static_cast<std::size_t>(slot) * 4] = 0xFF;
    return *this;
  }
};

struct Patterns {
  std::array<std::uint8_t, nes::kPatternBytes> bytes;
  Patterns() { bytes.fill(0x81); }
  /// Clears the 16 bytes at `address` (one 8x8 tile).
  Patterns& blank(std::size_t address) {
    for (std::size_t i = 0; i < 16; ++i) bytes[address + i] = 0;
    return *this;
  }
};

/// Answers each probe with the next scripted result; after the script, with all zeros.
class ScriptedProber final : public Prober {
 public:
  std::vector<base::Result<Responses>> script;
  int calls = 0;
  base::Result<Responses> run() override {
    const std::size_t at = static_cast<std::size_t>(calls++);
    if (at < script.size()) return script[at];
    return Responses{};
  }
};

/// Response bits `bits` for the listed slots, zero elsewhere.
inline Responses answering(std::initializer_list<int> slots, std::uint8_t bits) {
  Responses r{};
  for (int s : slots) r[static_cast<std::size_t>(s)] = bits;
  return r;
}

inline nes::SpriteSource frame_of(const Oam& oam, const Patterns& patterns, int height = 8,
                                  std::uint16_t table = 0) {
  return {.oam = oam.bytes, .patterns = patterns.bytes, .sprite_height = height, .sprite_table = table};
}

}  // namespace observe::testing
