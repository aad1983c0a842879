#pragma once
// The 6502's registers and the vocabulary of the opcode table: addressing modes, bus
// patterns and operations.
#include <cstdint>
#include <string_view>

namespace nes {

namespace flag {
inline constexpr std::uint8_t kC = 0x01;
inline constexpr std::uint8_t kZ = 0x02;
inline constexpr std::uint8_t kI = 0x04;
inline constexpr std::uint8_t kD = 0x08;
inline constexpr std::uint8_t kB = 0x10;
inline constexpr std::uint8_t kU = 0x20;
inline constexpr std::uint8_t kV = 0x40;
inline constexpr std::uint8_t kN = 0x80;
}  // namespace flag

struct Registers {
  std::uint16_t pc = 0;
  std::uint8_t a = 0, x = 0, y = 0;
  std::uint8_t p = flag::kU | flag::kI;
  std::uint8_t s = 0xFD;
  friend bool operator==(const Registers&, const Registers&) = default;
};

enum class Mode : std::uint8_t {
  Implied,
  Accumulator,
  Immediate,
  ZeroPage,
  ZeroPageX,
  ZeroPageY,
  Absolute,
  AbsoluteX,
  AbsoluteY,
  IndirectX,
  IndirectY,
  Relative,
  Indirect,
};

// Bus accesses around the operation. Special rows (stack, jumps, interrupts, the unstable
// stores whose value depends on the address) are sequenced by opcode.
enum class Pattern : std::uint8_t { None, Read, Modify, Write, Branch, Special, Jam };

/// An operation: a pure function of the registers and one operand. Read ops consume
/// `value`, write ops produce it, modify ops transform it; branches set it to 1 when taken.
using OpFn = void (*)(Registers&, std::uint8_t& value);

struct Op {
  std::string_view name;
  Mode mode;
  Pattern pattern;
  OpFn run;
};

/// Operand bytes after the opcode for an addressing mode (for traces).
constexpr int operand_bytes(Mode m) {
  switch (m) {
    case Mode::Implied:
    case Mode::Accumulator:
      return 0;
    case Mode::Absolute:
    case Mode::AbsoluteX:
    case Mode::AbsoluteY:
    case Mode::Indirect:
      return 2;
    default:
      return 1;
  }
}

}  // namespace nes
