// The console: CPU memory map, the cycle clock that keeps PPU and APU in step with the
// CPU's bus accesses, OAM and DMC DMA, and the frame loop.
#include "console.hpp"

namespace nes {

namespace {
constexpr std::uint16_t kOamDataRegister = 0x2004;
constexpr std::uint16_t kOamDmaRegister = 0x4014;
constexpr std::uint16_t kApuStatusRegister = 0x4015;
constexpr std::uint16_t kPad1Register = 0x4016;
constexpr std::uint16_t kPad2Register = 0x4017;
// The bits that select $4000-$401F, the 2A03's own registers.
constexpr std::uint16_t kRegisterPage = 0xFFE0;
bool at_registers(std::uint16_t addr) { return (addr & kRegisterPage) == kIoRegistersStart; }
}  // namespace

base::Result<Console> Console::load(std::span<const std::uint8_t> image) {
  auto cart = Cartridge::load(image);
  if (!cart) return std::unexpected(cart.error());
  Console console;
  console.cart_ = std::move(*cart);
  console.cpu_.power();
  console.ppu_.power();
  console.apu_.power();
  console.a12_irq_ = console.cart_.counts_a12();
  console.apu_base_ = console.apu_.cycle();
  console.apu_changed();
  console.set_ppu_deadline(0);
  return console;
}

// The CPU's accesses: the common cases (work RAM, cartridge) inline, the rest out of line.
[[gnu::always_inline]] inline std::uint8_t Console::bus_read(std::uint16_t addr) {
  if (master_ >= dma_at_) [[unlikely]]
    return halted_read(addr);
  std::uint8_t value = memory_read(addr);
  end_cycle();
  return value;
}

// A read the DMA units halt: their cycles first, then the CPU's read itself. Until that read
// is done the internal data bus keeps the CPU's last byte while DMA fetches change the
// external one.
std::uint8_t Console::halted_read(std::uint16_t addr) {
  loop_quiet_ = false;
  internal_bus_ = open_bus();
  dma_holds_bus_ = true;
  run_dma(addr);
  std::uint8_t value = memory_read(addr);
  dma_holds_bus_ = false;
  end_cycle();
  return value;
}

[[gnu::always_inline]] inline void Console::bus_write(std::uint16_t addr, std::uint8_t value) {
  // A DMC DMA that is only its halt cycle holds RDY low for that one cycle: on a write,
  // which cannot be halted, it does not happen at all (AccuracyCoin's implicit DMA abort).
  if (dmc_abort_) [[unlikely]] {
    dmc_abort_ = false;
    apu_changed();
  }
  loop_quiet_ = false;
  if (addr < kPpuRegistersStart) [[likely]] {  // work RAM, the common case, inline
    drive_bus(value);
    ram_[addr & kWorkRamMask] = BusByte{value};
  } else {
    memory_write(addr, value);
  }
  end_cycle();
}

[[gnu::always_inline]] inline std::uint8_t Console::memory_read(std::uint16_t addr) {
  if (addr >= kPrgRomStart) return drive_bus(cart_.cpu_read(addr, open_bus()));
  if (addr < kPpuRegistersStart) return drive_bus(static_cast<std::uint8_t>(ram_[addr & kWorkRamMask]));
  return io_read(addr);
}

// What the CPU sees: a reference to its console for the length of one step.
struct Console::Bus {
  Console& console;
  bool repeats_loops = false;  // run_frame only: a single step is one instruction
  [[gnu::always_inline]] std::uint8_t read(std::uint16_t addr) { return console.bus_read(addr); }
  [[gnu::always_inline]] void write(std::uint16_t addr, std::uint8_t value) {
    console.bus_write(addr, value);
  }
  [[gnu::always_inline]] std::uint64_t accesses() const { return console.accesses(); }
  [[gnu::always_inline]] bool nmi_by(std::uint64_t access) const {
    return console.nmi_edge_ && console.nmi_edge_at_ <= access;
  }
  void take_nmi() { console.nmi_edge_ = false; }
  // The console polls for the CPU at the cycle's end (reach_deadline) when a poll matters.
  [[gnu::always_inline]] void end_access(Cpu&) const {}
  void irq_unmasked() { console.arm_irq_poll(); }
  std::uint64_t dma_halts() const { return console.dma_halts_; }
  [[gnu::always_inline]] void looped(const Cpu& cpu) {
    if (repeats_loops) console.loop_top(cpu.registers());
  }
};

void Console::repeat_loop() {
  // The pass from the last loop top to this one, again and again while every cycle of the
  // passes ends before the next deadline and no read meets a DMA.
  if (nmi_edge_ || !cpu_.irq_polls_idle() || dma_holds_bus_) return;
  const std::uint64_t pass = master_ - loop_master_;
  const std::uint64_t limit = std::min(deadline_, dma_at_);
  if (pass == 0 || limit <= master_) return;
  const std::uint64_t passes = (limit - master_ - 1) / pass;
  master_ += passes * pass;  // their accesses count with their cycles
}

std::uint8_t Console::io_read(std::uint16_t addr) {
  loop_quiet_ = false;
  if (addr < kIoRegistersStart) {
    const bool status = (addr & 7) == ppu_reg::kStatus;
    if (status) {
      // A polling loop: while no status bit can change, the read is answered ahead of the
      // PPU, which catches up at its next event in whole lines instead of a few dots a read.
      const std::uint64_t at = ppu_dot(kReadPhase);
      if (at < status_steady_until_) {
        drive_bus(ppu_.read_status(at));
        nmi_line_ = ppu_.nmi_line();  // the read can only lower the line
        return open_bus();
      }
    }
    sync_ppu(kReadPhase);
    drive_bus(ppu_.read_register(addr, cart_));
    if (status && !lock_step_) status_steady_until_ = ppu_.status_steady_until();
    set_ppu_deadline(0);  // the line may have moved: sample it at this cycle's end
  } else if (addr >= kCartridgeStart) {
    drive_bus(cart_.cpu_read(addr, open_bus()));
  } else if (addr == kApuStatusRegister) {
    // $4015 is read inside the 2A03: the external data bus (open bus) keeps its value.
    // Bit 5 comes from the CPU's internal data bus, which a DMA's fetches do not drive.
    apu_catch_up();
    const std::uint8_t status = apu_.read_status();
    apu_changed();
    const std::uint8_t internal = dma_holds_bus_ ? internal_bus_ : open_bus();
    return static_cast<std::uint8_t>((status & ~0x20) | (internal & 0x20));
  } else if (addr == kPad1Register || addr == kPad2Register) {
    settle_strobe(cycle());
    // Reads on consecutive cycles (DMA halt and dummy cycles repeating the CPU's read)
    // hold the pad's output enable low throughout: one bit, one shift.
    const int port = addr - kPad1Register;
    const std::size_t i = static_cast<std::size_t>(port);
    const std::uint64_t now = cycle();
    if (pad_read_cycle_[i] + 1 == now) {
      drive_bus(static_cast<std::uint8_t>((open_bus() & 0xE0) | (pad_read_value_[i] & 0x1F)));
    } else {
      drive_bus(pads_.read(port, open_bus()));
      pad_read_value_[i] = open_bus();
    }
    pad_read_cycle_[i] = now;
  }
  return open_bus();
}

void Console::memory_write(std::uint16_t addr, std::uint8_t value) {
  drive_bus(value);
  if (addr < kPpuRegistersStart) [[likely]] {
    ram_[addr & kWorkRamMask] = BusByte{value};
  } else if (addr < kIoRegistersStart) {
    // Mid-frame scroll changes: writes that only set t are taken without a catch-up.
    if (!lock_step_ && ppu_.write_latch_ahead(addr, value, ppu_dot(kWritePhase))) return;
    // OAM DMA (or $2004 writes) in vertical blank: no catch-up either.
    if (!lock_step_ && (addr & 7) == ppu_reg::kOamData && ppu_.write_oam_ahead(value, ppu_dot(kWritePhase))) {
      status_steady_until_ = 0;  // the sprites moved
      return;
    }
    sync_ppu(kWritePhase);
    // PPUMASK bits in effect on some line of the picture, kept for view().mask.
    if ((addr & 7) == ppu_reg::kMask && ppu_.scanline() < kScreenHeight) picture_mask_ |= ppu_.mask() | value;
    ppu_.write_register(addr, value, cart_);
    status_steady_until_ = 0;  // sprite height, rendering or OAM may have changed
    sync_ppu(kWritePhase);     // the write may have moved the next event (rendering, NMI enable)
    // PPUCTRL (the NMI enable) moves the NMI line, and so may the catch-up before any write
    // (the vblank flag rising on its way): if it moved, sample it at this cycle's end.
    if (ppu_.nmi_line() != nmi_line_) set_ppu_deadline(0);
  } else if (addr >= kCartridgeStart) {
    sync_ppu(kWritePhase);  // bank and mirroring changes apply from this dot on
    cart_.cpu_write(addr, value, cycle());
    cart_irq_changed();
    set_ppu_deadline(0);  // the line may have moved: sample it at this cycle's end
  } else if (addr == kOamDmaRegister) {
    oam_dma_page_ = value;
    oam_dma_seen_ = true;
    oam_dma_pending_ = true;
    dma_at_ = 0;
  } else if (addr == kPad1Register) {
    // Bit 0 reaches the pads through the 2A03's OUT0 pin, which takes the register's value
    // only where a get cycle turns into a put cycle (RP2A03G): a write on a get cycle shows
    // from the next cycle, one on a put cycle a cycle later, and a value held for a single
    // put cycle (the first write of a read-modify-write) never shows at all.
    const std::uint64_t now = cycle();
    settle_strobe(now);
    strobe_value_ = value;
    strobe_at_ = now + (is_get_cycle(now) ? 1 : 2);
  } else if (addr <= kPad2Register) {
    apu_catch_up();
    apu_.write(addr, value);
    apu_changed();
  }
}

std::uint8_t Console::dma_read(std::uint16_t addr) {
  std::uint8_t value = memory_read(addr);
  end_dma_cycle();
  return value;
}

// A DMA unit's own read (OAM DMA's get, DMC DMA's sample fetch). The 2A03 selects its
// registers by the 6502's address bus, bits 15-5 at $4000-$401F, and then by bits 4-0 of
// the address the DMA puts out (RP2A03G). So a DMA from $4000-$401F reads open bus unless
// the CPU was halted on an access there, and while it was, any DMA address ending in $15,
// $16 or $17 also reads $4015 (clearing the frame IRQ flag, the byte from the internal bus
// only) or clocks a pad (its bits over the cartridge's byte).
std::uint8_t Console::dma_fetch(std::uint16_t addr, bool cpu_at_registers) {
  dma_holds_bus_ = false;  // the DMA's own reads see the external bus, $4015's bit 5 included
  std::uint8_t value = open_bus();
  if (at_registers(addr)) {
    if (cpu_at_registers) value = memory_read(addr);
  } else {
    value = memory_read(addr);
    if (cpu_at_registers) {
      const auto reg = static_cast<std::uint16_t>(kIoRegistersStart | (addr & ~kRegisterPage));
      if (reg == kApuStatusRegister || reg == kPad1Register || reg == kPad2Register) value = io_read(reg);
    }
  }
  dma_holds_bus_ = true;
  return value;
}

// DMA units take the bus only on read cycles. Each cycle is a "get" (read) or a "put"
// (write) cycle by its parity; a unit waiting for its kind of cycle spends an alignment
// cycle. Halt, dummy and alignment cycles repeat the CPU's pending read, side effects
// included (dmc_dma_during_read4).
void Console::run_dma(std::uint16_t halted_addr) {
  const bool cpu_at_registers = at_registers(halted_addr);
  bool oam = oam_dma_pending_;
  oam_dma_pending_ = false;
  dmc_abort_ = false;  // an aborted DMC DMA is the halt cycle alone
  apu_changed();
  // DMC: a halt cycle and a dummy cycle before it may take a get cycle. -1: nothing pending.
  int dmc_wait = dmc_wanted() ? 2 : -1;
  dma_read(halted_addr);  // halt
  ++dma_halts_;
  if (dmc_wait > 0) --dmc_wait;
  int index = 0;
  bool holding = false;
  std::uint8_t value = 0;
  while (oam || dmc_wait >= 0) {
    const bool get = is_get_cycle(cycle());
    if (get && dmc_wait == 0) {
      // The byte is in the buffer within its get cycle: an output cycle ending with that
      // cycle already takes it.
      const std::uint8_t sample = dma_fetch(apu_.dmc_address(), cpu_at_registers);
      dmc_abort_ = false;  // a stop that reached the DMC while this DMA ran: it runs whole
      apu_catch_up();
      apu_.dmc_fill(sample);
      apu_changed();
      end_dma_cycle();
      dmc_wait = -1;
    } else if (oam && get && !holding) {
      value = dma_fetch(static_cast<std::uint16_t>((oam_dma_page_ << 8) | index), cpu_at_registers);
      end_dma_cycle();
      holding = true;
    } else if (oam && !get && holding) {
      memory_write(kOamDataRegister, value);
      end_dma_cycle();
      holding = false;
      if (++index == 256) oam = false;
    } else {
      dma_read(halted_addr);
    }
    if (dmc_wait > 0) {
      --dmc_wait;
    } else if (dmc_wait < 0 && dmc_wanted()) {
      dmc_wait = 2;
    }
  }
  if (dmc_abort_) {  // a DMC DMA started right after the one that took the last byte
    dmc_abort_ = false;
    dma_read(halted_addr);
    apu_changed();
  }
}

base::Status Console::run_frame() {
  Bus bus{*this, true};
  loop_quiet_ = false;
  const std::uint64_t frame = ppu_.frame();
  picture_mask_ = 0;
  cpu_.run(bus, [this, frame] { return ppu_.frame() != frame; });
  sync_ppu();
  picture_mask_ |= ppu_.mask();
  sample_nmi();
  if (render_rgba_) ppu_.convert_rgba();
  return {};
}

base::Status Console::run_frame(Sound& sound) {
  apu_.attach_sound(&sound);
  auto ran = run_frame();
  // The APU runs behind the CPU: bring it to the frame's end, so the sound ends there too.
  apu_catch_up();
  apu_.finish_sound();
  apu_changed();
  apu_.attach_sound(nullptr);
  return ran;
}

void Console::step_instruction() {
  Bus bus{*this};
  cpu_.step(bus);
  sync_ppu();
  sample_nmi();
}

void Console::set_buttons(int port, std::uint8_t bits) {
  const std::size_t i = port == 1 ? 1 : 0;
  pressed_[i] = bits;
  if (!concurrent_dpad_) {
    if ((bits & kButtonLeft) && (bits & kButtonRight)) bits &= static_cast<std::uint8_t>(~kButtonLeft);
    if ((bits & kButtonUp) && (bits & kButtonDown)) bits &= static_cast<std::uint8_t>(~kButtonUp);
  }
  settle_strobe(cycle());
  pads_.set_buttons(static_cast<int>(i), bits);
}

std::uint8_t Console::buttons(int port) const {
  return pads_.buttons(port);
}

void Console::set_concurrent_dpad(bool on) {
  concurrent_dpad_ = on;
  set_buttons(0, pressed_[0]);
  set_buttons(1, pressed_[1]);
}

void Console::reset() {
  sync_ppu();
  cpu_.reset();
  ppu_.reset();
  apu_catch_up();
  apu_.reset();
  cart_.reset();
  oam_dma_pending_ = false;
  dmc_abort_ = false;
  status_steady_until_ = 0;
  apu_changed();
  sync_ppu();
  sample_nmi();
}

void Console::set_render_rgba(bool on) {
  render_rgba_ = on;
}

void Console::release_picture() {
  ppu_.release_rgba();
}

void Console::set_ppu_lock_step(bool on) {
  lock_step_ = on;
  status_steady_until_ = 0;
  sync_ppu();
  sample_nmi();
}

View Console::view() const {
  return View{
      .rgba = ppu_.rgba(),
      .indices = ppu_.indices(),
      .palette = ppu_.palette(),
      .oam = ppu_.oam(),
      .ram = std::span<const std::uint8_t, kWorkRamBytes>(reinterpret_cast<const std::uint8_t*>(ram_), kWorkRamBytes),
      .sprite_height = (ppu_.ctrl() & ctrl_bit::kSprite16) ? 16 : 8,
      .sprite_table = static_cast<std::uint16_t>((ppu_.ctrl() & ctrl_bit::kSpriteTable) ? 0x1000 : 0x0000),
      .frame = ppu_.frame(),
      .mask = picture_mask_,
  };
}

void Console::sprite_patterns(std::span<std::uint8_t, kPatternBytes> out) const {
  cart_.sprite_patterns(out);
}

std::span<std::uint8_t> Console::chr() {
  return cart_.chr();
}
std::span<const std::uint8_t> Console::chr() const {
  return cart_.chr();
}
const Header& Console::header() const {
  return cart_.header();
}

void Console::poke(std::uint16_t addr, std::uint8_t value) {
  if (addr < kPpuRegistersStart) {
    ram_[addr & kWorkRamMask] = BusByte{value};
  } else {
    cart_.poke_prg_ram(addr, value);
  }
}

std::uint8_t Console::peek(std::uint16_t addr) const {
  if (addr < kPpuRegistersStart) return static_cast<std::uint8_t>(ram_[addr & kWorkRamMask]);
  if (addr < kIoRegistersStart) return ppu_.peek_register(addr, cart_);
  if (addr >= kCartridgeStart) return cart_.cpu_peek(addr, open_bus());
  if (addr == kApuStatusRegister)
    return static_cast<std::uint8_t>((apu_.peek_status() & ~0x20) | (open_bus() & 0x20));
  if (addr == kPad1Register || addr == kPad2Register) return pads_.peek(addr - kPad1Register, open_bus());
  return open_bus();
}

std::uint8_t Console::ppu_peek(std::uint16_t addr) const {
  addr &= kPpuAddressMask;
  if (addr >= kPaletteStart) return ppu_.palette_peek(addr);
  return cart_.ppu_peek(addr);
}

CpuState Console::cpu_state() const {
  const Registers& r = cpu_.registers();
  return CpuState{.pc = r.pc,
                  .a = r.a,
                  .x = r.x,
                  .y = r.y,
                  .p = r.p,
                  .s = r.s,
                  .cycles = cycle(),
                  .jammed = cpu_.jammed()};
}

void Console::set_pc(std::uint16_t pc) {
  cpu_.start_at(pc);
}
int Console::scanline() const {
  return ppu_.scanline();
}
int Console::dot() const {
  return ppu_.dot();
}

}  // namespace nes
