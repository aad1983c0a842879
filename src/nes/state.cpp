#include "nes/state.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "nes/console.hpp"

namespace nes {

// Fields are copied as they sit in memory, which is little-endian on every system we build for;
// the widths are pinned so that a build with other widths cannot read the bytes differently.
static_assert(std::endian::native == std::endian::little, "state bytes are little-endian");
static_assert(sizeof(int) == 4 && sizeof(std::size_t) == 8 && sizeof(float) == 4);

namespace {

template <typename T>
struct is_std_array : std::false_type {};
template <typename T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <typename T>
constexpr bool kPlain = std::is_integral_v<T> || std::is_enum_v<T> || std::is_floating_point_v<T>;

template <typename T>
struct is_latch_board : std::false_type {};
template <bool M>
struct is_latch_board<ChrLatchBoard<M>> : std::true_type {};

// Writes each field at the next position; bool as one byte 0 or 1.
class Writer {
 public:
  explicit Writer(std::uint8_t* at) : at_(at) {}
  template <typename... T>
  void operator()(const T&... fields) {
    (put(fields), ...);
  }
  void bytes(const std::uint8_t* from, std::size_t n) {
    std::memcpy(at_, from, n);
    at_ += n;
  }
  std::uint8_t* at() const { return at_; }

 private:
  template <typename T>
  void put(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      *at_++ = v ? 1 : 0;
    } else if constexpr (kPlain<T>) {
      std::memcpy(at_, &v, sizeof v);
      at_ += sizeof v;
    } else if constexpr (is_std_array<T>::value || std::is_array_v<T>) {
      using E = std::remove_cvref_t<decltype(v[0])>;
      if constexpr (kPlain<E> && !std::is_same_v<E, bool>) {
        bytes(reinterpret_cast<const std::uint8_t*>(&v[0]), sizeof v);
      } else {
        for (const E& e : v) put(e);
      }
    } else {
      static_assert(sizeof(T) == 0, "no way to write this field");
    }
  }
  std::uint8_t* at_;
};

// Reads the fields back in the same order.
class Reader {
 public:
  explicit Reader(const std::uint8_t* at) : at_(at) {}
  template <typename... T>
  void operator()(T&... fields) {
    (get(fields), ...);
  }
  void bytes(std::uint8_t* to, std::size_t n) {
    std::memcpy(to, at_, n);
    at_ += n;
  }
  const std::uint8_t* at() const { return at_; }

 private:
  template <typename T>
  void get(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      v = *at_++ != 0;
    } else if constexpr (kPlain<T>) {
      std::memcpy(&v, at_, sizeof v);
      at_ += sizeof v;
    } else if constexpr (is_std_array<T>::value || std::is_array_v<T>) {
      using E = std::remove_cvref_t<decltype(v[0])>;
      if constexpr (kPlain<E> && !std::is_same_v<E, bool>) {
        bytes(reinterpret_cast<std::uint8_t*>(&v[0]), sizeof v);
      } else {
        for (E& e : v) get(e);
      }
    } else {
      static_assert(sizeof(T) == 0, "no way to read this field");
    }
  }
  const std::uint8_t* at_;
};

// Counts the bytes the Writer would write.
class Counter {
 public:
  template <typename... T>
  void operator()(const T&... fields) {
    (add(fields), ...);
  }
  void bytes(const std::uint8_t*, std::size_t n) { size_ += n; }
  std::size_t size() const { return size_; }

 private:
  template <typename T>
  void add(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      size_ += 1;
    } else if constexpr (kPlain<T>) {
      size_ += sizeof v;
    } else if constexpr (is_std_array<T>::value || std::is_array_v<T>) {
      for (const auto& e : v) add(e);
    } else {
      static_assert(sizeof(T) == 0, "no way to count this field");
    }
  }
  std::size_t size_ = 0;
};

constexpr std::size_t kPrefixBytes = 4 + 1 + 1;  // layout, picture, board index

}  // namespace

// One list of members per part, shared by writing, reading and counting, so the three can
// never disagree. `S` is the part, const when writing.
struct StateAccess {
  template <typename Io, typename S>
  static void cpu(Io& io, S& c) {
    io(c.r_.pc, c.r_.a, c.r_.x, c.r_.y, c.r_.p, c.r_.s);
    io(c.jammed_, c.reset_pending_, c.skip_interrupt_check_, c.irq_seen_);
  }

  template <typename Io, typename S>
  static void ppu(Io& io, S& p, Picture picture) {
    io(p.ctrl_, p.mask_, p.status_, p.oam_addr_, p.v_, p.t_, p.fine_x_, p.w_, p.read_buffer_, p.data_fill_at_,
       p.data_stage_, p.data_bus_);
    io(p.io_bus_, p.bus_refreshed_, p.bus_fresh_until_, p.suppress_vblank_, p.last_data_read_, p.rendering_since_,
       p.rendering_off_since_, p.sprites_expire_, p.corrupt_row_, p.pending_mask_, p.mask_at_, p.pending_v_, p.v_at_);
    io(p.scanline_, p.dot_, p.odd_frame_, p.skip_dot_, p.clock_, p.frame_);
    io(p.bg_lo_, p.bg_hi_, p.attr_lo_, p.attr_hi_, p.next_tile_, p.next_attr_, p.next_lo_, p.next_hi_);
    io(p.secondary_, p.sprite_count_, p.sprite0_next_, p.sprite0_line_, p.overflow_dot_, p.sprite_line_,
       p.sprite_line_used_, p.sprites_out_to_, p.sprite_spans_, p.slot_pixels_, p.leftover_, p.sprite_span_count_, p.slot_lo_);
    // line_sprites_ is a table worked out from OAM when first needed: load marks it stale.
    io(p.palette_, p.oam_, p.emphasis_);
    if (picture == Picture::With) io(p.indices_);
  }

  template <typename Io, typename E>
  static void envelope(Io& io, E& e) {
    io(e.start, e.loop, e.constant, e.volume, e.divider, e.decay);
  }
  template <typename Io, typename T>
  static void timer(Io& io, T& t) {
    io(t.left, t.cycles, t.inverse);
  }

  // The attached Sound is its owner's for the span of one frame, never part of the state.
  template <typename Io, typename S>
  static void apu(Io& io, S& a) {
    io(a.cycle_, a.next_event_, a.settle_at_, a.synced_, a.irq_from_, a.dmc_ready_);
    auto& f = a.frame_;
    io(f.next, f.origin, f.write_at, f.irq_clear_at, f.irq_since, f.line_until, f.value, f.pending, f.index,
       f.five_step, f.irq_inhibit, f.irq);
    for (auto& pulse : a.pulse_) {
      envelope(io, pulse.envelope);
      timer(io, pulse.timer);
      io(pulse.duty, pulse.step, pulse.level, pulse.period, pulse.sweep_enabled, pulse.sweep_negate,
         pulse.sweep_reload, pulse.sweep_period, pulse.sweep_shift, pulse.sweep_divider, pulse.ones_complement);
    }
    auto& tri = a.triangle_;
    timer(io, tri.timer);
    io(tri.control, tri.linear_reload, tri.running, tri.linear_period, tri.linear, tri.step, tri.period);
    auto& noise = a.noise_;
    envelope(io, noise.envelope);
    timer(io, noise.timer);
    io(noise.short_mode, noise.period_index, noise.level, noise.shift);
    auto& d = a.dmc_;
    io(d.irq_enabled, d.loop, d.irq, d.abort, d.rate_index, d.level, d.sample_address, d.sample_length, d.address,
       d.bytes_left, d.buffer, d.buffer_full, d.shifter, d.bits_left, d.silence, d.last_byte_at, d.fill_at, d.load_at,
       d.next, d.stop_at);
    for (auto& l : a.length_) io(l.value, l.enabled, l.halt, l.halt_next, l.reload);
  }

  template <typename Io, typename B>
  static void board(Io& io, B& b) {
    using T = std::remove_const_t<B>;
    if constexpr (std::is_same_v<T, Mmc1>) {
      io(b.shift, b.shift_count, b.control, b.chr0, b.chr1, b.prg, b.wrote, b.last_write_cycle, b.chr_ram,
         b.outer_prg, b.prg_ram_banks);
    } else if constexpr (std::is_same_v<T, Mmc3>) {
      io(b.select, b.regs, b.mirroring, b.irq_latch, b.irq_counter, b.irq_reload, b.irq_enabled, b.irq_pending,
         b.a12_high, b.a12_low_since, b.ram_protect);
    } else if constexpr (is_latch_board<T>::value) {
      io(b.prg, b.chr, b.latch, b.mirroring);
    } else if constexpr (std::is_same_v<T, Camerica>) {
      io(b.single_screen);
    } else if constexpr (std::is_same_v<T, Namco108>) {
      io(b.select, b.regs);
    } else {
      // A board with members of its own must have them listed above.
      static_assert(std::is_empty_v<T>, "list this board's members in nes/state.cpp");
    }
  }

  // `prg_ram` bytes of PRG RAM: what the loaded image fixes, never a number read back.
  template <typename Io, typename S>
  static void cartridge(Io& io, S& c, std::size_t prg_ram) {
    std::visit([&](auto& b) { board(io, b); }, c.board_);
    // prg_slot_ is left out: point_prg works it out from banks_.prg after a load.
    auto& k = c.banks_;
    io(k.prg, k.chr, k.nt, k.prg_ram, k.prg_ram_enabled, k.prg_ram_writable, k.prg_8k_count, k.chr_1k_count,
       k.prg_ram_8k_count, k.four_screen);
    io(c.a12_, c.irq_);
    io.bytes(c.prg_ram_.data(), prg_ram);
    if (!c.chr_rom_) io(c.chr_ram_);
    io(c.ciram_);
  }
  static std::size_t prg_ram_used(const Cartridge& c) {
    return std::min<std::size_t>(std::size_t{c.banks_.prg_ram_8k_count} * kPrgRamWindowBytes, kMaxPrgRamBytes);
  }

  template <typename Io, typename S>
  static void pads(Io& io, S& p) {
    io(p.buttons_, p.shift_, p.strobe_);
  }

  // The wait-loop record (loop_quiet_, loop_regs_, loop_master_) is left out: each
  // run_frame starts it afresh. deadline_ is left out too: load works it out again from the
  // three times it is the earliest of.
  template <typename Io, typename S>
  static void console_rest(Io& io, S& c) {
    io(c.ram_, c.master_, c.ppu_deadline_, c.status_steady_until_, c.irq_poll_at_, c.apu_base_,
       c.apu_event_at_, c.apu_irq_at_, c.irq_at_, c.dma_at_, c.lock_step_, c.a12_irq_, c.nmi_line_, c.nmi_edge_,
       c.nmi_edge_at_);
    io(c.dma_clocks_, c.open_bus_, c.internal_bus_, c.dma_holds_bus_, c.oam_dma_pending_, c.oam_dma_page_, c.oam_dma_seen_, c.picture_mask_, c.render_rgba_, c.concurrent_dpad_,
       c.dma_halts_, c.strobe_at_, c.strobe_value_, c.dmc_abort_, c.pressed_, c.pad_read_cycle_, c.pad_read_value_);
  }

  template <typename Io, typename S>
  static void parts(Io& io, S& c, Picture picture) {
    cpu(io, c.cpu_);
    ppu(io, c.ppu_, picture);
    apu(io, c.apu_);
    pads(io, c.pads_);
    console_rest(io, c);
  }

  static std::size_t size(const Console& c, Picture picture) {
    Counter count;
    parts(count, c, picture);
    cartridge(count, c.cart_, prg_ram_used(c.cart_));
    return kPrefixBytes + count.size();
  }

  static void save(const Console& c, Picture picture, std::uint8_t* out) {
    Writer w(out);
    w(kStateLayout, static_cast<std::uint8_t>(picture), static_cast<std::uint8_t>(c.cart_.board_.index()));
    parts(w, c, picture);
    cartridge(w, c.cart_, prg_ram_used(c.cart_));
  }

  // Everything read back that indexes memory or a table, against what the image fixes.
  static bool fits(const Console& c, const Console& target) {
    const Banks& k = c.cart_.banks_;
    const Banks& t = target.cart_.banks_;
    if (k.prg_8k_count != t.prg_8k_count || k.chr_1k_count != t.chr_1k_count ||
        k.prg_ram_8k_count != t.prg_ram_8k_count || k.four_screen != t.four_screen)
      return false;
    for (const std::uint32_t at : k.prg) {
      if (at % kPrgSlotBytes != 0 || at / kPrgSlotBytes >= k.prg_8k_count) return false;
    }
    for (const std::uint32_t at : k.chr) {
      if (at % kChrSlotBytes != 0 || at / kChrSlotBytes >= k.chr_1k_count) return false;
    }
    for (const std::uint16_t at : k.nt) {
      if (at % kNametableBytes != 0 || at + kNametableBytes > kCiramBytes) return false;
    }
    if (k.prg_ram % kPrgRamWindowBytes != 0 || k.prg_ram + kPrgRamWindowBytes > prg_ram_used(c.cart_)) return false;
    const bool latches_fit = std::visit(
        [](const auto& b) {
          if constexpr (is_latch_board<std::remove_cvref_t<decltype(b)>>::value) return b.latch[0] <= 1 && b.latch[1] <= 1;
          return true;
        },
        c.cart_.board_);
    if (!latches_fit) return false;

    // The clocks must keep their order and stay near one another: a PPU or APU far behind the
    // CPU, or a catch-up deadline far ahead, would make the next frame take for ever.
    constexpr std::uint64_t kFrameDots = std::uint64_t{kDotsPerScanline} * kScanlinesPerFrame;
    constexpr std::uint64_t kNear = 2 * kFrameDots;  // dots; the PPU catches up at least once a frame
    const std::uint64_t now_dot = c.ppu_dot(0);
    const std::uint64_t apu_now = c.apu_base_ + c.cycle();
    if (c.master_ > ~std::uint64_t{0} / 2 || c.apu_base_ > ~std::uint64_t{0} / 2) return false;
    if (c.ppu_.clock_ > now_dot || now_dot - c.ppu_.clock_ > kNear) return false;
    if (c.ppu_deadline_ > c.master_ + 4 * kNear) return false;
    if (c.apu_.cycle_ > apu_now || apu_now - c.apu_.cycle_ > kNear / 3) return false;
    // A $2001 or $2006 write or a $2007 read on its way takes effect a few dots on, never frames on.
    for (const std::uint64_t due : {c.ppu_.mask_at_, c.ppu_.data_fill_at_, c.ppu_.v_at_}) {
      if (due != Ppu::kNoFill && due > c.ppu_.clock_ + kNear) return false;
    }

    const Ppu& p = c.ppu_;
    // Registers as wide as the chip's: the fine X scroll indexes a pixel row.
    if (p.fine_x_ > 7 || p.v_ > 0x7FFF || p.t_ > 0x7FFF || p.pending_v_ > 0x7FFF) return false;
    if (p.scanline_ < 0 || p.scanline_ > kPreRenderScanline || p.dot_ < 0 || p.dot_ >= kDotsPerScanline) return false;
    if (p.sprite_count_ < 0 || p.sprite_count_ > 8 || p.sprite_span_count_ < 0 || p.sprite_span_count_ > 8)
      return false;
    if (p.sprites_out_to_ < 0 || p.sprites_out_to_ >= kScreenWidth) return false;
    if (p.corrupt_row_ < 0 || p.corrupt_row_ > 31) return false;  // an OAM row, a secondary OAM byte
    if (p.data_stage_ > 3) return false;  // the dots of a $2007 read's access
    for (const std::uint8_t e : p.emphasis_) {
      if (e > 7) return false;
    }

    const Apu& a = c.apu_;
    if (a.frame_.index >= (a.frame_.five_step ? 5 : 6) || a.noise_.period_index > 15 || a.dmc_.rate_index > 15) return false;
    if (a.triangle_.step > 31) return false;
    for (const auto& pulse : a.pulse_) {
      if (pulse.duty > 3 || pulse.step > 7) return false;
    }
    return true;
  }

  static base::Status load(Console& target, std::span<const std::uint8_t> bytes) {
    const auto refuse = [] { return std::unexpected(std::string("The saved state does not fit this cartridge")); };
    if (bytes.size() < kPrefixBytes) return refuse();
    std::uint32_t layout = 0;
    std::memcpy(&layout, bytes.data(), 4);
    const std::uint8_t picture = bytes[4];
    if (layout != kStateLayout || picture > 1 || bytes[5] != target.cart_.board_.index()) return refuse();
    const auto with = static_cast<Picture>(picture);
    if (bytes.size() != size(target, with)) return refuse();

    // Read into a copy, so that bytes that do not fit change nothing.
    Console c = target;
    Reader r(bytes.data() + kPrefixBytes);
    parts(r, c, with);
    cartridge(r, c.cart_, prg_ram_used(target.cart_));
    if (!fits(c, target)) return refuse();
    c.refresh_deadline();
    c.ppu_.line_sprites_height_ = 0;
    c.cart_.point_prg();
    if (with == Picture::With) c.ppu_.convert_rgba();
    target = std::move(c);
    return {};
  }
};

std::size_t state_size(const Console& console, Picture picture) {
  return StateAccess::size(console, picture);
}

void save_state(const Console& console, Picture picture, std::span<std::uint8_t> out) {
  StateAccess::save(console, picture, out.data());
}

base::Status load_state(Console& console, std::span<const std::uint8_t> bytes) {
  return StateAccess::load(console, bytes);
}

}  // namespace nes
