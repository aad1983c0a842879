#pragma once
// nes::Console: the whole NES as one copyable value. `Console b = a;` is a deep
// copy (CPU, PPU, APU, cartridge and mapper state) that steps independently of a;
// only the immutable PRG ROM bytes are shared. Two consoles loaded from the same
// image and fed the same buttons stay identical byte for byte.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "apu.hpp"
#include "base/result.hpp"
#include "cartridge.hpp"
#include "constants.hpp"
#include "controller.hpp"
#include "cpu.hpp"
#include "ppu.hpp"
#include "view.hpp"

namespace nes {

/// CPU registers and cycle count, as a trace line shows them.
struct CpuState {
  std::uint16_t pc;
  std::uint8_t a, x, y, p, s;
  std::uint64_t cycles;
  bool jammed;
};

// Work RAM and the data bus hold bytes of their own type. A store through a plain byte may
// alias any object, so after each RAM write or bus read the compiler reloaded the clock, the
// deadline and the CPU's registers; a store of this type aliases only its own kind.
enum class BusByte : std::uint8_t {};

class Console {
 public:
  friend struct StateAccess;  // nes/state.cpp saves and restores every member
  /// Powers up a console with the iNES / NES 2.0 image. Work RAM starts all zeros and every
  /// other state is fixed. Fails with a displayable message for a bad or unsupported image.
  static base::Result<Console> load(std::span<const std::uint8_t> image);

  /// Runs until the next complete video frame (the PPU finishing scanline 239 of the next
  /// frame's picture and entering vertical blank). A jammed CPU keeps the PPU running.
  base::Status run_frame();

  /// Runs exactly one CPU instruction (or one interrupt sequence); for traces and tests.
  void step_instruction();

  /// Controller 1 (port 0) or 2 (port 1) buttons, bits as kButtonA..kButtonRight.
  /// Unless concurrent D-pad is on, a pressed direction releases its opposite
  /// (Left+Right leaves Right, Up+Down leaves Down).
  void set_buttons(int port, std::uint8_t bits);
  std::uint8_t buttons(int port) const;
  void set_concurrent_dpad(bool on);

  /// The console's reset button: CPU reset sequence, PPU/APU reset; RAM and cartridge RAM kept.
  void reset();

  /// When off, run_frame skips the RGBA conversion (the PPU state the game sees is unchanged).
  /// On by default; probe copies turn it off.
  void set_render_rgba(bool on);
  /// Lets go of the RGBA picture this console shares with the one it was copied from (a copy
  /// shares it until either converts a new one), so that a copy kept while its original runs on
  /// costs the original no new picture. This console's picture is blank until it converts one.
  void release_picture();

  /// Keeps the PPU in step with every CPU cycle instead of letting it catch up lazily.
  /// Both give identical results; lock step is for tests that check exactly that.
  void set_ppu_lock_step(bool on);

  /// Read-only view; see view.hpp for lifetimes.
  View view() const;

  /// The 8 KiB pattern tables as the PPU would fetch them for sprites under the current banking.
  void sprite_patterns(std::span<std::uint8_t, kPatternBytes> out) const;

  /// The whole cartridge CHR memory (ROM as loaded, or CHR RAM). Writes show from the next frame.
  std::span<std::uint8_t> chr();
  std::span<const std::uint8_t> chr() const;
  const Header& header() const;

  /// CPU bus read without side effects (no register reads, no open-bus update).
  std::uint8_t peek(std::uint16_t addr) const;
  /// Sets a byte of work RAM ($0000-$1FFF, mirrors folded) or of the cartridge RAM window
  /// ($6000-$7FFF while enabled); other addresses are left alone. Nothing else happens: no bus
  /// cycle, no register side effect. For experiments on copies of a console.
  void poke(std::uint16_t addr, std::uint8_t value);
  /// The 8 KiB of cartridge RAM at $6000-$7FFF as the CPU sees it now; empty while disabled.
  std::span<const std::uint8_t> cart_ram() const { return cart_.prg_ram_window(); }
  /// The RAM page the game last copied to sprite memory through $4014; -1 before the first.
  int oam_dma_page() const { return oam_dma_seen_ ? oam_dma_page_ : -1; }
  /// PPU bus read without side effects, $0000-$3FFF (nametables, palette).
  std::uint8_t ppu_peek(std::uint16_t addr) const;

  CpuState cpu_state() const;
  /// For the nestest trace: set PC (and nothing else).
  void set_pc(std::uint16_t pc);
  int scanline() const;
  int dot() const;

  /// run_frame(), with the frame's sound rendered into `sound` (its samples end at the
  /// frame's end). run_frame() alone makes no sound at all; both run the same frames.
  base::Status run_frame(Sound& sound);

 private:
  struct Bus;
  friend struct Bus;

  Console() = default;
  std::uint8_t bus_read(std::uint16_t addr);
  void bus_write(std::uint16_t addr, std::uint8_t value);
  std::uint8_t memory_read(std::uint16_t addr);
  std::uint8_t io_read(std::uint16_t addr);
  void memory_write(std::uint16_t addr, std::uint8_t value);
  std::uint8_t halted_read(std::uint16_t addr);
  void run_dma(std::uint16_t halted_addr);
  std::uint8_t dma_read(std::uint16_t addr);
  std::uint8_t dma_fetch(std::uint16_t addr, bool cpu_at_registers);
  // The PPU runs behind the CPU and catches up only when the CPU could tell: before a
  // PPU register access or a cartridge write, and when it reaches its next event (frame
  // done, vblank set or cleared). For boards that count A12 for IRQs it also runs in step
  // through the part of each line where their IRQ can rise.
  // `phase`: master clocks into the current cycle (the bus access point of a read or write).
  void sync_ppu(int phase = 0) {
    ppu_.run_to(ppu_dot(phase), cart_);
    if (a12_irq_) cart_irq_changed();  // a board counting PPU A12 may have raised its IRQ
    set_ppu_deadline(lock_step_ ? 0 : ((ppu_.clock() + ppu_.dots_to_next_event(a12_irq_)) << 2) + kPpuPhase);
  }
  // The PPU dot clock at `phase` master clocks into the current CPU cycle.
  std::uint64_t ppu_dot(int phase) const {
    const std::uint64_t now = master_ + static_cast<std::uint64_t>(phase);
    return now >= kPpuPhase ? (now - kPpuPhase) >> 2 : 0;
  }
  // The one threshold the cycle end compares against: the earliest of the three.
  void refresh_deadline() { deadline_ = std::min({ppu_deadline_, apu_event_at_, irq_poll_at_}); }
  void set_ppu_deadline(std::uint64_t at) {
    ppu_deadline_ = at;
    refresh_deadline();
  }
  // The APU's cycle count runs in step with the CPU's: it is apu_base_ plus cycle(). The
  // APU is brought to the current cycle only when an event of its own is due or the CPU
  // touches it; in between its event, IRQ and DMC request times are compared with master_.
  std::uint64_t apu_master(std::uint64_t apu_cycle) const {
    if (apu_cycle == Apu::kNever) return ~std::uint64_t{0};
    return apu_cycle <= apu_base_ ? 0 : (apu_cycle - apu_base_) * kCycleClocks;
  }
  void apu_catch_up() { apu_.advance_to(apu_base_ + cycle()); }
  // After anything that can move the APU's next event, IRQ or DMC request, or the OAM DMA.
  void apu_changed() {
    if (apu_.take_dmc_abort()) dmc_abort_ = true;
    apu_event_at_ = apu_master(apu_.next_event());
    apu_irq_at_ = apu_master(apu_.irq_from());
    cart_irq_changed();  // also refreshes the deadline, with apu_event_at_ already new
    dma_at_ = (oam_dma_pending_ || dmc_abort_) ? 0 : apu_master(apu_.dmc_ready());
  }
  // The CPU polls one threshold each access: the IRQ line is high from irq_at_ on. Only
  // the board (MMC3: its A12 counter while the PPU runs, its registers on a write) and the
  // APU raise it, so it is worked out again after each of those.
  void cart_irq_changed() {
    irq_at_ = cart_.irq() ? 0 : apu_irq_at_;
    arm_irq_poll();
  }
  // The CPU polls the IRQ line at the end of each of its accesses. A poll changes nothing
  // while its last polls saw nothing and the line is low or the I flag set, so the console
  // runs them only from the cycle that can change that on (the line rising with I clear),
  // folded into the deadline the cycle end checks anyway, and again after every change of
  // the line's time or an I-flag clear.
  void arm_irq_poll() {
    irq_poll_at_ = !cpu_.irq_polls_idle() ? 0 : cpu_.irq_masked() ? ~std::uint64_t{0} : irq_at_;
    refresh_deadline();
  }
  void poll_irq() {
    cpu_.poll_irq(master_ >= irq_at_);
    arm_irq_poll();
  }
  bool dmc_wanted() const { return master_ >= apu_master(apu_.dmc_ready()); }
  // The CPU's NMI edge detector, fed wherever the PPU's line can have changed: at the end
  // of a cycle that caught the PPU up or accessed it. An edge counts for the access in
  // progress (interrupt polling looks at the end of each access).
  void sample_nmi() { sample_nmi(accesses()); }
  void sample_nmi(std::uint64_t access) {
    const bool line = ppu_.nmi_line();
    if (line && !nmi_line_) {
      nmi_edge_ = true;
      nmi_edge_at_ = access;
    }
    nmi_line_ = line;
  }
  // master_ marks the start of the current CPU cycle. The CPU looks at the PPU only
  // through registers (synced at the access point) and the NMI line (sampled at the end
  // of the cycle), so only the end of a cycle checks the deadline. An access that may
  // have moved the NMI line sets the deadline to 0, so one compare covers both.
  // Inline in every handler (the out-of-line call cost more than the compare it guards);
  // the rare catch-up stays out of line to keep the handlers small.
  [[gnu::always_inline]] void end_cycle() {
    master_ += kCycleClocks;
    if (master_ >= deadline_) [[unlikely]]
      reach_deadline();
  }
  [[gnu::noinline]] void reach_deadline() {
    loop_quiet_ = false;
    if (master_ >= ppu_deadline_) {
      sync_ppu();
      // Inside a CPU access's cycle accesses() already counts it; a DMA cycle is no access.
      sample_nmi(accesses() - (dma_holds_bus_ ? 0 : 1));
    }
    if (master_ >= apu_event_at_) {
      apu_catch_up();
      apu_changed();
    }
    // The DMA's own cycles are not the CPU's accesses: its halted read polls once, at its end.
    if (master_ >= irq_poll_at_ && !dma_holds_bus_) poll_irq();
  }
  // Wait loops. A loop whose last pass read only work RAM and PRG ROM (no write, no
  // register, no DMA, no deadline reached) and came back to its top with the registers as
  // they were will do the same pass again, with the same result, for as long as nothing
  // outside the CPU moves: until the next deadline or DMA. Those passes are taken as a
  // whole, by their cycles, instead of one access at a time. The record is
  // per run_frame (anything may change between frames) and not part of the state.
  // The registers are kept field by field: the CPU has just stored some of them, each at
  // its own width, and a wider load across those stores waits until they are all done.
  [[gnu::always_inline]] void loop_top(const Registers& r) {
    if (loop_quiet_ && r.pc == loop_regs_.pc && r.a == loop_regs_.a && r.x == loop_regs_.x && r.y == loop_regs_.y &&
        r.p == loop_regs_.p && r.s == loop_regs_.s) [[unlikely]]
      repeat_loop();
    loop_regs_.pc = r.pc;
    loop_regs_.a = r.a;
    loop_regs_.x = r.x;
    loop_regs_.y = r.y;
    loop_regs_.p = r.p;
    loop_regs_.s = r.s;
    loop_master_ = master_;
    loop_quiet_ = true;
  }
  [[gnu::noinline]] void repeat_loop();
  std::uint64_t cycle() const { return master_ / kCycleClocks; }
  // CPU reads and writes completed: one a cycle, but for the cycles a DMA took.
  std::uint64_t accesses() const { return (master_ - dma_clocks_) / kCycleClocks; }
  void end_dma_cycle() {
    dma_clocks_ += kCycleClocks;
    end_cycle();
  }
  // DMA gets on even cycles and puts on odd ones, counted from power-up.
  static bool is_get_cycle(std::uint64_t cycle) { return (cycle & 1) == 0; }
  // The pads see a $4016 write once the OUT0 pin has taken it (see memory_write).
  void settle_strobe(std::uint64_t now) {
    if (now < strobe_at_) return;
    strobe_at_ = ~std::uint64_t{0};
    pads_.write_strobe(strobe_value_);
  }

  std::uint8_t open_bus() const { return static_cast<std::uint8_t>(open_bus_); }
  std::uint8_t drive_bus(std::uint8_t value) {
    open_bus_ = BusByte{value};
    return value;
  }

  // One CPU cycle is 12 master clocks and one PPU dot 4. A read samples the bus 5 clocks
  // into its cycle, a write drives it 7 clocks in; the PPU trails by kPpuPhase clocks.
  static constexpr int kReadPhase = 5;
  static constexpr int kWritePhase = 7;
  static constexpr int kCycleClocks = 12;
  static constexpr std::uint64_t kPpuPhase = 1;

  Cpu cpu_;
  Ppu ppu_;
  Apu apu_;
  Cartridge cart_;
  Controllers pads_;
  BusByte ram_[kWorkRamBytes]{};
  std::uint64_t master_ = 0;
  std::uint64_t ppu_deadline_ = 0;
  std::uint64_t status_steady_until_ = 0;  // PPU dot clock: see Ppu::status_steady_until
  std::uint64_t deadline_ = 0;             // the earliest of ppu_deadline_, apu_event_at_, irq_poll_at_
  std::uint64_t irq_poll_at_ = 0;          // from here on each CPU access ends with an IRQ poll
  std::uint64_t apu_base_ = 0;
  std::uint64_t apu_event_at_ = 0;                // master_ at which the APU's next event is due
  std::uint64_t apu_irq_at_ = ~std::uint64_t{0};  // from here on the APU's IRQ output is high
  std::uint64_t irq_at_ = ~std::uint64_t{0};      // from here on the CPU's IRQ line is high
  std::uint64_t dma_at_ = 0;                      // from here on a read stalls for OAM or DMC DMA
  bool lock_step_ = false;
  bool a12_irq_ = false;           // the board raises IRQs from PPU A12 (MMC3)
  bool nmi_line_ = false;          // the PPU's NMI output as last sampled
  bool nmi_edge_ = false;          // a rising edge not yet taken by the CPU
  std::uint64_t nmi_edge_at_ = 0;  // the access during which it was seen
  std::uint64_t dma_clocks_ = 0;   // master clocks of the cycles DMA took (see accesses())
  BusByte open_bus_{};             // the external data bus: what an unmapped read sees
  std::uint8_t internal_bus_ = 0;  // the CPU's internal data bus while a DMA holds it
  bool dma_holds_bus_ = false;     // between a halted read's first DMA cycle and its own read
  bool oam_dma_pending_ = false;
  std::uint8_t oam_dma_page_ = 0;
  bool oam_dma_seen_ = false;
  std::uint8_t picture_mask_ = 0;  // PPUMASK bits in effect on some line of the last picture
  bool render_rgba_ = true;
  bool concurrent_dpad_ = false;
  std::uint64_t dma_halts_ = 0;                  // CPU reads stalled by a DMA
  std::uint64_t strobe_at_ = ~std::uint64_t{0};  // the cycle OUT0 takes strobe_value_
  std::uint8_t strobe_value_ = 0;
  bool dmc_abort_ = false;                 // a stopped DMC DMA still halts the next read for a cycle
  std::array<std::uint8_t, 2> pressed_{};  // as given, before the opposite-direction rule
  std::array<std::uint64_t, 2> pad_read_cycle_{~0ull >> 1, ~0ull >> 1};
  std::array<std::uint8_t, 2> pad_read_value_{};
  // The last loop top (see loop_top): the registers and the clock there, and whether
  // nothing but RAM and ROM reads happened since.
  bool loop_quiet_ = false;
  Registers loop_regs_{};
  std::uint64_t loop_master_ = 0;
};

}  // namespace nes
