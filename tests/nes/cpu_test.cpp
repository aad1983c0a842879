// The 6502 on a flat bus: ALU results and flags, cycle counts from real bus accesses,
// the dummy accesses themselves, and the interrupt polling rules.
#include "nes/cpu.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "flat_bus.hpp"
#include "nes/cpu_ops.hpp"

namespace {

using nes::Registers;
using nes::test::Access;
using nes::test::FlatBus;
namespace flag = nes::flag;

struct AluCase {
  nes::OpFn op;
  std::uint8_t a, m, p_in;
  std::uint8_t a_out, p_out;
  const char* why;
};

TEST(CpuAlu, OperationsSetResultAndFlags) {
  constexpr std::uint8_t U = flag::kU;
  const AluCase kCases[] = {
      {&nes::ops::adc, 0x50, 0x50, U, 0xA0, U | flag::kV | flag::kN, "two positives overflow to negative"},
      {&nes::ops::adc, 0xFF, 0x01, U, 0x00, U | flag::kC | flag::kZ, "carry out wraps to zero"},
      {&nes::ops::adc, 0x00, 0x00, U | flag::kC, 0x01, U, "carry in is added"},
      {&nes::ops::adc, 0x09, 0x01, U | flag::kD, 0x0A, U | flag::kD, "the 2A03 has no decimal mode"},
      {&nes::ops::sbc, 0x50, 0xF0, U | flag::kC, 0x60, U, "borrow out clears carry"},
      {&nes::ops::sbc, 0x50, 0xB0, U | flag::kC, 0xA0, U | flag::kV | flag::kN,
       "positive minus negative overflows"},
      {&nes::ops::sbc, 0x05, 0x05, U, 0xFF, U | flag::kN, "clear carry borrows one more"},
      {&nes::ops::cmp, 0x40, 0x40, U, 0x40, U | flag::kZ | flag::kC, "equal sets Z and C"},
      {&nes::ops::cmp, 0x40, 0x41, U, 0x40, U | flag::kN, "less clears C"},
      {&nes::ops::bit, 0x01, 0xC0, U, 0x01, U | flag::kZ | flag::kV | flag::kN, "BIT copies bits 7 and 6"},
      {&nes::ops::anc, 0xFF, 0x80, U, 0x80, U | flag::kN | flag::kC, "ANC copies N into C"},
      {&nes::ops::alr, 0xFF, 0x03, U, 0x01, U | flag::kC, "ALR ands then shifts right"},
      {&nes::ops::arr, 0xFF, 0xFF, U | flag::kC, 0xFF, U | flag::kN | flag::kC,
       "ARR: C from bit 6, V from 6 xor 5"},
      {&nes::ops::arr, 0xFF, 0x40, U, 0x20, U | flag::kV, "ARR sets V when bits 6 and 5 differ"},
      {&nes::ops::lax, 0x00, 0x00, U, 0x00, U | flag::kZ, "LAX loads zero"},
  };
  for (const AluCase& c : kCases) {
    SCOPED_TRACE(c.why);
    Registers r{.a = c.a, .p = c.p_in};
    std::uint8_t value = c.m;
    c.op(r, value);
    EXPECT_EQ(r.a, c.a_out);
    EXPECT_EQ(r.p, c.p_out);
  }
}

TEST(CpuAlu, ReadModifyWriteAndUnofficialCombinations) {
  Registers r{.a = 0x0F, .x = 0xF0, .p = flag::kU};
  std::uint8_t v = 0x81;
  nes::ops::slo(r, v);  // ASL then ORA
  EXPECT_EQ(v, 0x02);
  EXPECT_EQ(r.a, 0x0F);
  EXPECT_TRUE(r.p & flag::kC);
  v = 0x10;
  nes::ops::dcp(r, v);  // DEC then CMP
  EXPECT_EQ(v, 0x0F);
  EXPECT_TRUE(r.p & flag::kZ);
  r = Registers{.a = 0xFF, .x = 0x0F, .p = flag::kU};
  v = 0x05;
  nes::ops::axs(r, v);  // X = (A & X) - m, carry as CMP
  EXPECT_EQ(r.x, 0x0A);
  EXPECT_TRUE(r.p & flag::kC);
  v = 0xFF;
  nes::ops::isc(r, v);  // INC then SBC
  EXPECT_EQ(v, 0x00);
}

// One instruction at $0200 on a flat bus.
struct CycleCase {
  std::vector<std::uint8_t> code;
  std::uint8_t x, y, p;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> memory;
  std::uint64_t cycles;
  const char* why;
};

TEST(CpuTiming, CyclesComeFromBusAccesses) {
  constexpr std::uint8_t U = flag::kU | flag::kI;
  const std::vector<std::pair<std::uint16_t, std::uint8_t>> ptr = {{0x10, 0xF0}, {0x11, 0x12}};
  const CycleCase kCases[] = {
      {{0xA9, 0x10}, 0, 0, U, {}, 2, "LDA #"},
      {{0xA5, 0x10}, 0, 0, U, {}, 3, "LDA zp"},
      {{0xB5, 0x10}, 1, 0, U, {}, 4, "LDA zp,X"},
      {{0xBD, 0x34, 0x12}, 0x01, 0, U, {}, 4, "LDA abs,X in the page"},
      {{0xBD, 0x34, 0x12}, 0xCC, 0, U, {}, 5, "LDA abs,X across a page"},
      {{0x9D, 0x34, 0x12}, 0x01, 0, U, {}, 5, "STA abs,X always fixes up"},
      {{0xB1, 0x10}, 0, 0x01, U, ptr, 5, "LDA (zp),Y in the page"},
      {{0xB1, 0x10}, 0, 0x20, U, ptr, 6, "LDA (zp),Y across a page"},
      {{0x91, 0x10}, 0, 0x01, U, ptr, 6, "STA (zp),Y"},
      {{0xA1, 0x10}, 0, 0, U, ptr, 6, "LDA (zp,X)"},
      {{0xFE, 0x34, 0x12}, 0, 0, U, {}, 7, "INC abs,X"},
      {{0xE6, 0x10}, 0, 0, U, {}, 5, "INC zp"},
      {{0x0A}, 0, 0, U, {}, 2, "ASL A"},
      {{0x20, 0x00, 0x03}, 0, 0, U, {}, 6, "JSR"},
      {{0x60}, 0, 0, U, {}, 6, "RTS"},
      {{0x40}, 0, 0, U, {}, 6, "RTI"},
      {{0x00, 0x00}, 0, 0, U, {}, 7, "BRK"},
      {{0x48}, 0, 0, U, {}, 3, "PHA"},
      {{0x68}, 0, 0, U, {}, 4, "PLA"},
      {{0x4C, 0x00, 0x03}, 0, 0, U, {}, 3, "JMP abs"},
      {{0x6C, 0x00, 0x03}, 0, 0, U, {}, 5, "JMP (ind)"},
      {{0xD0, 0x10}, 0, 0, U | flag::kZ, {}, 2, "branch not taken"},
      {{0xD0, 0x10}, 0, 0, U, {}, 3, "branch taken in the page"},
      {{0xD0, 0x7F}, 0, 0, U, {}, 4, "branch taken across a page"},
      {{0x1C, 0x34, 0x12}, 0xCC, 0, U, {}, 5, "unofficial NOP abs,X pays the page cross"},
      {{0xDB, 0x34, 0x12}, 0x00, 0x01, U, {}, 7, "DCP abs,Y"},
      {{0x13, 0x10}, 0, 0x01, U, ptr, 8, "SLO (zp),Y"},
      {{0xB7, 0x10}, 0, 0x01, U, {}, 4, "LAX zp,Y"},
      {{0x9F, 0x34, 0x12}, 0, 0x01, U, {}, 5, "SHA abs,Y"},
  };
  for (const CycleCase& c : kCases) {
    SCOPED_TRACE(c.why);
    FlatBus bus;
    for (std::size_t i = 0; i < c.code.size(); ++i) bus.memory[0x0280 + i] = c.code[i];
    for (auto [addr, value] : c.memory) bus.memory[addr] = value;
    nes::Cpu cpu;
    cpu.power();
    cpu.start_at(0x0280);
    cpu.registers().x = c.x;
    cpu.registers().y = c.y;
    cpu.registers().p = c.p;
    cpu.step(bus);
    EXPECT_EQ(bus.cycles, c.cycles);
  }
}

struct TraceCase {
  std::vector<std::uint8_t> code;
  std::uint8_t x;
  std::vector<Access> accesses;
  const char* why;
};

TEST(CpuTiming, DummyAccessesHappenAtTheHardwareAddresses) {
  const TraceCase kCases[] = {
      {{0xE6, 0x10},
       0,
       {{0x0280, 0xE6, false},
        {0x0281, 0x10, false},
        {0x0010, 0x05, false},
        {0x0010, 0x05, true},
        {0x0010, 0x06, true}},
       "read-modify-write writes the old value first"},
      {{0x9D, 0x34, 0x12},
       0xCC,
       {{0x0280, 0x9D, false},
        {0x0281, 0x34, false},
        {0x0282, 0x12, false},
        {0x1200, 0x00, false},
        {0x1300, 0x00, true}},
       "a store across a page reads the unfixed address first"},
      {{0xB5, 0xF0},
       0x20,
       {{0x0280, 0xB5, false}, {0x0281, 0xF0, false}, {0x00F0, 0x00, false}, {0x0010, 0x05, false}},
       "zp,X reads the base and wraps in page zero"},
      {{0xE8},
       0,
       {{0x0280, 0xE8, false}, {0x0281, 0x00, false}},
       "single-byte instructions read the next byte"},
  };
  for (const TraceCase& c : kCases) {
    SCOPED_TRACE(c.why);
    FlatBus bus;
    bus.memory[0x0010] = 0x05;
    for (std::size_t i = 0; i < c.code.size(); ++i) bus.memory[0x0280 + i] = c.code[i];
    bus.record = true;
    nes::Cpu cpu;
    cpu.power();
    cpu.start_at(0x0280);
    cpu.registers().x = c.x;
    cpu.step(bus);
    EXPECT_EQ(bus.log, c.accesses);
  }
}

TEST(CpuTiming, JmpIndirectWrapsInsideThePage) {
  FlatBus bus;
  bus.memory[0x0280] = 0x6C;
  bus.memory[0x0281] = 0xFF;
  bus.memory[0x0282] = 0x03;
  bus.memory[0x03FF] = 0x34;
  bus.memory[0x0300] = 0x12;  // high byte from $0300, not $0400
  bus.memory[0x0400] = 0x56;
  nes::Cpu cpu;
  cpu.power();
  cpu.start_at(0x0280);
  cpu.step(bus);
  EXPECT_EQ(cpu.registers().pc, 0x1234);
}

TEST(CpuTiming, JamHaltsAndKeepsTheBusRunning) {
  FlatBus bus;
  bus.memory[0x0280] = 0x02;
  nes::Cpu cpu;
  cpu.power();
  cpu.start_at(0x0280);
  cpu.step(bus);
  EXPECT_TRUE(cpu.jammed());
  std::uint64_t cycles = bus.cycles;
  cpu.step(bus);
  cpu.step(bus);
  EXPECT_EQ(cpu.registers().pc, 0x0280);
  EXPECT_EQ(bus.cycles, cycles + 2);
  cpu.reset();
  EXPECT_FALSE(cpu.jammed());
}

// Interrupt polling: where the line rises (cycles after the instruction starts) and
// after which instruction the CPU enters the handler.
struct IrqCase {
  std::vector<std::uint8_t> code;
  std::uint8_t p;
  std::uint64_t irq_from;  // cycles after the first instruction starts; ~0: never
  std::uint64_t nmi_from;
  int handler_after;  // instructions run until PC is at vector_target; -1: not within 3
  std::uint16_t vector_target;
  const char* why;
  std::uint8_t stacked_p = flag::kU;  // what PLP and RTI pull; RTI returns to $0290
};

TEST(CpuInterrupts, PollingRules) {
  constexpr std::uint64_t kNever = ~0ull >> 1;
  constexpr std::uint8_t U = flag::kU;
  const IrqCase kCases[] = {
      {{0xEA, 0xEA, 0xEA}, U, 0, kNever, 1, 0x9000, "a held IRQ enters after the current instruction"},
      {{0xEA, 0xEA, 0xEA}, U | flag::kI, 0, kNever, -1, 0x9000, "I set masks IRQ"},
      {{0x58, 0xEA, 0xEA}, U | flag::kI, 0, kNever, 2, 0x9000, "CLI takes effect one instruction late"},
      {{0x78, 0xEA, 0xEA}, U, 0, kNever, 1, 0x9000, "SEI still lets a pending IRQ in once"},
      {{0x28, 0xEA, 0xEA}, U | flag::kI, 0, kNever, 2, 0x9000, "PLP clearing I is as late as CLI"},
      {{0x28, 0xEA, 0xEA}, U, 0, kNever, 1, 0x9000, "PLP setting I lets a pending IRQ in once", U | flag::kI},
      {{0x40, 0xEA, 0xEA}, U | flag::kI, 0, kNever, 1, 0x9000, "RTI clearing I lets the IRQ in at once"},
      {{0x40, 0xEA, 0xEA}, U, 0, kNever, -1, 0x9000, "RTI setting I masks at once", U | flag::kI},
      {{0xA5, 0x10, 0xEA}, U, 2, kNever, 1, 0x9000, "IRQ by the penultimate cycle is taken"},
      {{0xA5, 0x10, 0xEA}, U, 3, kNever, 2, 0x9000, "IRQ in the last cycle waits one instruction"},
      {{0xD0, 0x00, 0xEA}, U, 2, kNever, 2, 0x9000, "a taken branch in its page delays the IRQ"},
      {{0xD0, 0x00, 0xEA}, U, 1, kNever, 1, 0x9000, "but not one seen at the opcode fetch"},
      {{0xEA, 0xEA, 0xEA}, U | flag::kI, kNever, 1, 1, 0xA000, "NMI ignores I"},
      {{0x00, 0x00, 0xEA}, U, kNever, 4, 1, 0xA000, "NMI during BRK's pushes takes its vector"},
      {{0x00, 0x00, 0xEA}, U, kNever, 6, 2, 0xA000, "NMI after BRK picked its vector runs next"},
  };
  for (const IrqCase& c : kCases) {
    SCOPED_TRACE(c.why);
    FlatBus bus;
    for (std::size_t i = 0; i < c.code.size(); ++i) bus.memory[0x0280 + i] = c.code[i];
    bus.memory[0xFFFE] = 0x00;
    bus.memory[0xFFFF] = 0x90;
    bus.memory[0xFFFA] = 0x00;
    bus.memory[0xFFFB] = 0xA0;
    bus.memory[0x9000] = 0xEA;
    bus.memory[0xA000] = 0xEA;
    bus.memory[0x0101] = c.stacked_p;
    bus.memory[0x0102] = 0x90;
    bus.memory[0x0103] = 0x02;
    for (std::uint16_t a = 0x0290; a < 0x0298; ++a) bus.memory[a] = 0xEA;
    nes::Cpu cpu;
    cpu.power();
    cpu.start_at(0x0280);
    cpu.registers().p = c.p;
    bus.irq_from = c.irq_from;
    bus.nmi_from = c.nmi_from;
    int entered = -1;
    for (int i = 1; i <= 3 && entered < 0; ++i) {
      cpu.step(bus);
      if (cpu.registers().pc == c.vector_target) entered = i;
    }
    EXPECT_EQ(entered, c.handler_after);
  }
}

// The unstable stores: value and address with and without a DMA stalling the fix-up read
// just before the write.
struct UnstableCase {
  std::vector<std::uint8_t> code;
  std::uint8_t a, x, y;
  std::uint64_t halt_access;  // the access a DMA stalls; ~0: none
  std::uint16_t addr;
  std::uint8_t value;
  const char* why;
};

TEST(CpuUnofficial, UnstableStoresDropTheHighByteWhenADmaHaltsTheFixUpRead) {
  constexpr std::uint64_t kNone = ~0ull;
  const UnstableCase kCases[] = {
      {{0x9C, 0x00, 0x12}, 0, 0x10, 0xFF, kNone, 0x1210, 0x13, "SHY: Y & (H+1)"},
      {{0x9C, 0xF0, 0x12}, 0, 0x20, 0x05, kNone, 0x0110, 0x01, "SHY crossing: the value is the high byte"},
      {{0x9C, 0x00, 0x12}, 0, 0x10, 0xFF, 3, 0x1210, 0xFF, "SHY halted before the write: Y alone"},
      {{0x9C, 0xF0, 0x12}, 0, 0x20, 0x05, 3, 0x0510, 0x05, "SHY halted and crossing: high byte is Y"},
      {{0x9C, 0xF0, 0x12}, 0, 0x20, 0x05, 2, 0x0110, 0x01, "a halt on an earlier read changes nothing"},
      {{0x9E, 0xF0, 0x12}, 0, 0x05, 0x20, kNone, 0x0110, 0x01, "SHX: X & (H+1)"},
      {{0x9E, 0xF0, 0x12}, 0, 0x05, 0x20, 3, 0x0510, 0x05, "SHX halted"},
      {{0x9F, 0xF0, 0x12}, 0x0F, 0xF5, 0x20, kNone, 0x0110, 0x01, "SHA abs,Y: A & X & (H+1)"},
      {{0x9F, 0xF0, 0x12}, 0x0F, 0xF5, 0x20, 3, 0x0510, 0x05, "SHA abs,Y halted"},
      {{0x93, 0x40}, 0x0F, 0xF5, 0x20, kNone, 0x0110, 0x01, "SHA (zp),Y"},
      {{0x93, 0x40}, 0x0F, 0xF5, 0x20, 4, 0x0510, 0x05, "SHA (zp),Y halted on its fix-up read"},
      {{0x9B, 0x00, 0x12}, 0xFF, 0x3F, 0x10, kNone, 0x1210, 0x13, "TAS: S = A & X, stores S & (H+1)"},
      {{0x9B, 0x00, 0x12}, 0xFF, 0x3F, 0x10, 3, 0x1210, 0x3F, "TAS halted"},
  };
  for (const UnstableCase& c : kCases) {
    SCOPED_TRACE(c.why);
    FlatBus bus;
    for (std::size_t i = 0; i < c.code.size(); ++i) bus.memory[0x0280 + i] = c.code[i];
    bus.memory[0x40] = 0xF0;  // the (zp),Y pointer: $12F0
    bus.memory[0x41] = 0x12;
    bus.halt_access = c.halt_access;
    bus.record = true;
    nes::Cpu cpu;
    cpu.power();
    cpu.start_at(0x0280);
    cpu.registers().a = c.a;
    cpu.registers().x = c.x;
    cpu.registers().y = c.y;
    cpu.step(bus);
    ASSERT_FALSE(bus.log.empty());
    const Access& last = bus.log.back();
    EXPECT_TRUE(last.write);
    EXPECT_EQ(last.addr, c.addr);
    EXPECT_EQ(last.value, c.value);
    if (c.code[0] == 0x9B) {
      EXPECT_EQ(cpu.registers().s, c.a & c.x);
    }
  }
}

}  // namespace
