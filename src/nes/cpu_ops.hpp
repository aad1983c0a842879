#pragma once
// The 6502 operations, each a pure function of the registers and one operand; the
// opcode table (cpu_ops.cpp) pairs them with addressing modes and bus patterns.
#include <cstdint>

#include "cpu.hpp"

namespace nes::ops {

void lda(Registers&, std::uint8_t&);
void ldx(Registers&, std::uint8_t&);
void ldy(Registers&, std::uint8_t&);
void lax(Registers&, std::uint8_t&);
void sta(Registers&, std::uint8_t&);
void stx(Registers&, std::uint8_t&);
void sty(Registers&, std::uint8_t&);
void sax(Registers&, std::uint8_t&);
void adc(Registers&, std::uint8_t&);
void sbc(Registers&, std::uint8_t&);
void and_(Registers&, std::uint8_t&);
void ora(Registers&, std::uint8_t&);
void eor(Registers&, std::uint8_t&);
void cmp(Registers&, std::uint8_t&);
void cpx(Registers&, std::uint8_t&);
void cpy(Registers&, std::uint8_t&);
void bit(Registers&, std::uint8_t&);
void asl(Registers&, std::uint8_t&);
void lsr(Registers&, std::uint8_t&);
void rol(Registers&, std::uint8_t&);
void ror(Registers&, std::uint8_t&);
void inc(Registers&, std::uint8_t&);
void dec(Registers&, std::uint8_t&);
void slo(Registers&, std::uint8_t&);
void rla(Registers&, std::uint8_t&);
void sre(Registers&, std::uint8_t&);
void rra(Registers&, std::uint8_t&);
void dcp(Registers&, std::uint8_t&);
void isc(Registers&, std::uint8_t&);
void anc(Registers&, std::uint8_t&);
void alr(Registers&, std::uint8_t&);
void arr(Registers&, std::uint8_t&);
void axs(Registers&, std::uint8_t&);
void xaa(Registers&, std::uint8_t&);
void lxa(Registers&, std::uint8_t&);
void las(Registers&, std::uint8_t&);
void tax(Registers&, std::uint8_t&);
void tay(Registers&, std::uint8_t&);
void txa(Registers&, std::uint8_t&);
void tya(Registers&, std::uint8_t&);
void tsx(Registers&, std::uint8_t&);
void txs(Registers&, std::uint8_t&);
void inx(Registers&, std::uint8_t&);
void iny(Registers&, std::uint8_t&);
void dex(Registers&, std::uint8_t&);
void dey(Registers&, std::uint8_t&);
void clc(Registers&, std::uint8_t&);
void sec(Registers&, std::uint8_t&);
void cli(Registers&, std::uint8_t&);
void sei(Registers&, std::uint8_t&);
void clv(Registers&, std::uint8_t&);
void cld(Registers&, std::uint8_t&);
void sed(Registers&, std::uint8_t&);
void nop(Registers&, std::uint8_t&);
void bpl(Registers&, std::uint8_t&);
void bmi(Registers&, std::uint8_t&);
void bvc(Registers&, std::uint8_t&);
void bvs(Registers&, std::uint8_t&);
void bcc(Registers&, std::uint8_t&);
void bcs(Registers&, std::uint8_t&);
void bne(Registers&, std::uint8_t&);
void beq(Registers&, std::uint8_t&);

}  // namespace nes::ops
