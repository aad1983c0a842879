#pragma once
// nes::Cpu: the 2A03's 6502 core. Time comes only from bus accesses: every read or write
// the instruction really makes is one CPU cycle, so dummy reads, dummy writes and
// page-cross penalties cost what they cost on hardware.
//
// The CPU is generic over its bus: `Bus` needs
//   std::uint8_t read(std::uint16_t addr);        one full cycle (DMA stalls happen inside)
//   void write(std::uint16_t addr, std::uint8_t); one full cycle
//   void end_access(Cpu&);                        after each read and write: calls
//                                                 poll_irq with the IRQ line's level then,
//                                                 or arranges the same polls itself
//   void irq_unmasked();                          the I flag was just cleared
//   std::uint64_t accesses() const;               reads and writes completed so far
//   bool nmi_by(std::uint64_t access) const;      an NMI edge was seen by the end of that access
//   void take_nmi();                              the CPU has started the NMI sequence
//   std::uint64_t dma_halts() const;              reads a DMA has stalled so far
//   void looped(const Cpu&);                      a jump or taken branch went back to pc: the
//                                                 top of a loop, which may be a wait
// The NMI edge detector lives with the bus, which sees the PPU's line change, so the CPU
// need not sample it every cycle.
// The console builds a short-lived bus of references per step; the tests use a flat 64 KiB one.
#include <array>
#include <cstdint>
#include <utility>

#include "constants.hpp"
#include "cpu_ops.hpp"

namespace nes {

class Cpu {
 public:
  friend struct StateAccess;  // nes/state.cpp saves and restores every member
  const Registers& registers() const { return r_; }
  Registers& registers() { return r_; }
  bool jammed() const { return jammed_; }

  /// Power-up state; the reset sequence runs on the first step.
  void power() {
    r_ = Registers{};
    r_.s = 0x00;
    jammed_ = false;
    reset_pending_ = true;
    skip_interrupt_check_ = false;
    irq_seen_ = 0;
  }
  /// The reset line: the next step runs the reset sequence (registers kept, S -= 3, I set).
  void reset() {
    reset_pending_ = true;
    jammed_ = false;
  }
  /// One interrupt poll at the end of an access, with the IRQ line's level then. A bus may
  /// skip the polls while irq_polls_idle() and either the line stays low or irq_masked():
  /// they would change nothing (the I flag clears only with a call of irq_unmasked).
  void poll_irq(bool line) {
    irq_seen_ = static_cast<std::uint8_t>(((irq_seen_ << 1) | (line && !(r_.p & flag::kI))) & 3);
  }
  bool irq_polls_idle() const { return irq_seen_ == 0; }
  bool irq_masked() const { return (r_.p & flag::kI) != 0; }

  /// Starts executing at `pc` now, skipping any pending reset (nestest's automation entry).
  void start_at(std::uint16_t pc) {
    r_.pc = pc;
    reset_pending_ = false;
  }

  /// One instruction, or one interrupt/reset sequence, or one idle cycle when jammed.
  template <typename Bus>
  void step(Bus& bus);
  /// Steps until `done()`, asked before each step: the same as step() in a loop, with the
  /// reset and jam flags looked at only after a JAM opcode.
  template <typename Bus, typename Done>
  void run(Bus& bus, Done done);

 private:
  template <typename Bus>
  [[gnu::always_inline]] std::uint8_t read(Bus& bus, std::uint16_t addr) {
    std::uint8_t v = bus.read(addr);
    bus.end_access(*this);
    return v;
  }
  template <typename Bus>
  [[gnu::always_inline]] void write(Bus& bus, std::uint16_t addr, std::uint8_t v) {
    bus.write(addr, v);
    bus.end_access(*this);
  }
  // Interrupt lines are sampled at the end of every cycle (poll_irq); the decision after an
  // instruction uses what was seen at the end of its second-to-last cycle.
  bool irq_last() const { return irq_seen_ & 1; }
  bool irq_before_last() const { return irq_seen_ & 2; }
  void forget_irq_before_last() { irq_seen_ &= 1; }
  template <typename Bus>
  void push(Bus& bus, std::uint8_t v) {
    write(bus, 0x0100 | r_.s, v);
    --r_.s;
  }
  template <typename Bus>
  std::uint8_t pull(Bus& bus) {
    ++r_.s;
    return read(bus, 0x0100 | r_.s);
  }
  template <typename Bus>
  void interrupt(Bus& bus, bool brk);
  template <typename Bus>
  void reset_sequence(Bus& bus);
  template <typename Bus>
  [[gnu::always_inline]] void special(Bus& bus, std::uint8_t opcode);
  template <typename Bus>
  [[gnu::always_inline]] std::uint16_t resolve(Bus& bus, Mode mode, Pattern pattern);
  template <std::uint8_t Opcode, typename Bus>
  [[gnu::always_inline]] static inline void execute(Cpu& cpu, Bus& bus);
  // Whether the opcode jams the CPU, known in each opcode's branch.
  template <typename Bus, std::size_t... I>
  [[gnu::always_inline]] bool dispatch(Bus& bus, std::uint8_t opcode, std::index_sequence<I...>) {
    // A chain of compares with one value, which the compiler turns into a jump table.
    bool jams = false;
    (void)(((opcode == I) && (execute<static_cast<std::uint8_t>(I), Bus>(*this, bus),
                              jams = kOps[I].pattern == Pattern::Jam, true)) ||
           ...);
    return jams;
  }
  // One instruction from its opcode fetch to the interrupt check after it; true if it jammed.
  template <typename Bus>
  [[gnu::always_inline]] bool instruction(Bus& bus) {
    const std::uint8_t opcode = read(bus, r_.pc);
    ++r_.pc;
    const bool jams = dispatch(bus, opcode, std::make_index_sequence<256>{});
    end_instruction(bus);
    return jams;
  }
  template <typename Bus>
  void stopped_step(Bus& bus);
  template <typename Bus>
  [[gnu::always_inline]] void end_instruction(Bus& bus);
  template <typename Bus>
  void unstable_store(Bus& bus, std::uint8_t opcode);

  Registers r_{};
  bool jammed_ = false;
  bool reset_pending_ = true;
  bool skip_interrupt_check_ = false;  // a BRK's own sequence ends the step
  // The IRQ as polled (line high, I clear): bit 0 at the end of the last access, bit 1 at
  // the end of the one before.
  std::uint8_t irq_seen_ = 0;
};

// ---- implementation (templates) ----

template <typename Bus>
void Cpu::step(Bus& bus) {
  if (reset_pending_ | jammed_) [[unlikely]] {
    stopped_step(bus);
    return;
  }
  instruction(bus);
}

template <typename Bus, typename Done>
void Cpu::run(Bus& bus, Done done) {
  while (!done()) {
    if (reset_pending_ | jammed_) [[unlikely]] {
      stopped_step(bus);
      continue;
    }
    // Inside a run only a JAM opcode stops the CPU (a reset comes between runs), so the
    // flags are looked at again only after one, not before every instruction.
    do {
      if (instruction(bus)) [[unlikely]]
        break;
    } while (!done());
  }
}

template <typename Bus>
void Cpu::stopped_step(Bus& bus) {
  if (reset_pending_) {
    reset_sequence(bus);
  } else {
    read(bus, r_.pc);
  }
}

template <typename Bus>
inline void Cpu::end_instruction(Bus& bus) {
  if (skip_interrupt_check_) [[unlikely]] {
    skip_interrupt_check_ = false;
    return;
  }
  // Both lines count as they were at the end of the instruction's second-to-last access.
  if (irq_before_last() || bus.nmi_by(bus.accesses() - 2)) [[unlikely]]
    interrupt(bus, false);
}

// One opcode's bus sequence, specialised at compile time from its table row so the
// mode, the pattern and the operation are all known in the handler.
template <std::uint8_t Opcode, typename Bus>
inline void Cpu::execute(Cpu& cpu, Bus& bus) {
  constexpr Op op = kOps[Opcode];
  Registers& r = cpu.r_;
  std::uint8_t value = 0;
  if constexpr (op.pattern == Pattern::None) {
    cpu.read(bus, r.pc);  // every one-byte instruction reads the next byte and drops it
    if constexpr (op.mode == Mode::Accumulator) {
      value = r.a;
      op.run(r, value);
      r.a = value;
    } else {
      op.run(r, value);
    }
    if constexpr (Opcode == 0x58) bus.irq_unmasked();  // CLI
  } else if constexpr (op.pattern == Pattern::Read) {
    if constexpr (op.mode == Mode::Immediate) {
      value = cpu.read(bus, r.pc++);
    } else {
      value = cpu.read(bus, cpu.resolve(bus, op.mode, op.pattern));
    }
    op.run(r, value);
  } else if constexpr (op.pattern == Pattern::Modify) {
    const std::uint16_t addr = cpu.resolve(bus, op.mode, op.pattern);
    value = cpu.read(bus, addr);
    cpu.write(bus, addr, value);  // the 6502 writes the old value back before the new one
    op.run(r, value);
    cpu.write(bus, addr, value);
  } else if constexpr (op.pattern == Pattern::Write) {
    const std::uint16_t addr = cpu.resolve(bus, op.mode, op.pattern);
    op.run(r, value);
    cpu.write(bus, addr, value);
  } else if constexpr (op.pattern == Pattern::Branch) {
    // Branches poll interrupts after the opcode fetch; a taken branch that stays in its
    // page does not poll again, so an interrupt arriving later waits one more
    // instruction (cpu_interrupts_v2 test 5).
    const bool irq_at_opcode = cpu.irq_last();
    const auto offset = static_cast<std::int8_t>(cpu.read(bus, r.pc++));
    op.run(r, value);
    if (value) {
      const auto target = static_cast<std::uint16_t>(r.pc + offset);
      cpu.read(bus, r.pc);
      if ((target & 0xFF00) != (r.pc & 0xFF00)) {
        cpu.read(bus, static_cast<std::uint16_t>((r.pc & 0xFF00) | (target & 0x00FF)));
      } else {
        r.pc = target;
        cpu.irq_seen_ = static_cast<std::uint8_t>((cpu.irq_seen_ & 1) | (irq_at_opcode ? 2 : 0));
        cpu.skip_interrupt_check_ = true;  // checked here, as polled after the opcode fetch
        // The opcode fetch was three accesses ago (operand and dummy read since).
        if (irq_at_opcode || bus.nmi_by(bus.accesses() - 3)) {
          cpu.interrupt(bus, false);
        } else if (offset < 0) {
          bus.looped(cpu);
        }
        return;
      }
      r.pc = target;
    }
  } else if constexpr (op.pattern == Pattern::Special) {
    cpu.special(bus, Opcode);
  } else {
    // JAM: the bus keeps running with the address lines stuck; model as idle reads.
    cpu.read(bus, r.pc);
    --r.pc;
    cpu.jammed_ = true;
    cpu.forget_irq_before_last();
    cpu.skip_interrupt_check_ = true;
  }
}

template <typename Bus>
void Cpu::interrupt(Bus& bus, bool brk) {
  if (!brk) {
    read(bus, r_.pc);
    read(bus, r_.pc);
  }
  push(bus, static_cast<std::uint8_t>(r_.pc >> 8));
  push(bus, static_cast<std::uint8_t>(r_.pc));
  // The vector is chosen here: an NMI arriving up to this point takes over an IRQ or BRK.
  std::uint16_t vector = kIrqVector;
  if (bus.nmi_by(bus.accesses() - 1)) {
    bus.take_nmi();
    vector = kNmiVector;
  }
  push(bus, static_cast<std::uint8_t>(r_.p | flag::kU | (brk ? flag::kB : 0)));
  r_.p |= flag::kI;
  std::uint8_t lo = read(bus, vector);
  std::uint8_t hi = read(bus, static_cast<std::uint16_t>(vector + 1));
  r_.pc = static_cast<std::uint16_t>(lo | (hi << 8));
  // The sequence's own last cycles do not start another one at once.
  forget_irq_before_last();
  if (brk) skip_interrupt_check_ = true;
}

template <typename Bus>
void Cpu::reset_sequence(Bus& bus) {
  reset_pending_ = false;
  read(bus, r_.pc);
  read(bus, r_.pc);
  // Reset runs the interrupt sequence with the stack writes turned into reads.
  read(bus, 0x0100 | r_.s);
  --r_.s;
  read(bus, 0x0100 | r_.s);
  --r_.s;
  read(bus, 0x0100 | r_.s);
  --r_.s;
  r_.p |= flag::kI;
  std::uint8_t lo = read(bus, kResetVector);
  std::uint8_t hi = read(bus, static_cast<std::uint16_t>(kResetVector + 1));
  r_.pc = static_cast<std::uint16_t>(lo | (hi << 8));
  bus.take_nmi();
  forget_irq_before_last();
}

template <typename Bus>
inline std::uint16_t Cpu::resolve(Bus& bus, Mode mode, Pattern pattern) {
  const bool always_fix = pattern != Pattern::Read;  // stores and RMW never skip the fix-up read
  switch (mode) {
    case Mode::ZeroPage:
      return read(bus, r_.pc++);
    case Mode::ZeroPageX:
    case Mode::ZeroPageY: {
      std::uint8_t base = read(bus, r_.pc++);
      read(bus, base);
      return static_cast<std::uint8_t>(base + (mode == Mode::ZeroPageX ? r_.x : r_.y));
    }
    case Mode::Absolute: {
      std::uint8_t lo = read(bus, r_.pc++);
      std::uint8_t hi = read(bus, r_.pc++);
      return static_cast<std::uint16_t>(lo | (hi << 8));
    }
    case Mode::AbsoluteX:
    case Mode::AbsoluteY: {
      std::uint8_t lo = read(bus, r_.pc++);
      std::uint8_t hi = read(bus, r_.pc++);
      std::uint8_t index = mode == Mode::AbsoluteX ? r_.x : r_.y;
      std::uint16_t base = static_cast<std::uint16_t>(lo | (hi << 8));
      std::uint16_t addr = static_cast<std::uint16_t>(base + index);
      if (always_fix || (addr & 0xFF00) != (base & 0xFF00)) {
        read(bus, static_cast<std::uint16_t>((base & 0xFF00) | (addr & 0x00FF)));
      }
      return addr;
    }
    case Mode::IndirectX: {
      std::uint8_t zp = read(bus, r_.pc++);
      read(bus, zp);
      zp = static_cast<std::uint8_t>(zp + r_.x);
      std::uint8_t lo = read(bus, zp);
      std::uint8_t hi = read(bus, static_cast<std::uint8_t>(zp + 1));
      return static_cast<std::uint16_t>(lo | (hi << 8));
    }
    case Mode::IndirectY: {
      std::uint8_t zp = read(bus, r_.pc++);
      std::uint8_t lo = read(bus, zp);
      std::uint8_t hi = read(bus, static_cast<std::uint8_t>(zp + 1));
      std::uint16_t base = static_cast<std::uint16_t>(lo | (hi << 8));
      std::uint16_t addr = static_cast<std::uint16_t>(base + r_.y);
      if (always_fix || (addr & 0xFF00) != (base & 0xFF00)) {
        read(bus, static_cast<std::uint16_t>((base & 0xFF00) | (addr & 0x00FF)));
      }
      return addr;
    }
    default:
      return r_.pc;
  }
}

// SHA/SHX/SHY/TAS store reg & (high byte of the base address + 1); when the index
// crosses a page the high byte of the address becomes that value too. The AND comes from
// the register and the incremented high byte meeting on one internal bus in the write
// cycle; when a DMA holds RDY low on the fix-up read just before the write (its get cycle
// two cycles before the write), the high byte is not on that bus any more and the
// register's own value is stored, at a crossed address whose high byte is that value
// (RP2A03G; the Commodore 6510 documents the same drop-off).
template <typename Bus>
void Cpu::unstable_store(Bus& bus, std::uint8_t opcode) {
  std::uint16_t base = 0;
  std::uint8_t index = 0;
  if (opcode == 0x93) {  // SHA (zp),Y
    std::uint8_t zp = read(bus, r_.pc++);
    std::uint8_t lo = read(bus, zp);
    std::uint8_t hi = read(bus, static_cast<std::uint8_t>(zp + 1));
    base = static_cast<std::uint16_t>(lo | (hi << 8));
    index = r_.y;
  } else {
    std::uint8_t lo = read(bus, r_.pc++);
    std::uint8_t hi = read(bus, r_.pc++);
    base = static_cast<std::uint16_t>(lo | (hi << 8));
    index = opcode == 0x9C ? r_.x : r_.y;
  }
  std::uint16_t addr = static_cast<std::uint16_t>(base + index);
  const std::uint64_t halts = bus.dma_halts();
  read(bus, static_cast<std::uint16_t>((base & 0xFF00) | (addr & 0x00FF)));
  const bool halted = bus.dma_halts() != halts;
  const std::uint8_t high_plus_one = halted ? 0xFF : static_cast<std::uint8_t>((base >> 8) + 1);
  std::uint8_t value = 0;
  switch (opcode) {
    case 0x9C:  // SHY abs,X
      value = r_.y & high_plus_one;
      break;
    case 0x9E:  // SHX abs,Y
      value = r_.x & high_plus_one;
      break;
    case 0x9B:  // TAS abs,Y
      r_.s = r_.a & r_.x;
      value = r_.s & high_plus_one;
      break;
    default:  // SHA abs,Y / (zp),Y
      value = r_.a & r_.x & high_plus_one;
      break;
  }
  if ((addr & 0xFF00) != (base & 0xFF00)) {
    addr = static_cast<std::uint16_t>((addr & 0x00FF) | (value << 8));
  }
  write(bus, addr, value);
}

template <typename Bus>
inline void Cpu::special(Bus& bus, std::uint8_t opcode) {
  switch (opcode) {
    case 0x00: {  // BRK
      read(bus, r_.pc++);
      interrupt(bus, true);
      break;
    }
    case 0x20: {  // JSR
      std::uint8_t lo = read(bus, r_.pc++);
      read(bus, 0x0100 | r_.s);
      push(bus, static_cast<std::uint8_t>(r_.pc >> 8));
      push(bus, static_cast<std::uint8_t>(r_.pc));
      std::uint8_t hi = read(bus, r_.pc);
      r_.pc = static_cast<std::uint16_t>(lo | (hi << 8));
      break;
    }
    case 0x40: {  // RTI
      read(bus, r_.pc);
      read(bus, 0x0100 | r_.s);
      r_.p = static_cast<std::uint8_t>((pull(bus) & ~flag::kB) | flag::kU);
      if (!irq_masked()) bus.irq_unmasked();
      std::uint8_t lo = pull(bus);
      std::uint8_t hi = pull(bus);
      r_.pc = static_cast<std::uint16_t>(lo | (hi << 8));
      break;
    }
    case 0x60: {  // RTS
      read(bus, r_.pc);
      read(bus, 0x0100 | r_.s);
      std::uint8_t lo = pull(bus);
      std::uint8_t hi = pull(bus);
      r_.pc = static_cast<std::uint16_t>(lo | (hi << 8));
      read(bus, r_.pc++);
      break;
    }
    case 0x4C: {  // JMP abs
      const std::uint16_t at = static_cast<std::uint16_t>(r_.pc - 1);
      std::uint8_t lo = read(bus, r_.pc++);
      std::uint8_t hi = read(bus, r_.pc);
      r_.pc = static_cast<std::uint16_t>(lo | (hi << 8));
      if (r_.pc <= at) bus.looped(*this);
      break;
    }
    case 0x6C: {  // JMP (ind): the pointer's high byte comes from the same page
      std::uint8_t plo = read(bus, r_.pc++);
      std::uint8_t phi = read(bus, r_.pc++);
      std::uint16_t ptr = static_cast<std::uint16_t>(plo | (phi << 8));
      std::uint8_t lo = read(bus, ptr);
      std::uint8_t hi = read(bus, static_cast<std::uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0x00FF)));
      r_.pc = static_cast<std::uint16_t>(lo | (hi << 8));
      break;
    }
    case 0x48:  // PHA
      read(bus, r_.pc);
      push(bus, r_.a);
      break;
    case 0x08:  // PHP
      read(bus, r_.pc);
      push(bus, r_.p | flag::kB | flag::kU);
      break;
    case 0x68: {  // PLA
      read(bus, r_.pc);
      read(bus, 0x0100 | r_.s);
      r_.a = pull(bus);
      r_.p = static_cast<std::uint8_t>((r_.p & ~(flag::kZ | flag::kN)) | (r_.a ? 0 : flag::kZ) |
                                       (r_.a & flag::kN));
      break;
    }
    case 0x28:  // PLP
      read(bus, r_.pc);
      read(bus, 0x0100 | r_.s);
      r_.p = static_cast<std::uint8_t>((pull(bus) & ~flag::kB) | flag::kU);
      if (!irq_masked()) bus.irq_unmasked();
      break;
    default:
      unstable_store(bus, opcode);
      break;
  }
}

}  // namespace nes
