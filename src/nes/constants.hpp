#pragma once
// Hardware constants, named once.
#include <cstddef>
#include <cstdint>

namespace nes {

inline constexpr int kScreenWidth = 256;
inline constexpr int kScreenHeight = 240;
inline constexpr std::size_t kFramePixels = kScreenWidth * kScreenHeight;  // 61440
inline constexpr std::size_t kRgbaBytes = kFramePixels * 4;                // 245760
inline constexpr std::size_t kPaletteBytes = 32;
inline constexpr std::size_t kOamBytes = 256;
inline constexpr std::size_t kWorkRamBytes = 2048;
inline constexpr std::size_t kPatternBytes = 8192;  // PPU $0000-$1FFF

inline constexpr int kDotsPerScanline = 341;
inline constexpr int kScanlinesPerFrame = 262;

// Controller 1 button bits as the $4016 shift register reports them (first bit read = A).
inline constexpr std::uint8_t kButtonA = 0x01;
inline constexpr std::uint8_t kButtonB = 0x02;
inline constexpr std::uint8_t kButtonSelect = 0x04;
inline constexpr std::uint8_t kButtonStart = 0x08;
inline constexpr std::uint8_t kButtonUp = 0x10;
inline constexpr std::uint8_t kButtonDown = 0x20;
inline constexpr std::uint8_t kButtonLeft = 0x40;
inline constexpr std::uint8_t kButtonRight = 0x80;

// CPU memory map.
inline constexpr std::uint16_t kPpuRegistersStart = 0x2000;  // work RAM mirrors below
inline constexpr std::uint16_t kIoRegistersStart = 0x4000;   // PPU register mirrors below
inline constexpr std::uint16_t kCartridgeStart = 0x4020;
inline constexpr std::uint16_t kPrgRomStart = 0x8000;
inline constexpr std::uint16_t kWorkRamMask = 0x07FF;

// PPU memory map.
inline constexpr std::uint16_t kPpuAddressMask = 0x3FFF;
inline constexpr std::uint16_t kPaletteStart = 0x3F00;

// CPU vectors.
inline constexpr std::uint16_t kNmiVector = 0xFFFA;
inline constexpr std::uint16_t kResetVector = 0xFFFC;
inline constexpr std::uint16_t kIrqVector = 0xFFFE;

}  // namespace nes
