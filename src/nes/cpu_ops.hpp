/*
 * Computes what each 6502 instruction does to the registers and one byte, and builds at compile
 * time the table that says how to run it. The functions have no access to the bus: `Cpu::execute`
 * looks up the opcode's row, makes the bus accesses its pattern calls for and passes the byte by
 * reference as `v`. For loads `v` is input, for stores it is output, for read-modify-write it is
 * both, and for branches it is the taken/not-taken answer. `make_ops` lays whole opcode columns
 * down with loops and then overwrites single rows, so the order of its assignments matters.
 */
#pragma once
// The 6502 operations as pure functions of the registers and one operand, and the
// 256-row opcode table that pairs each with its addressing mode and bus pattern. Both
// are visible here so the CPU can build one specialised handler per opcode.
#include <array>
#include <cstdint>

#include "cpu_types.hpp"

namespace nes {
namespace ops {

namespace detail {
// Replaces Z and N and keeps the other flags. N is copied by masking `v`, which works because N
// occupies bit 7 of P, the same place as the sign bit of a byte.
constexpr void set_zn(Registers& r, std::uint8_t v) {
  r.p = static_cast<std::uint8_t>((r.p & ~(flag::kZ | flag::kN)) | (v ? 0 : flag::kZ) | (v & flag::kN));
}
constexpr void set_flag(Registers& r, std::uint8_t mask, bool on) {
  r.p = static_cast<std::uint8_t>(on ? (r.p | mask) : (r.p & ~mask));
}
// Shared by every add and subtract. V is set when both operands have the same sign and the sum has
// the other: $50 + $50 with C clear gives $A0, so V and N are set and C is clear. D is not
// consulted, so the sum stays binary even after SED.
constexpr void add(Registers& r, std::uint8_t m) {
  // C is bit 0 of P, so the masked flag is itself the carry in. The sum is wider than a byte so
  // that the carry out survives, and it is taken before C and A are overwritten, since the V test
  // still needs the old A.
  unsigned sum = r.a + m + (r.p & flag::kC);
  set_flag(r, flag::kC, sum > 0xFF);
  set_flag(r, flag::kV, (~(r.a ^ m) & (r.a ^ sum) & 0x80) != 0);
  r.a = static_cast<std::uint8_t>(sum);
  set_zn(r, r.a);
}
// C means "no borrow". With reg = $10 and m = $20, C is clear and the difference $F0 sets N. The
// register, the operand and V are left alone.
constexpr void compare(Registers& r, std::uint8_t reg, std::uint8_t m) {
  set_flag(r, flag::kC, reg >= m);
  set_zn(r, static_cast<std::uint8_t>(reg - m));
}
}  // namespace detail

inline void lda(Registers& r, std::uint8_t& v) {
  r.a = v;
  detail::set_zn(r, v);
}
inline void ldx(Registers& r, std::uint8_t& v) {
  r.x = v;
  detail::set_zn(r, v);
}
inline void ldy(Registers& r, std::uint8_t& v) {
  r.y = v;
  detail::set_zn(r, v);
}
inline void lax(Registers& r, std::uint8_t& v) {
  r.a = r.x = v;
  detail::set_zn(r, v);
}
// Stores hand their byte back through `v`, which `execute` writes to the bus after the call; no
// flag changes.
inline void sta(Registers& r, std::uint8_t& v) {
  v = r.a;
}
inline void stx(Registers& r, std::uint8_t& v) {
  v = r.x;
}
inline void sty(Registers& r, std::uint8_t& v) {
  v = r.y;
}
inline void sax(Registers& r, std::uint8_t& v) {
  v = r.a & r.x;
}
inline void adc(Registers& r, std::uint8_t& v) {
  detail::add(r, v);
}
// A - m - (1 - C) equals A + ~m + C, so subtraction reuses the adder. A = $50, m = $10 with C set:
// $50 + $EF + 1 = $140, leaving A = $40 and C set for no borrow.
inline void sbc(Registers& r, std::uint8_t& v) {
  detail::add(r, static_cast<std::uint8_t>(~v));
}
inline void and_(Registers& r, std::uint8_t& v) {
  r.a &= v;
  detail::set_zn(r, r.a);
}
inline void ora(Registers& r, std::uint8_t& v) {
  r.a |= v;
  detail::set_zn(r, r.a);
}
inline void eor(Registers& r, std::uint8_t& v) {
  r.a ^= v;
  detail::set_zn(r, r.a);
}
inline void cmp(Registers& r, std::uint8_t& v) {
  detail::compare(r, r.a, v);
}
inline void cpx(Registers& r, std::uint8_t& v) {
  detail::compare(r, r.x, v);
}
inline void cpy(Registers& r, std::uint8_t& v) {
  detail::compare(r, r.y, v);
}
// Only Z depends on A. N and V are bits 7 and 6 of the operand itself, not of the AND, and A is
// kept.
inline void bit(Registers& r, std::uint8_t& v) {
  detail::set_flag(r, flag::kZ, (r.a & v) == 0);
  r.p = static_cast<std::uint8_t>((r.p & ~(flag::kN | flag::kV)) | (v & (flag::kN | flag::kV)));
}
// Shifts work in place on `v`, so one function serves both forms: `execute` passes a memory byte
// and writes it back, or copies A in and out. The bit shifted out must reach C before `v` changes.
[[gnu::always_inline]] inline void asl(Registers& r, std::uint8_t& v) {
  detail::set_flag(r, flag::kC, v & 0x80);
  v = static_cast<std::uint8_t>(v << 1);
  detail::set_zn(r, v);
}
[[gnu::always_inline]] inline void lsr(Registers& r, std::uint8_t& v) {
  detail::set_flag(r, flag::kC, v & 0x01);
  v = static_cast<std::uint8_t>(v >> 1);
  detail::set_zn(r, v);
}
[[gnu::always_inline]] inline void rol(Registers& r, std::uint8_t& v) {
  // The old carry has to be saved first, because the next line replaces it with the outgoing bit.
  // With v = $80 and C set, the result is v = $01 with C still set.
  bool c = r.p & flag::kC;
  detail::set_flag(r, flag::kC, v & 0x80);
  v = static_cast<std::uint8_t>((v << 1) | (c ? 1 : 0));
  detail::set_zn(r, v);
}
[[gnu::always_inline]] inline void ror(Registers& r, std::uint8_t& v) {
  bool c = r.p & flag::kC;
  detail::set_flag(r, flag::kC, v & 0x01);
  v = static_cast<std::uint8_t>((v >> 1) | (c ? 0x80 : 0));
  detail::set_zn(r, v);
}
inline void inc(Registers& r, std::uint8_t& v) {
  ++v;
  detail::set_zn(r, v);
}
inline void dec(Registers& r, std::uint8_t& v) {
  --v;
  detail::set_zn(r, v);
}
// `v` keeps the shifted byte, which `execute` writes back to memory. C stays as the shift left it,
// while Z and N are set again from A.
inline void slo(Registers& r, std::uint8_t& v) {
  asl(r, v);
  r.a |= v;
  detail::set_zn(r, r.a);
}
inline void rla(Registers& r, std::uint8_t& v) {
  rol(r, v);
  r.a &= v;
  detail::set_zn(r, r.a);
}
inline void sre(Registers& r, std::uint8_t& v) {
  lsr(r, v);
  r.a ^= v;
  detail::set_zn(r, r.a);
}
// The bit rotated out becomes the carry into the add. A = $10, v = $03, C clear: `v` becomes $01
// with C set, and A becomes $10 + $01 + 1 = $12.
inline void rra(Registers& r, std::uint8_t& v) {
  ror(r, v);
  detail::add(r, v);
}
inline void dcp(Registers& r, std::uint8_t& v) {
  --v;
  detail::compare(r, r.a, v);
}
inline void isc(Registers& r, std::uint8_t& v) {
  ++v;
  // The complement is passed as a temporary so that `v` still holds the incremented byte for the
  // write-back.
  detail::add(r, static_cast<std::uint8_t>(~v));
}
inline void anc(Registers& r, std::uint8_t& v) {
  r.a &= v;
  detail::set_zn(r, r.a);
  // C ends up as a copy of N, as if the result had been shifted left.
  detail::set_flag(r, flag::kC, r.a & 0x80);
}
inline void alr(Registers& r, std::uint8_t& v) {
  r.a &= v;
  // The shift acts on A directly; `v` is left as read, and an immediate operand is not written
  // back.
  lsr(r, r.a);
}
// The rotate takes in the old C, but the new C and V come from the result: C is bit 6, V is bit 6
// XOR bit 5. A = $FF, v = $80, C clear: the AND gives $80, the rotate $40, so C and V are both
// set.
inline void arr(Registers& r, std::uint8_t& v) {
  r.a &= v;
  r.a = static_cast<std::uint8_t>((r.a >> 1) | ((r.p & flag::kC) ? 0x80 : 0));
  detail::set_zn(r, r.a);
  detail::set_flag(r, flag::kC, r.a & 0x40);
  detail::set_flag(r, flag::kV, ((r.a >> 6) ^ (r.a >> 5)) & 1);
}
// Subtracts without a borrow in and sets C as a compare does; A and V are kept. A = $0F, X = $3C,
// v = $04: the AND is $0C, so X = $08 with C set.
inline void axs(Registers& r, std::uint8_t& v) {
  std::uint8_t ax = r.a & r.x;
  detail::set_flag(r, flag::kC, ax >= v);
  r.x = static_cast<std::uint8_t>(ax - v);
  detail::set_zn(r, r.x);
}
// XAA and LXA mix in an analogue "magic" constant; $EE and $FF are the values
// commonly measured on 2A03s.
inline void xaa(Registers& r, std::uint8_t& v) {
  // OR with $EE forces all but bits 0 and 4, so the old A can influence just those two bits of the
  // result.
  r.a = (r.a | 0xEE) & r.x & v;
  detail::set_zn(r, r.a);
}
inline void lxa(Registers& r, std::uint8_t& v) {
  // OR with $FF drops the old A altogether, so A and X both become the operand.
  r.a = r.x = (r.a | 0xFF) & v;
  detail::set_zn(r, r.a);
}
inline void las(Registers& r, std::uint8_t& v) {
  // S changes too, so the stack pointer moves with this load.
  r.a = r.x = r.s = r.s & v;
  detail::set_zn(r, r.a);
}
inline void tax(Registers& r, std::uint8_t&) {
  r.x = r.a;
  detail::set_zn(r, r.x);
}
inline void tay(Registers& r, std::uint8_t&) {
  r.y = r.a;
  detail::set_zn(r, r.y);
}
inline void txa(Registers& r, std::uint8_t&) {
  r.a = r.x;
  detail::set_zn(r, r.a);
}
inline void tya(Registers& r, std::uint8_t&) {
  r.a = r.y;
  detail::set_zn(r, r.a);
}
inline void tsx(Registers& r, std::uint8_t&) {
  r.x = r.s;
  detail::set_zn(r, r.x);
}
// Unlike the other register transfers, this one leaves Z and N alone.
inline void txs(Registers& r, std::uint8_t&) {
  r.s = r.x;
}
inline void inx(Registers& r, std::uint8_t&) {
  ++r.x;
  detail::set_zn(r, r.x);
}
inline void iny(Registers& r, std::uint8_t&) {
  ++r.y;
  detail::set_zn(r, r.y);
}
inline void dex(Registers& r, std::uint8_t&) {
  --r.x;
  detail::set_zn(r, r.x);
}
inline void dey(Registers& r, std::uint8_t&) {
  --r.y;
  detail::set_zn(r, r.y);
}
inline void clc(Registers& r, std::uint8_t&) {
  detail::set_flag(r, flag::kC, false);
}
inline void sec(Registers& r, std::uint8_t&) {
  detail::set_flag(r, flag::kC, true);
}
// Clears the flag and nothing more; `execute` tells the bus through `irq_unmasked()` after running
// opcode $58.
inline void cli(Registers& r, std::uint8_t&) {
  detail::set_flag(r, flag::kI, false);
}
inline void sei(Registers& r, std::uint8_t&) {
  detail::set_flag(r, flag::kI, true);
}
inline void clv(Registers& r, std::uint8_t&) {
  detail::set_flag(r, flag::kV, false);
}
inline void cld(Registers& r, std::uint8_t&) {
  detail::set_flag(r, flag::kD, false);
}
inline void sed(Registers& r, std::uint8_t&) {
  detail::set_flag(r, flag::kD, true);
}
// Also fills the `run` slot of Special and JAM rows, whose handlers in the CPU do not call it.
inline void nop(Registers&, std::uint8_t&) {}
// Branch tests answer through `v`: nonzero means taken. `execute` has already fetched the offset
// by then, so an untaken branch still pays for reading it.
inline void bpl(Registers& r, std::uint8_t& v) {
  v = !(r.p & flag::kN);
}
inline void bmi(Registers& r, std::uint8_t& v) {
  v = (r.p & flag::kN) != 0;
}
inline void bvc(Registers& r, std::uint8_t& v) {
  v = !(r.p & flag::kV);
}
inline void bvs(Registers& r, std::uint8_t& v) {
  v = (r.p & flag::kV) != 0;
}
inline void bcc(Registers& r, std::uint8_t& v) {
  v = !(r.p & flag::kC);
}
inline void bcs(Registers& r, std::uint8_t& v) {
  v = (r.p & flag::kC) != 0;
}
inline void bne(Registers& r, std::uint8_t& v) {
  v = !(r.p & flag::kZ);
}
inline void beq(Registers& r, std::uint8_t& v) {
  v = (r.p & flag::kZ) != 0;
}

}  // namespace ops

namespace detail {

using enum Mode;
using enum Pattern;

// The eight addressing modes of the ALU column groups, by bits 2-4 of the opcode.
struct Group {
  // What a row of opcodes shares while its addressing mode varies; the mode comes from the
  // matching `g*_modes` array.
  std::string_view name;
  Pattern pattern;
  OpFn run;
};

consteval std::array<Op, 256> make_ops() {
  std::array<Op, 256> t{};
  // Gives every row a valid pattern and function before the real ones are laid over it. An opcode
  // forgotten below would stay a JAM and break the count of twelve asserted in cpu_ops.cpp.
  t.fill({"JAM", Implied, Jam, &ops::nop});

  // Group 1 (cc = 01): ORA AND EOR ADC STA LDA CMP SBC, and the unofficial
  // cc = 11 group sharing its modes: SLO RLA SRE RRA SAX LAX DCP ISC.
  constexpr Mode g1_modes[8] = {IndirectX, ZeroPage,  Immediate, Absolute,
                                IndirectY, ZeroPageX, AbsoluteY, AbsoluteX};
  // Indexed by opcode bits 5-7, so the order of the entries is part of the encoding.
  const Group g1[8] = {{"ORA", Read, &ops::ora}, {"AND", Read, &ops::and_}, {"EOR", Read, &ops::eor},
                       {"ADC", Read, &ops::adc}, {"STA", Write, &ops::sta}, {"LDA", Read, &ops::lda},
                       {"CMP", Read, &ops::cmp}, {"SBC", Read, &ops::sbc}};
  const Group g3[8] = {{"SLO", Modify, &ops::slo}, {"RLA", Modify, &ops::rla}, {"SRE", Modify, &ops::sre},
                       {"RRA", Modify, &ops::rra}, {"SAX", Write, &ops::sax},  {"LAX", Read, &ops::lax},
                       {"DCP", Modify, &ops::dcp}, {"ISC", Modify, &ops::isc}};
  for (int aaa = 0; aaa < 8; ++aaa) {
    for (int bbb = 0; bbb < 8; ++bbb) {
      // For example aaa = 5, bbb = 2 gives $A0 | $08 | 1 = $A9, LDA immediate.
      int code = (aaa << 5) | (bbb << 2) | 1;
      Mode m = g1_modes[bbb];
      // A store to an immediate makes no sense, so $89 is skipped here and becomes a NOP below.
      if (!(aaa == 4 && m == Immediate)) t[code] = {g1[aaa].name, m, g1[aaa].pattern, g1[aaa].run};
      // The unofficial group has no regular immediate column; $0B to $EB are set one by one after
      // the loop.
      if (m != Immediate) {
        Mode m3 = m;
        if (aaa == 4 || aaa == 5) {  // SAX/LAX index with Y where the others use X
          if (m == ZeroPageX) m3 = ZeroPageY;
          if (m == AbsoluteX) m3 = AbsoluteY;
        }
        // Setting bit 1 moves from the cc = 01 opcode to its cc = 11 partner: $B5 is LDA zp,X and
        // $B7 is LAX zp,Y.
        t[code | 2] = {g3[aaa].name, m3, g3[aaa].pattern, g3[aaa].run};
      }
    }
  }
  t[0x89] = {"NOP", Immediate, Read, &ops::nop};
  // This row and the next three replace SAX and LAX rows the loop has just written, so they must
  // stay after it. Special rows are picked by opcode in `Cpu::special`, not by mode; one without
  // its own case there goes to `unstable_store`.
  t[0x9F] = {"SHA", AbsoluteY, Special, &ops::nop};
  t[0x93] = {"SHA", IndirectY, Special, &ops::nop};
  t[0x9B] = {"TAS", AbsoluteY, Special, &ops::nop};
  t[0xBB] = {"LAS", AbsoluteY, Read, &ops::las};
  t[0x0B] = {"ANC", Immediate, Read, &ops::anc};
  t[0x2B] = {"ANC", Immediate, Read, &ops::anc};
  t[0x4B] = {"ALR", Immediate, Read, &ops::alr};
  t[0x6B] = {"ARR", Immediate, Read, &ops::arr};
  t[0x8B] = {"XAA", Immediate, Read, &ops::xaa};
  t[0xAB] = {"LXA", Immediate, Read, &ops::lxa};
  t[0xCB] = {"AXS", Immediate, Read, &ops::axs};
  t[0xEB] = {"SBC", Immediate, Read, &ops::sbc};

  // Shifts and increments (cc = 10).
  const Group g2[8] = {{"ASL", Modify, &ops::asl}, {"ROL", Modify, &ops::rol}, {"LSR", Modify, &ops::lsr},
                       {"ROR", Modify, &ops::ror}, {"", Write, nullptr},       {"", Read, nullptr},
                       {"DEC", Modify, &ops::dec}, {"INC", Modify, &ops::inc}};
  constexpr Mode g2_modes[8] = {Immediate, ZeroPage,  Accumulator, Absolute,
                                Implied,   ZeroPageX, Implied,     AbsoluteX};
  // Rows 4 and 5 are left out: they have no function, and hold the STX and LDX opcodes, which
  // index with Y because X is the data. Those are listed by hand below.
  for (int aaa : {0, 1, 2, 3, 6, 7}) {
    for (int bbb : {1, 3, 5, 7})
      t[(aaa << 5) | (bbb << 2) | 2] = {g2[aaa].name, g2_modes[bbb], g2[aaa].pattern, g2[aaa].run};
    // The accumulator forms $0A, $2A, $4A and $6A use pattern None, so they make no operand write.
    // The same column for DEC and INC holds DEX and NOP.
    if (aaa < 4) t[(aaa << 5) | 0x0A] = {g2[aaa].name, Accumulator, None, g2[aaa].run};
  }
  t[0x86] = {"STX", ZeroPage, Write, &ops::stx};
  t[0x96] = {"STX", ZeroPageY, Write, &ops::stx};
  t[0x8E] = {"STX", Absolute, Write, &ops::stx};
  t[0x9E] = {"SHX", AbsoluteY, Special, &ops::nop};
  t[0xA2] = {"LDX", Immediate, Read, &ops::ldx};
  t[0xA6] = {"LDX", ZeroPage, Read, &ops::ldx};
  t[0xB6] = {"LDX", ZeroPageY, Read, &ops::ldx};
  t[0xAE] = {"LDX", Absolute, Read, &ops::ldx};
  t[0xBE] = {"LDX", AbsoluteY, Read, &ops::ldx};

  // cc = 00.
  t[0x84] = {"STY", ZeroPage, Write, &ops::sty};
  t[0x94] = {"STY", ZeroPageX, Write, &ops::sty};
  t[0x8C] = {"STY", Absolute, Write, &ops::sty};
  // Sits where STY abs,X would be; Special because the stored value depends on the address's high
  // byte.
  t[0x9C] = {"SHY", AbsoluteX, Special, &ops::nop};
  t[0xA0] = {"LDY", Immediate, Read, &ops::ldy};
  t[0xA4] = {"LDY", ZeroPage, Read, &ops::ldy};
  t[0xB4] = {"LDY", ZeroPageX, Read, &ops::ldy};
  t[0xAC] = {"LDY", Absolute, Read, &ops::ldy};
  t[0xBC] = {"LDY", AbsoluteX, Read, &ops::ldy};
  t[0xC0] = {"CPY", Immediate, Read, &ops::cpy};
  t[0xC4] = {"CPY", ZeroPage, Read, &ops::cpy};
  t[0xCC] = {"CPY", Absolute, Read, &ops::cpy};
  t[0xE0] = {"CPX", Immediate, Read, &ops::cpx};
  t[0xE4] = {"CPX", ZeroPage, Read, &ops::cpx};
  t[0xEC] = {"CPX", Absolute, Read, &ops::cpx};
  t[0x24] = {"BIT", ZeroPage, Read, &ops::bit};
  t[0x2C] = {"BIT", Absolute, Read, &ops::bit};

  // Branches.
  const Group br[8] = {{"BPL", Branch, &ops::bpl}, {"BMI", Branch, &ops::bmi}, {"BVC", Branch, &ops::bvc},
                       {"BVS", Branch, &ops::bvs}, {"BCC", Branch, &ops::bcc}, {"BCS", Branch, &ops::bcs},
                       {"BNE", Branch, &ops::bne}, {"BEQ", Branch, &ops::beq}};
  // Bits 6-7 choose the flag and bit 5 the value that takes the branch: i = 6 gives $D0, BNE, and
  // i = 7 gives $F0, BEQ.
  for (int i = 0; i < 8; ++i) t[(i << 5) | 0x10] = {br[i].name, Relative, Branch, br[i].run};

  // Single-byte instructions.
  t[0xAA] = {"TAX", Implied, None, &ops::tax};
  t[0xA8] = {"TAY", Implied, None, &ops::tay};
  t[0x8A] = {"TXA", Implied, None, &ops::txa};
  t[0x98] = {"TYA", Implied, None, &ops::tya};
  t[0xBA] = {"TSX", Implied, None, &ops::tsx};
  t[0x9A] = {"TXS", Implied, None, &ops::txs};
  t[0xE8] = {"INX", Implied, None, &ops::inx};
  t[0xC8] = {"INY", Implied, None, &ops::iny};
  t[0xCA] = {"DEX", Implied, None, &ops::dex};
  t[0x88] = {"DEY", Implied, None, &ops::dey};
  t[0x18] = {"CLC", Implied, None, &ops::clc};
  t[0x38] = {"SEC", Implied, None, &ops::sec};
  t[0x58] = {"CLI", Implied, None, &ops::cli};
  t[0x78] = {"SEI", Implied, None, &ops::sei};
  t[0xB8] = {"CLV", Implied, None, &ops::clv};
  t[0xD8] = {"CLD", Implied, None, &ops::cld};
  t[0xF8] = {"SED", Implied, None, &ops::sed};
  t[0xEA] = {"NOP", Implied, None, &ops::nop};
  for (int c : {0x1A, 0x3A, 0x5A, 0x7A, 0xDA, 0xFA}) t[c] = {"NOP", Implied, None, &ops::nop};

  // Unofficial NOPs that still read their operand.
  for (int c : {0x80, 0x82, 0xC2, 0xE2}) t[c] = {"NOP", Immediate, Read, &ops::nop};
  for (int c : {0x04, 0x44, 0x64}) t[c] = {"NOP", ZeroPage, Read, &ops::nop};
  for (int c : {0x14, 0x34, 0x54, 0x74, 0xD4, 0xF4}) t[c] = {"NOP", ZeroPageX, Read, &ops::nop};
  t[0x0C] = {"NOP", Absolute, Read, &ops::nop};
  // As Read rows these pay for a page cross like a load: base $20F0 with X = $20 first reads
  // $2010, then $2110. $9C is absent because it is SHY, and $BC because it is LDY.
  for (int c : {0x1C, 0x3C, 0x5C, 0x7C, 0xDC, 0xFC}) t[c] = {"NOP", AbsoluteX, Read, &ops::nop};

  // Stack, jumps and interrupts.
  t[0x00] = {"BRK", Implied, Special, &ops::nop};
  t[0x20] = {"JSR", Absolute, Special, &ops::nop};
  t[0x40] = {"RTI", Implied, Special, &ops::nop};
  t[0x60] = {"RTS", Implied, Special, &ops::nop};
  t[0x4C] = {"JMP", Absolute, Special, &ops::nop};
  t[0x6C] = {"JMP", Indirect, Special, &ops::nop};
  t[0x48] = {"PHA", Implied, Special, &ops::nop};
  t[0x08] = {"PHP", Implied, Special, &ops::nop};
  t[0x68] = {"PLA", Implied, Special, &ops::nop};
  t[0x28] = {"PLP", Implied, Special, &ops::nop};

  // The twelve JAM opcodes stay as filled.
  for (int c : {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2}) {
    t[c] = {"JAM", Implied, Jam, &ops::nop};
  }
  return t;
}

}  // namespace detail

/// The 256 opcodes, official and unofficial.
inline constexpr std::array<Op, 256> kOps = detail::make_ops();

}  // namespace nes
