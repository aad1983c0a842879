#pragma once
// nes::Ppu: the 2C02, stepped dot by dot. Background and sprite fetches go through the
// cartridge as the hardware makes them, so boards that watch the PPU address (MMC3's A12,
// MMC2's latches) see every fetch. A plain value: copying it copies the whole chip.
//
// Frame layout: `indices` holds one byte per pixel, the 6-bit colour index after the
// grey-scale bit; emphasis is kept per scanline (the PPUMASK bits 5-7 in effect when the
// line started) and applied only in the RGBA conversion.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "cartridge.hpp"
#include "constants.hpp"
#include "ppu_address.hpp"

namespace nes {

namespace ppu_reg {
inline constexpr std::uint16_t kCtrl = 0;
inline constexpr std::uint16_t kMask = 1;
inline constexpr std::uint16_t kStatus = 2;
inline constexpr std::uint16_t kOamAddr = 3;
inline constexpr std::uint16_t kOamData = 4;
inline constexpr std::uint16_t kScroll = 5;
inline constexpr std::uint16_t kAddr = 6;
inline constexpr std::uint16_t kData = 7;
}  // namespace ppu_reg

namespace ctrl_bit {
inline constexpr std::uint8_t kIncrement32 = 0x04;
inline constexpr std::uint8_t kSpriteTable = 0x08;
inline constexpr std::uint8_t kBackgroundTable = 0x10;
inline constexpr std::uint8_t kSprite16 = 0x20;
inline constexpr std::uint8_t kNmi = 0x80;
}  // namespace ctrl_bit

namespace mask_bit {
inline constexpr std::uint8_t kGrey = 0x01;
inline constexpr std::uint8_t kBackgroundLeft = 0x02;
inline constexpr std::uint8_t kSpritesLeft = 0x04;
inline constexpr std::uint8_t kBackground = 0x08;
inline constexpr std::uint8_t kSprites = 0x10;
inline constexpr std::uint8_t kRendering = kBackground | kSprites;
}  // namespace mask_bit

namespace status_bit {
inline constexpr std::uint8_t kOverflow = 0x20;
inline constexpr std::uint8_t kSprite0 = 0x40;
inline constexpr std::uint8_t kVblank = 0x80;
}  // namespace status_bit

inline constexpr int kVblankScanline = 241;
inline constexpr int kPreRenderScanline = 261;

/// The core's NTSC palette: 64 colours x 8 emphasis combinations, RGBA bytes in memory order.
const std::array<std::uint32_t, 512>& rgba_palette();

class Ppu {
 public:
  friend struct StateAccess;  // nes/state.cpp saves and restores every member
  void power();
  void reset();

  /// Runs the PPU until it has executed `target` dots since power-up.
  void run_to(std::uint64_t target, Cartridge& cart);
  /// Dots until the next moment the CPU could notice without touching a register: the
  /// frame completing, the vblank flag (and with it the NMI line) being set or cleared.
  /// With `a12_window`, also the sprite and prefetch dots (257-340) of rendered lines,
  /// where a board counting A12 rises (MMC3) can raise its IRQ: inside them it is 0.
  /// May be early, never late.
  std::uint64_t dots_to_next_event(bool a12_window) const;
  std::uint64_t dots_to_frame_event() const;
  std::uint64_t clock() const { return clock_; }

  std::uint8_t read_register(std::uint16_t reg, Cartridge& cart);

  /// The dot clock before which a PPUSTATUS read sees the status bits as they are now,
  /// whatever the PPU's own running does: the next vblank set or clear, sprite-0 hit or
  /// overflow that could happen, from the sprites' places in OAM (may be early, never
  /// late). Holds until PPUCTRL, PPUMASK or OAM change. Polling loops read $2002 ahead of
  /// the PPU up to there, so the PPU catches up in whole lines.
  std::uint64_t status_steady_until() const;
  /// A PPUSTATUS read at dot clock `at` (>= clock(), before status_steady_until()): the
  /// same result and effects as running to `at` and reading the register.
  std::uint8_t read_status(std::uint64_t at);
  /// Same decode as read_register without side effects (no flag clear, no buffer, no bus).
  std::uint8_t peek_register(std::uint16_t reg, const Cartridge& cart) const;
  void write_register(std::uint16_t reg, std::uint8_t value, Cartridge& cart);
  /// A write made at dot clock `at` (>= clock()) that sets only the scroll latch t and the
  /// write toggle ($2005's second write, $2006's first), applied at once ahead of the PPU
  /// when the PPU does not copy t into v before `at`: the same result as running to `at`
  /// and writing. False, with nothing done, for any other write.
  bool write_latch_ahead(std::uint16_t reg, std::uint8_t value, std::uint64_t at);
  /// One byte of OAM DMA ($2004 write).
  void write_oam_dma(std::uint8_t value) { write_oam_data(value); }
  /// A $2004 write made at dot clock `at` (>= clock()), applied ahead of the PPU when no
  /// rendering line comes before it: the same result as running to `at` and writing.
  /// False, with nothing done, otherwise.
  bool write_oam_ahead(std::uint8_t value, std::uint64_t at);

  /// NMI output: vertical blank flag AND the PPUCTRL NMI enable.
  bool nmi_line() const { return (status_ & status_bit::kVblank) && (ctrl_ & ctrl_bit::kNmi); }

  /// Palette RAM read without side effects, $3F00-$3FFF mirrored.
  std::uint8_t palette_peek(std::uint16_t addr) const { return palette_[palette_index(addr)]; }

  /// Complete frames since power-up (increments when the picture's last line is done).
  std::uint64_t frame() const { return frame_; }
  int scanline() const { return scanline_; }
  int dot() const { return dot_; }
  std::uint8_t ctrl() const { return ctrl_; }
  std::uint8_t mask() const { return mask_; }

  std::span<const std::uint8_t, kFramePixels> indices() const { return indices_; }
  std::span<const std::uint8_t, kRgbaBytes> rgba() const { return picture_->rgba; }
  std::span<const std::uint8_t, kPaletteBytes> palette() const { return palette_; }
  std::span<const std::uint8_t, kOamBytes> oam() const { return oam_; }

  /// Converts the palette-index frame to RGBA with the core's palette and emphasis.
  void convert_rgba();
  /// Lets go of a picture shared with the PPU this one was copied from (so that one converts
  /// its next frame in place) and shows a blank one until this one converts its own.
  void release_rgba();

 private:
  static std::size_t palette_index(std::uint16_t addr) {
    std::size_t i = addr & 0x1F;
    if ((i & 0x13) == 0x10) i &= 0x0F;  // $3F10/14/18/1C mirror the backdrop entries
    return i;
  }
  bool rendering() const { return (mask_ & mask_bit::kRendering) != 0; }
  void run_spans(std::uint64_t target, Cartridge& cart);
  void step(Cartridge& cart);
  void next_line();  // after a line's last dot
  // Rendering switched on again: the sprites fetched before move where their counters
  // and shifters now put them.
  void resume_sprites();
  // A sprite's eight pixel bytes into the sprite line at x, under those already there.
  void lay_sprite(int x, std::uint64_t pixels);
  // Whole spans of a line at once, doing exactly what stepping their dots would do
  // (ppu_batch.cpp). Used when the console lets the PPU run ahead without CPU contact.
  void batch_visible(Cartridge& cart);
  template <bool Watched>
  void batch_visible_line(Cartridge& cart);
  // Whole tile slots of a visible line from the one starting at dot_ (8k+1).
  void batch_visible_slots(Cartridge& cart, int slots);
  template <bool Watched>
  void batch_visible_slots(Cartridge& cart, int slots);
  // Sprite pixels over the background pixels x_from .. x_to-1 of the line at `out` (the
  // line's first pixel); opaque[x + offset] is 1 where the background pixel x is opaque.
  void composite_sprites(std::uint8_t* out, const std::uint8_t* opaque, int offset, int x_from, int x_to);
  void batch_sprite_fetches(Cartridge& cart);
  // Dot 257 of a rendering line: the last background shift, horizontal scroll copied from t,
  // and the sprite line emptied for the fetches that follow.
  void start_sprite_fetches();
  void batch_prefetch(Cartridge& cart);
  // Dots 339-340 of a rendering line (339 alone where the odd frame drops 340), to the next
  // line; false when `remaining` dots do not reach its end.
  bool finish_line(Cartridge& cart, std::uint64_t remaining);
  // Parts of a line up to (not including) dot `end`, for a catch-up that stops inside it.
  void render_span(Cartridge& cart, int end);  // picture (1-256) or prefetch (321-336) dots
  template <bool Watched>
  void render_span_from(Cartridge& cart, int end);
  void sprite_span(Cartridge& cart, int end);  // 257-320
  void blank_span(int end);                    // rendering off, 1-336
  void render_dot(Cartridge& cart);
  // Pixel x from the background shifters' bit `bit` (15 - fine X on the pixel's own dot).
  void output_pixel(int x, int bit);
  // Pixels x0 .. x0+count-1 (at most 8, inside one tile slot); the four bytes are the
  // shifters from bit 15 - fine X down, as they stand on the first pixel's dot.
  void draw_pixels(int x0, int count, std::uint8_t lo, std::uint8_t hi, std::uint8_t attr_lo,
                   std::uint8_t attr_hi);
  void fetch_background(Cartridge& cart);
  void evaluate_sprites();
  const std::array<std::uint64_t, kScreenHeight>& line_sprites(int height);
  template <bool Offset>  // OAMADDR is not 0 at dot 65
  void evaluate_sprites_from();
  // With fewer than eight sprites found, each sprite out of range still had its Y byte
  // written to secondary OAM's next free slot: the last sprite's stays there.
  void keep_last_y(bool out_of_range, std::uint8_t y) {
    if (out_of_range) secondary_[static_cast<std::size_t>(sprite_count_ * 4)] = y;
  }
  // What a $2004 read sees while rendering: the OAM bus of evaluation and fetches.
  std::uint8_t oam_bus() const;
  // Dots 65-256: the OAM byte evaluation reads at dot d, as an offset from its start.
  // ... and whether the bus then holds a secondary OAM byte instead (its address, else -1).
  struct EvaluationBus {
    int index;
    int secondary;
  };
  EvaluationBus evaluation_at(int d) const;
  // Pre-render dot 1 with rendering on.
  void start_frame_oam();
  // Dots from a $2001 write to the dot where the PPU takes it.
  static constexpr std::uint64_t kMaskDelay = 3;
  void apply_mask();
  // Dots from a $2006 write completing the address to the dot where v takes it: the
  // write ends with the CPU cycle, a dot on, and v loads on the next.
  static constexpr std::uint64_t kAddressDelay = 2;
  void apply_address(Cartridge& cart);
  // The odd frame's dropped dot goes with rendering as the PPU takes it by dot 340: decided
  // on dot 338 (at clock `at`), with a $2001 write still on its way counted.
  bool renders_at_skip(std::uint64_t at) const {
    return ((mask_at_ <= at + kMaskDelay ? pending_mask_ : mask_) & mask_bit::kRendering) != 0;
  }
  // Dots from there to the dot where the OAM corruption it seeds is decided.
  static constexpr int kRenderingOffDelay = 0;
  // Dots from the start of a $2002 read to the moment it samples the sprite flags.
  static constexpr std::uint64_t kSpriteFlagsLag = 2;
  int secondary_address(int d) const;
  void corrupt_oam_row();
  // Pre-render dot 1: the vblank, sprite 0 hit and overflow flags go.
  void clear_frame_flags() {
    status_ &=
        static_cast<std::uint8_t>(~(status_bit::kVblank | status_bit::kSprite0 | status_bit::kOverflow));
  }
  // Rendering off: the backdrop shows, or the palette entry v points at.
  std::uint8_t blank_colour() const {
    const std::uint8_t c = (v_ & 0x3F00) == 0x3F00 ? palette_[palette_index(v_)] : palette_[0];
    return (mask_ & mask_bit::kGrey) ? static_cast<std::uint8_t>(c & 0x30) : c;
  }
  // No sprite pixel and no span on the line (only a used line holds pixels to clear).
  void clear_sprite_line() {
    if (sprite_line_used_) sprite_line_.fill(0);
    sprite_line_used_ = false;
    sprite_span_count_ = 0;
  }
  // The pre-render line's dot 65 evaluates no sprites: nothing is drawn on the first line.
  void skip_evaluation() {
    sprite_count_ = 0;
    secondary_.fill(0xFF);
  }
  void fetch_sprite(Cartridge& cart, int slot);
  std::uint16_t sprite_pattern_address(int slot) const;
  // The address the rendering fetch of the current dot puts on the PPU bus.
  std::uint16_t fetch_address() const;
  // Dots from a $2007 read (made while rendering) to its own memory read.
  static constexpr std::uint64_t kDataReadDots = 5;
  // That read's dots, each at data_fill_at_: the buffer's fill and v's step.
  void finish_data_read(Cartridge& cart);
  // A $2006 write moved v from old_v between a fetch's ALE dot and its read.
  void reread_with_new_v(const Cartridge& cart, std::uint16_t old_v);
  void refetch_through_latch(Cartridge& cart, int ale_dot, std::uint8_t low);
  // Slot `slot`'s pattern byte (`high` plane or low) read again as `value`.
  void refetch_sprite(Cartridge& cart, int slot, bool high, std::uint8_t value);
  // A fetched sprite row as pixel bytes (see sprite_line_), from its two pattern bytes.
  std::uint64_t sprite_row(int slot, std::uint8_t lo, std::uint8_t hi) const;
  void increment_x() { v_ = vram::next_coarse_x(v_); }
  // The background pipeline's per-dot shift, and the next tile loaded into the low bytes.
  // What comes in from the right shows only where a reload was missed (rendering off over
  // it): 0 into the low pattern plane, 1 into the high one, and into each attribute plane
  // its latch, which the reload sets with the low byte, so bit 0 holds it.
  static std::uint16_t shift_in(std::uint16_t r, int dots, bool ones) {
    return static_cast<std::uint16_t>((r << dots) | (ones ? (1u << dots) - 1 : 0u));
  }
  static void shift_planes(std::uint16_t& lo, std::uint16_t& hi, std::uint16_t& attr_lo,
                           std::uint16_t& attr_hi, int dots) {
    lo = static_cast<std::uint16_t>(lo << dots);
    hi = shift_in(hi, dots, true);
    attr_lo = shift_in(attr_lo, dots, attr_lo & 1);
    attr_hi = shift_in(attr_hi, dots, attr_hi & 1);
  }
  void shift_background(int dots = 1) { shift_planes(bg_lo_, bg_hi_, attr_lo_, attr_hi_, dots); }
  void reload_background() {
    bg_lo_ = static_cast<std::uint16_t>((bg_lo_ & 0xFF00) | next_lo_);
    bg_hi_ = static_cast<std::uint16_t>((bg_hi_ & 0xFF00) | next_hi_);
    attr_lo_ = static_cast<std::uint16_t>((attr_lo_ & 0xFF00) | ((next_attr_ & 1) ? 0xFF : 0));
    attr_hi_ = static_cast<std::uint16_t>((attr_hi_ & 0xFF00) | ((next_attr_ & 2) ? 0xFF : 0));
  }
  std::uint16_t background_table() const { return (ctrl_ & ctrl_bit::kBackgroundTable) ? 0x1000 : 0x0000; }
  void increment_y();
  void write_oam_data(std::uint8_t value);
  void latch_scroll_y(std::uint8_t value);
  void latch_address_high(std::uint8_t value);
  // Dots from here until the next dot that copies the horizontal (dot 257) or vertical
  // (pre-render dots 280-304) part of t into v while rendering; may be early, never late.
  std::uint64_t dots_to_t_copy(bool horizontal) const;
  void increment_v(Cartridge& cart);
  // An unrefreshed open-bus bit reads back as 0 after about 600 ms (ppu_open_bus readme).
  static constexpr std::uint64_t kDecayDots = 341ull * 262 * 36;
  std::uint8_t decayed_bus() const { return decayed_bus(clock_); }
  std::uint8_t decayed_bus(std::uint64_t now) const {
    return now <= bus_fresh_until_ ? io_bus_ : decayed_bus_slow(now);  // else a bit may have decayed
  }
  std::uint8_t decayed_bus_slow(std::uint64_t now) const;
  void refresh_bus(std::uint8_t value, std::uint8_t bits) { refresh_bus(value, bits, clock_); }
  void refresh_bus(std::uint8_t value, std::uint8_t bits, std::uint64_t now) {
    const std::uint8_t kept = decayed_bus(now) & static_cast<std::uint8_t>(~bits);
    io_bus_ = static_cast<std::uint8_t>(kept | (value & bits));
    for (int bit = 0; bit < 8; ++bit) {
      if ((bits >> bit) & 1) bus_refreshed_[static_cast<std::size_t>(bit)] = now;
    }
    // bus_fresh_until_ stays at or before the first moment a driven 1 can decay: the bits
    // just driven outlast every kept one, so only a bound already passed is worked out again.
    if (!kept) {
      bus_fresh_until_ = now + kDecayDots;
    } else if (now > bus_fresh_until_) {
      bus_fresh_until_ = bus_fresh_bound(kept, now);
    }
  }
  std::uint64_t bus_fresh_bound(std::uint8_t kept, std::uint64_t now) const;

  // Registers and internal latches.
  std::uint8_t ctrl_ = 0, mask_ = 0, status_ = 0, oam_addr_ = 0;
  std::uint16_t v_ = 0, t_ = 0;
  std::uint8_t fine_x_ = 0;
  bool w_ = false;
  std::uint8_t read_buffer_ = 0;
  static constexpr std::uint64_t kNoFill = ~std::uint64_t{0};
  std::uint64_t data_fill_at_ = kNoFill;     // next dot clock of a $2007 read's access while rendering
  std::uint8_t data_stage_ = 0;              // which of its dots (finish_data_read)
  std::array<std::uint16_t, 2> data_bus_{};  // the addresses (or pins) of the dots before its read
  std::uint8_t io_bus_ = 0;
  std::array<std::uint64_t, 8> bus_refreshed_{};  // dot clock at which each bit was last driven
  std::uint64_t bus_fresh_until_ = 0;             // no bit of io_bus_ decays up to this dot clock
  bool suppress_vblank_ = false;
  std::uint64_t last_data_read_ = ~0ull >> 1;   // dot clock of the last $2007 read
  std::uint64_t rendering_since_ = ~0ull >> 1;  // dot clock rendering was last switched on
  std::uint64_t rendering_off_since_ = 0;       // dot clock rendering was last switched off
  bool sprites_expire_ = false;                 // the fetched sprites' counters ran while it was off
  int corrupt_row_ = 0;  // OAM row the next rendering dot overwrites with row 0 (0: none)
  std::uint8_t pending_mask_ = 0;
  std::uint64_t mask_at_ = kNoFill;  // dot clock a $2001 write takes effect
  std::uint16_t pending_v_ = 0;
  std::uint64_t v_at_ = kNoFill;  // dot clock v takes a $2006 write's address

  // Position.
  int scanline_ = 0;
  int dot_ = 0;
  bool odd_frame_ = false;
  bool skip_dot_ = false;
  std::uint64_t clock_ = 0;
  std::uint64_t frame_ = 0;

  // Background pipeline.
  std::uint16_t bg_lo_ = 0, bg_hi_ = 0;      // pattern shifters, next tile in the low byte
  std::uint16_t attr_lo_ = 0, attr_hi_ = 0;  // attribute shifters, expanded to 8 bits per tile
  std::uint8_t next_tile_ = 0, next_attr_ = 0, next_lo_ = 0, next_hi_ = 0;

  // Sprites: secondary OAM for the next line and that line's pixels, prepared during
  // the previous line's fetches. A pixel byte: bits 0-3 colour (palette 4-7), bit 5
  // behind the background, bit 6 from sprite 0; 0 is transparent.
  std::array<std::uint8_t, 32> secondary_{};
  int sprite_count_ = 0;
  bool sprite0_next_ = false;
  bool sprite0_line_ = false;
  int overflow_dot_ = -1;
  std::array<std::uint8_t, 256 + 8> sprite_line_{};  // room for a sprite starting at x = 255
  bool sprite_line_used_ = false;                    // any sprite pixel in sprite_line_
  int sprites_out_to_ = 0;                           // sprite line pixels out when rendering went off
  std::array<std::uint8_t, 8> sprite_spans_{};       // left edges of the sprites drawn there
  std::array<std::uint64_t, 8> slot_pixels_{};       // their eight pixel bytes, as fetched
  std::array<std::uint64_t, 8> leftover_{};          // per slot: pixels past the line's end, not out
  int sprite_span_count_ = 0;
  std::array<std::uint8_t, 8> slot_lo_{};
  // Bit n of line L: sprite n's Y puts it in range on line L, for the sprite height
  // line_sprites_height_ (0: to be worked out again, after an OAM write).
  std::array<std::uint64_t, kScreenHeight> line_sprites_{};
  int line_sprites_height_ = 0;

  std::array<std::uint8_t, kPaletteBytes> palette_{};
  std::array<std::uint8_t, kOamBytes> oam_{};
  std::array<std::uint8_t, kScreenHeight> emphasis_{};
  std::array<std::uint8_t, kFramePixels> indices_{};
  // The RGBA picture is output, not chip state, and large: copies share it until one of
  // them converts a new frame (copy on write keeps a console copy cheap). It keeps the
  // indices and emphasis each of its lines was converted from, so that a conversion leaves
  // the lines that came out the same as before alone.
  struct Picture {
    std::array<std::uint8_t, kRgbaBytes> rgba;
    std::array<std::uint8_t, kFramePixels> indices;
    std::array<std::uint8_t, kScreenHeight> emphasis;
    bool converted = false;  // else rgba, indices and emphasis mean nothing yet
  };
  std::shared_ptr<Picture> picture_;
};

}  // namespace nes
