#pragma once
// The built-in demo cartridge "Pellomar", assembled from pellomar.s at build time, and the
// facts about it that scripts and tests rely on (see the design note atop pellomar.s).
#include <cstdint>
#include <span>

namespace lib {

/// The whole iNES image of the demo (header, 32 KiB PRG, 8 KiB CHR); lives for the program.
std::span<const std::uint8_t> demo_image();

namespace demo {

// Work RAM addresses of the game's counters; each changes only on its own event.
inline constexpr std::uint16_t kHealthAddr = 0x0001;      // 5 at power-on, -1 per hit
inline constexpr std::uint16_t kScoreAddr = 0x0002;       // 16-bit little-endian
inline constexpr std::uint16_t kBossHealthAddr = 0x0004;  // 4 at power-on, -1 per shot hit
inline constexpr std::uint8_t kStartHealth = 5;
inline constexpr std::uint8_t kStartBossHealth = 4;
inline constexpr std::uint16_t kGemPoints = 100;
// Positions in work RAM (top-left corners, screen pixels), for scripts that steer.
inline constexpr std::uint16_t kPlayerXAddr = 0x0007;
inline constexpr std::uint16_t kPlayerYAddr = 0x0008;
inline constexpr std::uint16_t kBossXAddr = 0x0016;
inline constexpr std::uint16_t kBossYAddr = 0x0017;
inline constexpr std::uint16_t kBossPoints = 500;

// Sprite slots (OAM entries of 4 bytes).
inline constexpr int kPlayerSlot = 0;  // 4 slots: top-left, top-right, bottom-left, bottom-right
inline constexpr int kGemSlot = 4;     // 3 slots, one 8x8 gem each
inline constexpr int kShotSlot = 7;
inline constexpr int kBeastSlot = 8;  // 2 beasts of 4 slots
inline constexpr int kBossSlot = 16;  // 16 slots, 4 rows of 4
inline constexpr int kBossParts = 16;
inline constexpr std::uint8_t kHiddenY = 0xF0;  // OAM Y of every sprite not on screen

// Where things start (screen pixels of the top-left corner).
inline constexpr int kPlayerStartX = 120;
inline constexpr int kPlayerStartY = 168;
inline constexpr int kGemX[3] = {40, 216, 120};
inline constexpr int kGemY[3] = {184, 176, 72};

}  // namespace demo
}  // namespace lib
