// The 2C02: registers, dot sequencing, background and sprite pipelines.
#include "ppu.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "ppu_address.hpp"

namespace nes {

namespace {

constexpr std::uint64_t kDataReadBusyDots = 6;

// The PPU's composite signal levels (low and high voltage of each luminance row,
// relative to sync), as measured on NTSC 2C02s; a colour is a square wave between them.
constexpr double kLow[4] = {0.228, 0.312, 0.552, 0.880};
constexpr double kHigh[4] = {0.616, 0.840, 1.100, 1.100};
constexpr double kBlack = 0.312;
constexpr double kWhite = 1.100;
// Where the decoder's colour reference sits against the PPU's twelve hue phases: hue 6
// then decodes red, 10 green and 2 blue, as a television shows them.
constexpr double kReferencePhase = 4.0;

std::array<std::uint32_t, 512> build_palette() {
  std::array<std::uint32_t, 512> out{};
  const double pi = std::acos(-1.0);
  for (int emphasis = 0; emphasis < 8; ++emphasis) {
    for (int index = 0; index < 64; ++index) {
      int hue = index & 0x0F;
      int level = (index >> 4) & 3;
      double lo = kLow[level], hi = kHigh[level];
      if (hue == 0) lo = hi;
      if (hue == 0x0D) hi = lo;
      if (hue >= 0x0E) lo = hi = kBlack;
      // Demodulate the square wave: luma is its mean, chroma its fundamental at the hue's phase.
      double y = 0, i = 0, q = 0;
      for (int phase = 0; phase < 12; ++phase) {
        bool on = hue >= 1 && hue <= 12 ? ((hue + phase) % 12) < 6 : hue == 0;
        double signal = on ? hi : lo;
        // Emphasis darkens the signal during the phases of the two other colours.
        bool dim = ((emphasis & 1) && ((0 + phase) % 12) < 6) || ((emphasis & 2) && ((4 + phase) % 12) < 6) ||
                   ((emphasis & 4) && ((8 + phase) % 12) < 6);
        if (dim && hue < 0x0E) signal *= 0.746;
        double level_norm = (signal - kBlack) / (kWhite - kBlack);
        double angle = pi * (phase + kReferencePhase) / 6.0;
        y += level_norm;
        i += level_norm * std::cos(angle);
        q += level_norm * std::sin(angle);
      }
      y /= 12;
      i /= 12;
      q /= 12;
      double sat = 1.0;
      double r = y + sat * (0.956 * i + 0.621 * q);
      double g = y + sat * (-0.272 * i - 0.647 * q);
      double b = y + sat * (-1.106 * i + 1.703 * q);
      auto to_byte = [](double c) {
        c = std::clamp(c, 0.0, 1.0);
        return static_cast<std::uint32_t>(std::lround(std::pow(c, 1.0 / 1.1) * 255.0));
      };
      std::uint8_t bytes[4] = {static_cast<std::uint8_t>(to_byte(r)), static_cast<std::uint8_t>(to_byte(g)),
                               static_cast<std::uint8_t>(to_byte(b)), 0xFF};
      std::uint32_t word = 0;
      std::memcpy(&word, bytes, 4);
      out[static_cast<std::size_t>((emphasis << 6) | index)] = word;
    }
  }
  return out;
}

}  // namespace

const std::array<std::uint32_t, 512>& rgba_palette() {
  static const std::array<std::uint32_t, 512> palette = build_palette();
  return palette;
}

void Ppu::power() {
  *this = Ppu{};
  convert_rgba();
}

void Ppu::reset() {
  ctrl_ = 0;
  mask_ = 0;
  w_ = false;
  // The buffer is cleared while reset is held, after any fill a $2007 read had begun.
  read_buffer_ = 0;
  data_fill_at_ = kNoFill;
  mask_at_ = kNoFill;  // a $2001 or $2006 write on its way is lost with the rest
  v_at_ = kNoFill;
  odd_frame_ = false;
}

// `now` may trail a refresh: a status read answered ahead of the PPU (read_status) stamps
// the bus with the read's own dot clock.
std::uint8_t Ppu::decayed_bus_slow(std::uint64_t now) const {
  std::uint8_t v = io_bus_;
  for (int bit = 0; bit < 8; ++bit) {
    if ((v >> bit) & 1) {
      const std::uint64_t refreshed = bus_refreshed_[static_cast<std::size_t>(bit)];
      if (now > refreshed && now - refreshed > kDecayDots) v &= static_cast<std::uint8_t>(~(1u << bit));
    }
  }
  return v;
}

std::uint64_t Ppu::bus_fresh_bound(std::uint8_t kept, std::uint64_t now) const {
  std::uint64_t oldest = now;
  for (int bit = 0; bit < 8; ++bit) {
    if ((kept >> bit) & 1) oldest = std::min(oldest, bus_refreshed_[static_cast<std::size_t>(bit)]);
  }
  return oldest + kDecayDots;
}

std::uint8_t Ppu::read_status(std::uint64_t at) {
  const std::uint8_t result = static_cast<std::uint8_t>((status_ & 0xE0) | (decayed_bus(at) & 0x1F));
  refresh_bus(result, 0xE0, at);
  status_ &= static_cast<std::uint8_t>(~status_bit::kVblank);
  w_ = false;
  return result;
}

std::uint8_t Ppu::peek_register(std::uint16_t reg, const Cartridge& cart) const {
  (void)cart;
  switch (reg & 7) {
    case ppu_reg::kStatus:
      return static_cast<std::uint8_t>((status_ & 0xE0) | (decayed_bus() & 0x1F));
    case ppu_reg::kOamData:
      return oam_[oam_addr_];
    case ppu_reg::kData:
      if ((v_ & kPpuAddressMask) >= kPaletteStart) {
        std::uint8_t c = palette_[palette_index(v_)];
        if (mask_ & mask_bit::kGrey) c &= 0x30;
        return static_cast<std::uint8_t>(c | (decayed_bus() & 0xC0));
      }
      return read_buffer_;
    default:
      return decayed_bus();
  }
}

std::uint8_t Ppu::read_register(std::uint16_t reg, Cartridge& cart) {
  switch (reg & 7) {
    case ppu_reg::kStatus: {
      // Reading one dot before the flag would be set reads it clear and keeps it from being set.
      if (scanline_ == kVblankScanline && dot_ == 1) suppress_vblank_ = true;
      // The vblank flag is latched as the read starts (M2 rising), the sprite flags as it
      // ends, about two dots later (M2's duty cycle; AccuracyCoin's $2002 flag timing): the
      // PPU runs on to there first, unless no flag can change on the way.
      const std::uint64_t start = clock_;
      if (start + kSpriteFlagsLag < status_steady_until()) return read_status(start);
      // The read clears the vblank flag it saw; one set while it goes on stays set.
      const std::uint8_t vblank = status_ & status_bit::kVblank;
      status_ &= static_cast<std::uint8_t>(~status_bit::kVblank);
      w_ = false;
      // A sprite flag set reaches the read's end some dots after the dot whose work sets
      // it (sprite 0: one, its pixel's hit is flagged a dot after the pixel's dot; overflow:
      // two, AccuracyCoin's $2002 flag timing), the pre-render line's clear at once. Sets
      // only add bits and the clear only removes them: the read sees a flag set in time and
      // still set at its end.
      static_assert(kSpriteFlagsLag == 2, "overflow sampled as the read starts, sprite 0 a dot on");
      std::uint8_t set_by = status_ & status_bit::kOverflow;
      run_to(start + 1, cart);
      set_by |= status_ & status_bit::kSprite0;
      run_to(start + kSpriteFlagsLag, cart);
      const auto result = static_cast<std::uint8_t>(
          vblank | (status_ & set_by & (status_bit::kSprite0 | status_bit::kOverflow)) |
          (decayed_bus(start) & 0x1F));
      refresh_bus(result, 0xE0, start);
      return result;
    }
    case ppu_reg::kOamData: {
      std::uint8_t result = oam_[oam_addr_];
      // While rendering, the read sees what sprite evaluation and the sprite fetches have
      // on the OAM bus.
      if (rendering() && (scanline_ < kScreenHeight || scanline_ == kPreRenderScanline)) result = oam_bus();
      refresh_bus(result, 0xFF);
      return result;
    }
    case ppu_reg::kData: {
      // A second read on the very next CPU cycle (a dummy read of LDA $2007,X followed by
      // the real one) finds the PPU still busy with the first: it sees the bus and changes
      // nothing (dmc_dma_during_read4 double_2007_read).
      if (clock_ - last_data_read_ < kDataReadBusyDots) return decayed_bus();
      last_data_read_ = clock_;
      std::uint16_t addr = v_ & kPpuAddressMask;
      std::uint8_t result;
      if (addr >= kPaletteStart) {
        std::uint8_t c = palette_[palette_index(addr)];
        if (mask_ & mask_bit::kGrey) c &= 0x30;
        result = static_cast<std::uint8_t>(c | (decayed_bus() & 0xC0));
        refresh_bus(result, 0x3F);
        read_buffer_ = cart.ppu_read(addr & 0x2FFF, clock_);  // the nametable byte underneath
      } else {
        result = read_buffer_;
        const std::uint8_t value = cart.ppu_read(addr, clock_);
        refresh_bus(result, 0xFF);
        if (rendering() && (scanline_ < kScreenHeight || scanline_ == kPreRenderScanline)) {
          // While rendering, the read's own memory access (finish_data_read) meets the
          // rendering fetches on the shared address/data pins; v moves on after it.
          data_fill_at_ = clock_ + kDataReadDots - 2;
          data_stage_ = 0;
          return result;
        }
        read_buffer_ = value;
      }
      increment_v(cart);
      return result;
    }
    default:
      return decayed_bus();
  }
}

void Ppu::write_register(std::uint16_t reg, std::uint8_t value, Cartridge& cart) {
  refresh_bus(value, 0xFF);
  switch (reg & 7) {
    case ppu_reg::kCtrl:
      ctrl_ = value;
      t_ = static_cast<std::uint16_t>((t_ & ~vram::kNametable) | ((value & 3) << 10));
      break;
    case ppu_reg::kMask:
      // The PPU takes the new value a few dots after the write (AccuracyCoin's BG serial-in
      // and stale sprite tests time rendering switched off and on by it).
      pending_mask_ = value;
      mask_at_ = clock_ + kMaskDelay;
      break;
    case ppu_reg::kStatus:
      break;
    case ppu_reg::kOamAddr:
      oam_addr_ = value;
      break;
    case ppu_reg::kOamData:
      write_oam_data(value);
      break;
    case ppu_reg::kScroll:
      if (!w_) {
        t_ = static_cast<std::uint16_t>((t_ & ~vram::kCoarseX) | (value >> 3));
        fine_x_ = value & 7;
      } else {
        latch_scroll_y(value);
      }
      w_ = !w_;
      break;
    case ppu_reg::kAddr:
      if (!w_) {
        latch_address_high(value);
      } else {
        t_ = static_cast<std::uint16_t>((t_ & 0xFF00) | value);
        // v takes t once the write has gone through (apply_address).
        pending_v_ = t_;
        v_at_ = clock_ + kAddressDelay;
      }
      w_ = !w_;
      break;
    case ppu_reg::kData: {
      std::uint16_t addr = v_ & kPpuAddressMask;
      if (addr >= kPaletteStart) {
        palette_[palette_index(addr)] = value & 0x3F;
      } else {
        cart.ppu_write(addr, value, clock_);
      }
      increment_v(cart);
      break;
    }
  }
}

void Ppu::apply_mask() {
  const std::uint8_t value = pending_mask_;
  mask_at_ = kNoFill;
  if (!rendering() && (value & mask_bit::kRendering)) rendering_since_ = clock_;
  // Rendering switched off inside a rendering line marks an OAM row for corruption
  // (corrupt_oam_row), picked by the secondary OAM address a few dots on.
  if (rendering() && !(value & mask_bit::kRendering) &&
      (scanline_ < kScreenHeight || scanline_ == kPreRenderScanline))
    corrupt_row_ = secondary_address(dot_ + kRenderingOffDelay);
  // OAMADDR is the evaluation's counter (AccuracyCoin's misaligned OAM test describes it
  // so); unverified: rendering switched off during a line's evaluation leaves it where
  // the evaluation had got to, and the next frame's start then copies that row over
  // sprites 0 and 1 (start_frame_oam).
  if (rendering() && !(value & mask_bit::kRendering) && scanline_ < kScreenHeight && dot_ >= 65 &&
      dot_ <= 256)
    oam_addr_ = static_cast<std::uint8_t>(oam_addr_ + evaluation_at(dot_).index);
  if (rendering() && !(value & mask_bit::kRendering)) {
    rendering_off_since_ = clock_;
    sprites_out_to_ = scanline_ < kScreenHeight && dot_ >= 1 && dot_ <= 256 ? dot_ - 1 : 0;
    // Off in a line's sprite fetches, before its dot 339: the counters of the sprites
    // fetched never start; off later, they run out while rendering is off.
    sprites_expire_ = !(dot_ >= 257 && dot_ < 340);
  } else if (!rendering() && (value & mask_bit::kRendering)) {
    resume_sprites();
  }
  mask_ = value;
}

void Ppu::apply_address(Cartridge& cart) {
  const std::uint16_t old_v = v_;
  v_ = pending_v_;
  v_at_ = kNoFill;
  if (rendering() && (scanline_ < kScreenHeight || scanline_ == kPreRenderScanline))
    reread_with_new_v(cart, old_v);
  cart.ppu_address(v_ & kPpuAddressMask, clock_);
}

void Ppu::latch_scroll_y(std::uint8_t value) {
  t_ = static_cast<std::uint16_t>((t_ & ~(vram::kFineY | vram::kCoarseY)) | ((value & 7) << vram::kFineYShift) |
                                  ((value & 0xF8) << (vram::kCoarseYShift - 3)));
}

void Ppu::latch_address_high(std::uint8_t value) {
  // Bit 14 of t is cleared: v's fifteenth bit (fine Y's top) cannot be set through $2006.
  t_ = static_cast<std::uint16_t>((t_ & 0x00FF) | ((value & 0x3F) << 8));
}

bool Ppu::write_latch_ahead(std::uint16_t reg, std::uint8_t value, std::uint64_t at) {
  reg &= 7;
  const bool scroll_y = reg == ppu_reg::kScroll && w_;
  const bool address_high = reg == ppu_reg::kAddr && !w_;
  if ((!scroll_y && !address_high) || mask_at_ != kNoFill) return false;
  // The PPU runs the dots before `at` with t as it was; none of them may read it.
  // $2006's first write also sets the nametable X bit, which dot 257 copies.
  if (rendering() && at - clock_ > dots_to_t_copy(address_high)) return false;
  refresh_bus(value, 0xFF, at);
  if (scroll_y) {
    latch_scroll_y(value);
  } else {
    latch_address_high(value);
  }
  w_ = !w_;
  return true;
}

std::uint64_t Ppu::dots_to_t_copy(bool horizontal) const {
  constexpr int kLine = kDotsPerScanline;
  constexpr int kFrameDots = kScanlinesPerFrame * kLine;
  constexpr int kHorizontalCopy = 257;
  constexpr int kVerticalCopy = 280, kVerticalCopyEnd = 304;
  const int here = scanline_ * kLine + dot_;
  // A position behind us is next frame's; the wrap passes the odd frame's dropped dot.
  const auto to = [&](int line, int dot) {
    const int pos = line * kLine + dot;
    return pos >= here ? pos - here : kFrameDots - here + pos - 1;
  };
  int k;
  if (scanline_ == kPreRenderScanline && dot_ >= kVerticalCopy && dot_ <= kVerticalCopyEnd) {
    k = 0;
  } else {
    k = to(kPreRenderScanline, kVerticalCopy);
  }
  if (horizontal) {
    int line;  // the line whose dot 257 comes next
    const bool render_line = scanline_ < kScreenHeight || scanline_ == kPreRenderScanline;
    if (render_line && dot_ <= kHorizontalCopy) {
      line = scanline_;
    } else if (scanline_ == kPreRenderScanline) {
      line = 0;
    } else if (scanline_ + 1 < kScreenHeight) {
      line = scanline_ + 1;
    } else {
      line = kPreRenderScanline;
    }
    k = std::min(k, to(line, kHorizontalCopy));
  }
  return static_cast<std::uint64_t>(k);
}

int Ppu::secondary_address(int d) const {
  // The secondary OAM address after dot d of a rendering line (d may run past the line's
  // end by the delay; those dots are idle or clearing).
  if (d >= kDotsPerScanline) d -= kDotsPerScanline;
  if (d >= 1 && d <= 64) return ((d - 1) >> 1) & 0x1F;  // clearing: one byte per two dots
  if (d >= 257 && d <= 320) {
    // Each slot's fetch steps past Y, tile and attribute at once, past X on its last dot.
    const int k = (d - 257) & 7;
    return (((d - 257) >> 3) * 4 + (k == 7 ? 4 : std::min(k + 1, 3))) & 0x1F;
  }
  if (d < 65 || d > 256) return 0;
  // Evaluation: four bytes per sprite found, a copy begun counting whole; full wraps to 0.
  const int height = (ctrl_ & ctrl_bit::kSprite16) ? 16 : 8;
  int found = 0;
  for (int n = 0, dot = 65; n < 64 && found < 8 && dot <= d; ++n) {
    const std::uint8_t y = oam_[static_cast<std::size_t>((oam_addr_ + n * 4) & 0xFF)];
    if (static_cast<unsigned>(scanline_ - y) < static_cast<unsigned>(height)) {
      ++found;
      dot += 8;
    } else {
      dot += 2;
    }
  }
  return (found * 4) & 0x1F;
}

void Ppu::corrupt_oam_row() {
  // 2C02G, from AccuracyCoin's OAM corruption test: rendering switched off inside a
  // rendering line leaves OAM's refresh half done; when rendering next starts, OAM's first
  // row (8 bytes) is copied over the row numbered by the secondary OAM address at the
  // switch, and secondary OAM's first byte over the byte at that address. AccuracyCoin's
  // author sees it on the first rendering dot of any rendering line; the core applies it
  // only when the frame's rendering starts (the case that test shows), because the public
  // sprite overflow test that switches rendering off at dot 13 and on again mid-frame
  // expects its sprites untouched in that frame.
  const int row = corrupt_row_;
  corrupt_row_ = 0;
  std::memcpy(oam_.data() + row * 8, oam_.data(), 8);
  secondary_[static_cast<std::size_t>(row)] = secondary_[0];
  line_sprites_height_ = 0;
}

void Ppu::start_frame_oam() {
  if (corrupt_row_) corrupt_oam_row();
  // 2C02G: rendering that starts with OAMADDR at 8 or more first copies the eight bytes at
  // OAMADDR & $F8 over the first eight (sprites 0 and 1): OAM is dynamic memory refreshed
  // a row at a time from that address.
  if (oam_addr_ < 8) return;
  std::memcpy(oam_.data(), oam_.data() + (oam_addr_ & 0xF8), 8);
  line_sprites_height_ = 0;
}

bool Ppu::write_oam_ahead(std::uint8_t value, std::uint64_t at) {
  // OAM DMA in vertical blank: 256 writes whose effect does not depend on the PPU's place
  // unless one lands on a rendering line.
  if (mask_at_ != kNoFill) return false;
  if (rendering()) {
    const bool blank = scanline_ >= kScreenHeight && scanline_ < kPreRenderScanline;
    const int to_render = (kPreRenderScanline - scanline_) * kDotsPerScanline - dot_;
    if (!blank || at - clock_ >= static_cast<std::uint64_t>(to_render)) return false;
  }
  refresh_bus(value, 0xFF, at);
  write_oam_data(value);
  return true;
}

void Ppu::write_oam_data(std::uint8_t value) {
  if (rendering() && (scanline_ < kScreenHeight || scanline_ == kPreRenderScanline)) {
    // During rendering the write is lost; OAMADDR moves to the next sprite's first byte
    // (its low two bits cleared, as AccuracyCoin's $2004 test shows on a 2C02G).
    oam_addr_ = static_cast<std::uint8_t>((oam_addr_ + 4) & 0xFC);
    return;
  }
  if ((oam_addr_ & 3) == 2) value &= 0xE3;  // attribute bits 2-4 do not exist
  oam_[oam_addr_++] = value;
  line_sprites_height_ = 0;
}

void Ppu::increment_v(Cartridge& cart) {
  if (rendering() && (scanline_ < kScreenHeight || scanline_ == kPreRenderScanline)) {
    // $2007 during rendering bumps coarse X and Y at once, as the fetch logic would.
    increment_x();
    increment_y();
  } else {
    v_ = static_cast<std::uint16_t>((v_ + ((ctrl_ & ctrl_bit::kIncrement32) ? 32 : 1)) & vram::kAddressBits);
  }
  cart.ppu_address(v_ & kPpuAddressMask, clock_);
}

void Ppu::start_sprite_fetches() {
  shift_background();
  v_ = static_cast<std::uint16_t>((v_ & ~vram::kHorizontal) | (t_ & vram::kHorizontal));
  // A sprite near the right edge still has pixels in its shifters: they stay there (its
  // counter at 0) unless its slot's fetch reloads them.
  if (sprite_line_used_) {
    for (int i = 0; i < sprite_span_count_; ++i) {
      const std::size_t n = static_cast<std::size_t>(i);
      const int x = sprite_spans_[n];
      if (x > kScreenWidth - 8) leftover_[n] = slot_pixels_[n] >> (8 * (kScreenWidth - x));
    }
  }
  clear_sprite_line();
}

void Ppu::increment_y() {
  if ((v_ & vram::kFineY) != vram::kFineY) {
    v_ = static_cast<std::uint16_t>(v_ + vram::kFineYStep);
    return;
  }
  v_ &= static_cast<std::uint16_t>(~vram::kFineY);
  int y = (v_ & vram::kCoarseY) >> vram::kCoarseYShift;
  if (y == 29) {  // the last tile row; rows 30 and 31 are the attribute bytes
    y = 0;
    v_ ^= vram::kNametableY;
  } else if (y == 31) {
    y = 0;
  } else {
    ++y;
  }
  v_ = static_cast<std::uint16_t>((v_ & ~vram::kCoarseY) | (y << vram::kCoarseYShift));
}

void Ppu::step(Cartridge& cart) {
  const bool render_line = scanline_ < kScreenHeight || scanline_ == kPreRenderScanline;
  if (render_line) {
    if (rendering()) {
      render_dot(cart);
    } else {
      if (scanline_ < kScreenHeight && dot_ >= 1 && dot_ <= 256) {
        indices_[static_cast<std::size_t>(scanline_ * kScreenWidth + dot_ - 1)] = blank_colour();
      }
    }
  } else if (scanline_ == kVblankScanline && dot_ == 1) {
    if (!suppress_vblank_) status_ |= status_bit::kVblank;
    suppress_vblank_ = false;
  }
  if (scanline_ == kPreRenderScanline && dot_ == 1) {
    if (rendering()) start_frame_oam();
    clear_frame_flags();
  }

  // Odd frames drop the pre-render line's last dot when rendering is on; the PPU
  // decides a dot ahead (ppu_vbl_nmi 10-even_odd_timing).
  if (scanline_ == kPreRenderScanline && dot_ == 338) skip_dot_ = odd_frame_ && renders_at_skip(clock_);
  ++clock_;
  ++dot_;
  if (scanline_ == kPreRenderScanline && dot_ == 340 && skip_dot_) dot_ = kDotsPerScanline;
  if (dot_ == kDotsPerScanline) next_line();
}

void Ppu::resume_sprites() {
  // AccuracyCoin's stale sprite tests: a sprite's X counter runs whether or not rendering
  // is on, its shifters only while it is. A sprite whose counter ran out while rendering
  // was off (or was drawing when it went off) waits, shifters full, and comes out from the
  // first pixel after rendering is back; one still counting is drawn where it was. Dot 339
  // of a rendering line with rendering on sets every counter counting; passed with
  // rendering off, every sprite still in the shifters waits so, whatever its X.
  const bool render_line = scanline_ < kScreenHeight || scanline_ == kPreRenderScanline;
  if (!render_line) return;
  const bool next_line = dot_ >= 257;  // the sprites come out on the next line
  if (next_line && scanline_ + 1 >= kScreenHeight && scanline_ != kPreRenderScanline) return;
  if (!next_line && scanline_ == kPreRenderScanline) return;
  int keep = 8;  // spans kept: the slots whose fetch is behind us
  bool waiting;
  if (dot_ < 340 && next_line) {
    // Dot 339 comes with rendering on and sets the counters counting. The slots still to
    // be fetched from here on get new sprites; the rest keep what they had: this line's
    // set fetched before rendering went off, or an older set, whose counters ran out (and
    // wait at 0) if dot 339 counted them before rendering went off, else still hold X.
    const std::uint64_t fetches_began = clock_ - static_cast<std::uint64_t>(dot_ - 257);
    keep = std::max(0, (dot_ - 261 + 7) / 8);
    if (rendering_off_since_ >= fetches_began) {
      // This line's set stays in place; a slot whose fetch passed while rendering was off
      // keeps what its shifters held, drawn from the next line's first pixel.
      for (int s = 0; s < std::min(keep, 8); ++s) {
        const std::uint64_t lanes = leftover_[static_cast<std::size_t>(s)];
        if (!lanes || sprite_span_count_ >= 8) continue;
        leftover_[static_cast<std::size_t>(s)] = 0;
        const std::size_t n = static_cast<std::size_t>(sprite_span_count_++);
        sprite_spans_[n] = 0;
        slot_pixels_[n] = lanes;
        lay_sprite(0, lanes);
        sprite_line_used_ = true;
      }
      return;
    }
    waiting = sprites_expire_;
  } else {
    const std::uint64_t last_339 = clock_ - static_cast<std::uint64_t>(next_line ? dot_ - 339 : dot_ + 2);
    waiting = rendering_off_since_ <= last_339;
  }
  if (!sprite_line_used_) {
    sprite_span_count_ = std::min(sprite_span_count_, keep);
    return;
  }
  const int on_x = next_line ? 0 : std::max(dot_ - 1, 0);
  const int out = sprites_out_to_;
  std::memset(sprite_line_.data() + on_x, 0, sprite_line_.size() - static_cast<std::size_t>(on_x));
  int kept = 0;
  for (int i = 0; i < std::min(sprite_span_count_, keep); ++i) {
    const std::size_t n = static_cast<std::size_t>(i);
    const int x = sprite_spans_[n];
    const int drawn = std::max(0, out - x);  // lanes already out
    if (drawn >= 8) continue;
    // A waiting sprite's lanes not yet out, from the resume point on.
    const bool moves = waiting || x < on_x;
    const int at = moves ? on_x : x;
    if (at >= kScreenWidth) continue;
    const std::uint64_t lanes = moves ? slot_pixels_[n] >> (8 * drawn) : slot_pixels_[n];
    sprite_spans_[static_cast<std::size_t>(kept)] = static_cast<std::uint8_t>(at);
    slot_pixels_[static_cast<std::size_t>(kept++)] = lanes;
    lay_sprite(at, lanes);
  }
  sprite_span_count_ = kept;
  sprites_out_to_ = 0;
}

void Ppu::lay_sprite(int x, std::uint64_t pixels) {
  // Eight pixels at once, a byte each: draw where this sprite is opaque and no earlier
  // (higher-priority) sprite already is. The line has room past x = 255.
  constexpr std::uint64_t kOnes = vram::kLaneOnes;
  const std::uint64_t opaque = ((pixels | (pixels >> 1)) & kOnes) * 0xFF;
  if (!opaque) return;
  std::uint64_t line = 0;
  std::memcpy(&line, sprite_line_.data() + x, 8);
  const std::uint64_t taken = ((line | (line >> 1)) & kOnes) * 0xFF;
  const std::uint64_t draw = opaque & ~taken;
  line = (line & ~draw) | (pixels & draw);
  std::memcpy(sprite_line_.data() + x, &line, 8);
}

void Ppu::next_line() {
  dot_ = 0;
  ++scanline_;
  if (scanline_ == kScreenHeight) {
    ++frame_;
  } else if (scanline_ == kScanlinesPerFrame) {
    scanline_ = 0;
    odd_frame_ = !odd_frame_;
  }
  if (scanline_ < kScreenHeight) emphasis_[static_cast<std::size_t>(scanline_)] = mask_ >> 5;
}

void Ppu::render_dot(Cartridge& cart) {
  const int d = dot_;
  if (d >= 1 && d <= 256) {
    if (d >= 2) shift_background();
    fetch_background(cart);
    if (scanline_ < kScreenHeight) {
      output_pixel(d - 1, 15 - fine_x_);
      if (d == 65) evaluate_sprites();
      if (d == overflow_dot_) status_ |= status_bit::kOverflow;
    } else if (d == 65) {
      skip_evaluation();
    }
    if (d == 256) increment_y();
  } else if (d >= 257 && d <= 320) {
    oam_addr_ = 0;
    if (d == 257) start_sprite_fetches();
    if (scanline_ == kPreRenderScanline && d >= 280 && d <= 304) {
      v_ = static_cast<std::uint16_t>((v_ & ~vram::kVertical) | (t_ & vram::kVertical));
    }
    int slot = (d - 257) >> 3;
    switch ((d - 257) & 7) {
      case 0:
      case 2:
        // The sprite slots repeat the background's nametable fetch pattern with garbage.
        cart.ppu_read(vram::tile_address(v_), clock_);
        break;
      case 4:
        fetch_sprite(cart, slot);
        break;
      default:
        break;
    }
  } else if (d >= 321 && d <= 336) {
    shift_background();
    fetch_background(cart);
  } else if (d == 337) {
    shift_background();
    reload_background();
    next_tile_ = cart.ppu_read(vram::tile_address(v_), clock_);
  } else if (d == 339) {
    next_tile_ = cart.ppu_read(vram::tile_address(v_), clock_);
  }
}

void Ppu::fetch_background(Cartridge& cart) {
  const int d = dot_;
  switch ((d - 1) & 7) {
    case 0:
      if (d >= 9) reload_background();
      next_tile_ = cart.ppu_read(vram::tile_address(v_), clock_);
      break;
    case 2:
      next_attr_ = vram::attribute_bits(cart.ppu_read(vram::attribute_address(v_), clock_), v_);
      break;
    case 4:
      next_lo_ =
          cart.ppu_read(vram::pattern_address(background_table(), next_tile_, vram::fine_y(v_)), clock_);
      break;
    case 6: {
      const std::uint16_t addr = vram::pattern_address(background_table(), next_tile_, vram::fine_y(v_));
      next_hi_ = cart.ppu_read(static_cast<std::uint16_t>(addr + 8), clock_);
      break;
    }
    case 7:
      increment_x();
      break;
    default:
      break;
  }
}

void Ppu::output_pixel(int x, int bit) {
  std::uint8_t bg = 0;
  if ((mask_ & mask_bit::kBackground) && (x >= 8 || (mask_ & mask_bit::kBackgroundLeft))) {
    std::uint8_t p = static_cast<std::uint8_t>(((bg_lo_ >> bit) & 1) | (((bg_hi_ >> bit) & 1) << 1));
    if (p)
      bg = static_cast<std::uint8_t>(p | (((attr_lo_ >> bit) & 1) << 2) | (((attr_hi_ >> bit) & 1) << 3));
  }
  std::uint8_t sp = 0;
  if ((mask_ & mask_bit::kSprites) && (x >= 8 || (mask_ & mask_bit::kSpritesLeft))) {
    sp = sprite_line_[static_cast<std::size_t>(x)];
  }
  std::uint8_t entry = bg;
  if (sp & 3) {
    if (bg) {
      if ((sp & 0x40) && x != 255) status_ |= status_bit::kSprite0;
      if (!(sp & 0x20)) entry = static_cast<std::uint8_t>(0x10 | (sp & 0x0F));
    } else {
      entry = static_cast<std::uint8_t>(0x10 | (sp & 0x0F));
    }
  }
  std::uint8_t c = palette_[entry];
  if (mask_ & mask_bit::kGrey) c &= 0x30;
  indices_[static_cast<std::size_t>(scanline_ * kScreenWidth + x)] = c;
}

std::uint8_t Ppu::oam_bus() const {
  const int d = dot_;
  // Dots 1-64 clear secondary OAM, reading $FF.
  if (d >= 1 && d <= 64) return 0xFF;
  // Dots 257-320 fetch each slot's Y, tile, attribute and X, then hold X; from 321 to the
  // next line's dot 0 the first byte of secondary OAM.
  if (d >= 257 && d <= 320) {
    const int k = (d - 257) & 7;
    return secondary_[static_cast<std::size_t>(((d - 257) >> 3) * 4 + std::min(k, 3))];
  }
  if (d > 320 || d == 0) return secondary_[0];
  const EvaluationBus bus = evaluation_at(d);
  if (bus.secondary >= 0) return secondary_[static_cast<std::size_t>(bus.secondary)];
  return oam_[static_cast<std::size_t>((oam_addr_ + bus.index) & 0xFF)];
}

Ppu::EvaluationBus Ppu::evaluation_at(int d) const {
  // Dots 65-256: the last byte evaluation read from primary OAM (on odd dots), replayed
  // from the evaluation's own sequence, as an offset from where it started (OAMADDR, 0
  // unless $2003 was written during the line). The pre-render line reads as a visible one.
  // Even dots write the byte just read to secondary OAM, so the bus holds it; once
  // secondary OAM is full or every sprite has been looked at, those writes turn into reads
  // of secondary OAM at its address (0 when full), and the bus shows that byte
  // (AccuracyCoin's $2004 stress answer keys).
  const int height = (ctrl_ & ctrl_bit::kSprite16) ? 16 : 8;
  const auto in_range = [&](std::uint8_t y) {
    return static_cast<unsigned>(scanline_ - y) < static_cast<unsigned>(height);
  };
  const int start = oam_addr_;
  const auto at = [&](int i) { return oam_[static_cast<std::size_t>((start + i) & 0xFF)]; };
  int n = 0, m = 0, found = 0;
  int index = 0;
  int last = 65;             // the read dot of the last step begun
  bool writes_read = false;  // that step's even dots read secondary OAM
  for (int dot = 65; dot <= d;) {
    index = (n & 63) * 4 + m;
    const std::uint8_t value = at(index);
    last = dot;
    writes_read = n >= 64 || found >= 8;
    if (n >= 64) {
      // Everything evaluated: Y bytes keep being read, one sprite per two dots.
      m = 0;
      ++n;
      dot += 2;
    } else if (found < 8 && in_range(value)) {
      // Copied: bytes 1-3 follow on the next odd dots.
      const int left = (d - dot) / 2;  // reads after this one up to d
      if (left >= 1) index = n * 4 + std::min(left, 3);
      ++found;
      ++n;
      dot += 8;
    } else if (found < 8) {
      ++n;
      dot += 2;
    } else if (found == 8 && in_range(value)) {
      // Overflow found: the next three bytes, then the Y bytes again.
      const int left = (d - dot) / 2;
      if (left >= 1) index = n * 4 + m + std::min(left, 3);
      n = (n * 4 + m + 4) / 4;
      m = 0;
      found = 9;
      dot += 8;
    } else if (found == 8) {
      // Secondary OAM full: the sprite and byte indexes both advance (the hardware's
      // misread of tiles, attributes and X as Y).
      ++n;
      m = (m + 1) & 3;
      dot += 2;
    } else {
      ++n;
      m = 0;
      dot += 2;
    }
  }
  if (!writes_read || ((d - last) & 1) == 0) return {index, -1};
  return {index, found >= 8 ? 0 : found * 4};
}

const std::array<std::uint64_t, kScreenHeight>& Ppu::line_sprites(int height) {
  if (line_sprites_height_ != height) {
    // Sprite n at Y is in range on lines Y .. Y + height - 1 (drawn one line lower).
    line_sprites_.fill(0);
    for (int n = 0; n < 64; ++n) {
      const int y = oam_[static_cast<std::size_t>(n * 4)];
      for (int line = y; line < std::min(y + height, kScreenHeight); ++line)
        line_sprites_[static_cast<std::size_t>(line)] |= 1ull << n;
    }
    line_sprites_height_ = height;
  }
  return line_sprites_;
}

void Ppu::evaluate_sprites() {
  if (oam_addr_ == 0) {
    evaluate_sprites_from<false>();
  } else {
    evaluate_sprites_from<true>();
  }
}

template <bool Offset>
void Ppu::evaluate_sprites_from() {
  const int height = (ctrl_ & ctrl_bit::kSprite16) ? 16 : 8;
  secondary_.fill(0xFF);
  sprite_count_ = 0;
  sprite0_next_ = false;
  overflow_dot_ = -1;
  // Evaluation starts at OAMADDR as it stands at dot 65 (0 unless $2003 was written during
  // the line): the sprite there is the one treated as sprite 0, and with OAMADDR off a
  // multiple of 4 every byte is read one place over, a tile or X taken as Y.
  const int start = Offset ? oam_addr_ : 0;
  const auto at = [&](int i) { return oam_[static_cast<std::size_t>(Offset ? (start + i) & 0xFF : i)]; };
  int n = 0;
  int dot = 65;  // where the evaluation has got to, two dots per OAM read/write pair
  if constexpr (!Offset) {
    // From sprite 0 the sprites in range are the line's bits in line_sprites_: copy the
    // first eight; the evaluation has passed 2 dots per sprite and 6 more per copy.
    std::uint64_t on = line_sprites(height)[static_cast<std::size_t>(scanline_)];
    while (on && sprite_count_ < 8) {
      n = __builtin_ctzll(on);
      std::memcpy(&secondary_[static_cast<std::size_t>(sprite_count_ * 4)], &oam_[static_cast<std::size_t>(n * 4)],
                  4);
      ++sprite_count_;
      on &= on - 1;
    }
    sprite0_next_ = line_sprites_[static_cast<std::size_t>(scanline_)] & 1;
    if (sprite_count_ < 8) {
      keep_last_y(!(line_sprites_[static_cast<std::size_t>(scanline_)] >> 63), oam_[252]);
      return;
    }
    ++n;
    dot = 65 + 2 * n + 6 * 8;
  }
  for (; n < 64 && sprite_count_ < 8; ++n) {
    std::uint8_t y = at(n * 4);
    if (static_cast<unsigned>(scanline_ - y) < static_cast<unsigned>(height)) {
      const int first = (start + n * 4) & 0xFF;
      if (first <= 252) {
        std::memcpy(&secondary_[static_cast<std::size_t>(sprite_count_ * 4)],
                    &oam_[static_cast<std::size_t>(first)], 4);
      } else {  // the four bytes wrap round the end of OAM
        for (int k = 0; k < 4; ++k)
          secondary_[static_cast<std::size_t>(sprite_count_ * 4 + k)] = at(n * 4 + k);
      }
      if (n == 0) sprite0_next_ = true;
      ++sprite_count_;
      dot += 8;
    } else {
      dot += 2;
    }
  }
  if (sprite_count_ < 8)
    keep_last_y(static_cast<unsigned>(scanline_ - at(252)) >= static_cast<unsigned>(height), at(252));
  if (sprite_count_ == 8) {
    // With secondary OAM full the PPU keeps looking for a ninth sprite, but increments the
    // byte index along with the sprite index, so it reads tiles, attributes and X as Y.
    int m = 0;
    while (n < 64) {
      std::uint8_t y = at(n * 4 + m);
      if (static_cast<unsigned>(scanline_ - y) < static_cast<unsigned>(height)) {
        overflow_dot_ = std::min(dot, 256);
        break;
      }
      ++n;
      m = (m + 1) & 3;
      dot += 2;
    }
  }
}

std::uint16_t Ppu::sprite_pattern_address(int slot) const {
  const std::size_t base = static_cast<std::size_t>(slot * 4);
  const std::uint8_t y = secondary_[base];
  std::uint8_t tile = secondary_[base + 1];
  const std::uint8_t attr = secondary_[base + 2];
  const int height = (ctrl_ & ctrl_bit::kSprite16) ? 16 : 8;
  int row = (scanline_ - y) & (height - 1);
  if (attr & 0x80) row = height - 1 - row;
  if (height == 16) {
    std::uint16_t table = (tile & 1) ? vram::kPatternTableBytes : 0;
    tile &= 0xFE;
    if (row >= 8) {
      ++tile;
      row -= 8;
    }
    return vram::pattern_address(table, tile, row);
  }
  return vram::pattern_address((ctrl_ & ctrl_bit::kSpriteTable) ? vram::kPatternTableBytes : 0, tile, row);
}

std::uint16_t Ppu::fetch_address() const {
  const int d = dot_;
  const int phase = ((d - 1) & 7) >> 1;  // which of a slot's four two-dot fetches
  if ((d >= 1 && d <= 256) || (d >= 321 && d <= 336)) {
    switch (phase) {
      case 0:
        return vram::tile_address(v_);
      case 1:
        return vram::attribute_address(v_);
      default: {
        const std::uint16_t pattern = vram::pattern_address(background_table(), next_tile_, vram::fine_y(v_));
        return phase == 2 ? pattern : static_cast<std::uint16_t>(pattern + 8);
      }
    }
  }
  if (d >= 257 && d <= 320 && phase >= 2) {
    const std::uint16_t pattern = sprite_pattern_address((d - 257) >> 3);
    return phase == 2 ? pattern : static_cast<std::uint16_t>(pattern + 8);
  }
  return vram::tile_address(v_);  // the garbage nametable fetches (and dot 0)
}

void Ppu::finish_data_read(Cartridge& cart) {
  // 2C02G, from AccuracyCoin's $2007 stress and ALE tests: the PPU's memory access takes
  // two dots, one with ALE (the address out, its low byte caught by the external octal
  // latch, as the low 8 pins turn into the data bus) and one reading (high address bits
  // driven again that dot, low bits from the latch). Rendering does this without a
  // break: ALE on odd dots (and dot 0), reads on even ones. A $2007 read's state machine
  // reads five dots after the CPU's read (two dots of ALE, which rendering's ALE
  // overrides, then the read), and its read takes whatever the pins carry:
  //  - on a rendering read dot, the byte that fetch reads goes into the buffer as well;
  //  - on a rendering ALE dot, ALE and read together loop the latch onto the data bus:
  //    it keeps the byte last read, the buffer gets the byte at the new address's high
  //    part with that low byte, and the fetch reading on the next dot reads there too.
  // The other overlap (the read's ALE over a rendering read) is analogue; not modelled.
  // Taken a dot at a time, at data_fill_at_, whatever span the PPU runs in: the two
  // dots before the read show what the pins carry, then the read, then (ALE and read
  // together) the fetch it disturbed.
  if (data_stage_ < 2) {
    data_bus_[data_stage_++] = fetch_address();
    ++data_fill_at_;
    return;
  }
  const bool render_line = scanline_ < kScreenHeight || scanline_ == kPreRenderScanline;
  const int d = dot_;
  if (data_stage_ == 3) {
    refetch_through_latch(cart, d - 1, static_cast<std::uint8_t>(data_bus_[0]));
  } else if (!rendering() || !render_line) {
    read_buffer_ = cart.ppu_peek(v_ & kPpuAddressMask);
  } else if (d >= 2 && (d & 1) == 0) {
    read_buffer_ = cart.ppu_peek(vram::hybrid_address(fetch_address(), data_bus_[1]));
  } else {
    // The pins still carry the byte read on the dot before (itself read through the latch).
    const std::uint8_t pins = cart.ppu_peek(vram::hybrid_address(data_bus_[1], data_bus_[0]));
    read_buffer_ = cart.ppu_peek(vram::hybrid_address(fetch_address(), pins));
    data_bus_[0] = pins;
    data_stage_ = 3;
    ++data_fill_at_;
    return;
  }
  data_fill_at_ = kNoFill;
  // v steps as the access ends: coarse X and Y at once while rendering.
  increment_v(cart);
}

void Ppu::reread_with_new_v(const Cartridge& cart, std::uint16_t old_v) {
  // A nametable or attribute fetch whose ALE dot has passed reads on this dot with the
  // high address bits driven from v again, which has just changed, and the low bits
  // caught from the old v (AccuracyCoin's hybrid address test). Pattern fetches take
  // their high bits from the tile number, not v.
  const int d = dot_;
  const bool fetching = (d >= 2 && d <= 256) || (d >= 322 && d <= 336);
  if ((fetching && ((d - 1) & 7) == 1) || d == 338 || d == 340) {
    next_tile_ = cart.ppu_peek(vram::hybrid_address(vram::tile_address(v_), vram::tile_address(old_v)));
  } else if (fetching && ((d - 1) & 7) == 3) {
    const std::uint8_t byte =
        cart.ppu_peek(vram::hybrid_address(vram::attribute_address(v_), vram::attribute_address(old_v)));
    next_attr_ = vram::attribute_bits(byte, old_v);
  }
}

void Ppu::refetch_through_latch(Cartridge& cart, int ale_dot, std::uint8_t low) {
  // The fetch whose ALE dot was `ale_dot` reads, one dot later (now), through a latch
  // holding `low` instead of its own address's low byte.
  const std::uint8_t value = cart.ppu_peek(vram::hybrid_address(fetch_address(), low));
  const int d = ale_dot;
  if ((d >= 1 && d <= 256) || (d >= 321 && d <= 336)) {
    switch ((d - 1) & 7) {
      case 0:
        next_tile_ = value;
        break;
      case 2:
        next_attr_ = vram::attribute_bits(value, v_);
        break;
      case 4:
        next_lo_ = value;
        break;
      case 6:
        next_hi_ = value;
        break;
      default:
        break;
    }
  } else if (d == 337 || d == 339) {
    next_tile_ = value;
  } else if (d >= 257 && d <= 320 && ((d - 257) & 7) >= 4) {
    refetch_sprite(cart, (d - 257) >> 3, ((d - 257) & 7) == 6, value);
  }
}

void Ppu::fetch_sprite(Cartridge& cart, int slot) {
  leftover_[static_cast<std::size_t>(slot)] = 0;
  // An empty slot's fetches only matter to a board that watches them.
  if (slot >= sprite_count_ && !cart.watches_fetches()) return;
  const std::uint8_t x = secondary_[static_cast<std::size_t>(slot * 4 + 3)];
  const std::uint16_t addr = sprite_pattern_address(slot);
  std::uint8_t lo = cart.ppu_read(addr, clock_);
  std::uint8_t hi = cart.ppu_read(static_cast<std::uint16_t>(addr + 8), clock_ + 2);
  if (slot >= sprite_count_) return;
  const std::size_t span = static_cast<std::size_t>(sprite_span_count_++);
  sprite_spans_[span] = x;
  slot_pixels_[span] = sprite_row(slot, lo, hi);  // kept for rendering switched off and on
  if (!slot_pixels_[span]) return;
  lay_sprite(x, slot_pixels_[span]);
  sprite_line_used_ = true;
}

std::uint64_t Ppu::sprite_row(int slot, std::uint8_t lo, std::uint8_t hi) const {
  const std::uint8_t attr = secondary_[static_cast<std::size_t>(slot * 4 + 2)];
  const std::uint8_t extra = static_cast<std::uint8_t>(((attr & 3) << 2) | ((attr & 0x20) ? 0x20 : 0) |
                                                       ((slot == 0 && sprite0_next_) ? 0x40 : 0));
  constexpr std::uint64_t kOnes = vram::kLaneOnes;
  std::uint64_t pixels = vram::kRowPixels[lo] | (vram::kRowPixels[hi] << 1);
  if (attr & 0x40) pixels = __builtin_bswap64(pixels);  // flipped: rightmost bit first
  const std::uint64_t opaque = ((pixels | (pixels >> 1)) & kOnes) * 0xFF;
  return (pixels | kOnes * extra) & opaque;
}

void Ppu::refetch_sprite(Cartridge& cart, int slot, bool high, std::uint8_t value) {
  // The slot's span is the slot-th of the line unless rendering came back on mid-fetches.
  const std::size_t span = static_cast<std::size_t>(slot);
  if (slot >= sprite_count_ || slot >= sprite_span_count_ || sprite_spans_[span] != secondary_[span * 4 + 3])
    return;
  const std::uint16_t addr = sprite_pattern_address(slot);
  const std::uint8_t lo = high ? cart.ppu_peek(addr) : value;
  const std::uint8_t hi = high ? value : cart.ppu_peek(static_cast<std::uint16_t>(addr + 8));
  slot_pixels_[span] = sprite_row(slot, lo, hi);
  // Laid again in order: earlier slots stay in front.
  sprite_line_.fill(0);
  for (int i = 0; i < sprite_span_count_; ++i)
    lay_sprite(sprite_spans_[static_cast<std::size_t>(i)], slot_pixels_[static_cast<std::size_t>(i)]);
  sprite_line_used_ = true;
}

namespace {
// Two pixels' colours per entry, indexed by first | second << 6, for each emphasis: one load
// and one 8-byte store per pixel pair. Built once, shared and never changed (256 KiB).
constexpr std::size_t kPairs = 64 * 64;
const std::uint64_t* rgba_pairs() {
  static const std::unique_ptr<std::uint64_t[]> pairs = [] {
    const auto& lut = rgba_palette();
    auto out = std::make_unique<std::uint64_t[]>(8 * kPairs);
    for (std::size_t e = 0; e < 8; ++e) {
      for (std::size_t i = 0; i < kPairs; ++i) {
        const std::uint32_t two[2] = {lut[(e << 6) | (i & 0x3F)], lut[(e << 6) | (i >> 6)]};
        std::memcpy(&out[e * kPairs + i], two, sizeof two);
      }
    }
    return out;
  }();
  return pairs.get();
}
}  // namespace

void Ppu::release_rgba() {
  static const auto blank = std::make_shared<Picture>();  // all zero: a blank picture
  picture_ = blank;  // shared by every released copy; convert_rgba makes its own
}

void Ppu::convert_rgba() {
  if (!picture_ || picture_.use_count() > 1) picture_ = std::make_shared_for_overwrite<Picture>();
  Picture& picture = *picture_;
  const std::uint64_t* all_pairs = rgba_pairs();
  for (int y = 0; y < kScreenHeight; ++y) {
    const auto line = static_cast<std::size_t>(y);
    const std::uint8_t* in = indices_.data() + line * kScreenWidth;
    std::uint8_t* from = picture.indices.data() + line * kScreenWidth;
    if (picture.converted && picture.emphasis[line] == emphasis_[line] && std::memcmp(from, in, kScreenWidth) == 0)
      continue;
    picture.emphasis[line] = emphasis_[line];
    const std::uint64_t* pairs = all_pairs + emphasis_[line] * kPairs;
    std::uint8_t* out = picture.rgba.data() + line * kScreenWidth * 4;
    for (int x = 0; x < kScreenWidth; x += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, in + x, 8);
      std::memcpy(from + x, &eight, 8);
      // Eight indices loaded before the four stores, so the stores cannot force reloads.
      // Each 16-bit lane becomes its pair's table index (first | second << 6) in one go.
      const std::uint64_t packed = (eight & 0x003F003F003F003Full) | ((eight >> 2) & 0x0FC00FC00FC00FC0ull);
      const auto pair = [&](int k) { return pairs[(packed >> (16 * k)) & 0xFFFF]; };
      const std::uint64_t p0 = pair(0), p1 = pair(1), p2 = pair(2), p3 = pair(3);
      std::memcpy(out, &p0, 8);
      std::memcpy(out + 8, &p1, 8);
      std::memcpy(out + 16, &p2, 8);
      std::memcpy(out + 24, &p3, 8);
      out += 32;
    }
  }
  picture.converted = true;
}

}  // namespace nes
