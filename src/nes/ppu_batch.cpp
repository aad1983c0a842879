// The PPU's fast paths: when it runs a whole line span with no CPU access in between,
// the span is done tile by tile instead of dot by dot. Each batch performs the same
// fetches (same addresses, same dot clocks, so boards watching the bus see the same),
// sets the same flags and leaves the same state as stepping its dots one at a time.
#include <cstring>

#include "ppu.hpp"

namespace nes {

void Ppu::run_to(std::uint64_t target, Cartridge& cart) {
  while (clock_ < target) {
    const std::uint64_t remaining = target - clock_;
    const bool render_line = scanline_ < kScreenHeight || scanline_ == kPreRenderScanline;
    if (render_line) {
      if (rendering()) {
        if (dot_ == 1 && remaining >= 256) {
          batch_visible(cart);
          continue;
        }
        if (dot_ == 257 && remaining >= 64) {
          batch_sprite_fetches(cart);
          continue;
        }
      } else if (dot_ == 1 && remaining >= 256 && scanline_ < kScreenHeight) {
        batch_backdrop();
        continue;
      }
    } else if (!(scanline_ == kVblankScanline && dot_ <= 1)) {
      // From the end of the picture to the pre-render line nothing happens but the vblank flag.
      std::uint64_t n = std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(kDotsPerScanline - dot_));
      clock_ += n;
      dot_ += static_cast<int>(n);
      if (dot_ == kDotsPerScanline) {
        dot_ = 0;
        ++scanline_;
      }
      continue;
    }
    step(cart);
  }
}

std::uint64_t Ppu::dots_to_next_event() const {
  // Positions (line, dot) just after the dots that change what the CPU can see.
  const int here = scanline_ * kDotsPerScanline + dot_;
  constexpr int kFrameDone = kScreenHeight * kDotsPerScanline;
  constexpr int kVblankSet = kVblankScanline * kDotsPerScanline + 2;
  constexpr int kVblankClear = kPreRenderScanline * kDotsPerScanline + 2;
  constexpr int kFrameDots = kScanlinesPerFrame * kDotsPerScanline;
  int next;
  if (here < kFrameDone) {
    next = kFrameDone;
  } else if (here < kVblankSet) {
    next = kVblankSet;
  } else if (here < kVblankClear) {
    next = kVblankClear;
  } else {
    next = kFrameDots + kFrameDone - 1;  // one early in case the odd frame drops a dot
  }
  return static_cast<std::uint64_t>(next - here);
}

void Ppu::batch_visible(Cartridge& cart) {
  const bool visible = scanline_ < kScreenHeight;
  if (!visible) {
    // Pre-render dot 1 clears the flags; nothing is drawn and no sprites are evaluated.
    status_ &= static_cast<std::uint8_t>(~(status_bit::kVblank | status_bit::kSprite0 | status_bit::kOverflow));
  }
  const std::uint64_t base = clock_ - 1;  // clock of dot d is base + d
  const std::uint16_t bg_table = (ctrl_ & ctrl_bit::kBackgroundTable) ? 0x1000 : 0x0000;
  const bool show_bg = (mask_ & mask_bit::kBackground) != 0;
  const bool show_sp = (mask_ & mask_bit::kSprites) != 0;
  const bool bg_left = (mask_ & mask_bit::kBackgroundLeft) != 0;
  const bool sp_left = (mask_ & mask_bit::kSpritesLeft) != 0;
  const std::uint8_t grey = (mask_ & mask_bit::kGrey) ? 0x30 : 0x3F;
  std::uint8_t* out = indices_.data() + (visible ? scanline_ * kScreenWidth : 0);
  std::uint16_t lo = bg_lo_, hi = bg_hi_, alo = attr_lo_, ahi = attr_hi_;
  const int top = 15 - fine_x_;

  for (int k = 0; k < 32; ++k) {
    const int d = 8 * k + 1;
    if (k > 0) {
      // Dot 8k+1: the eighth shift of the previous tile, then the reload.
      // lo..ahi hold the shifters as the previous tile started; eight shifts later the
      // previous tile's successor is on top and the new tile goes in below.
      lo = static_cast<std::uint16_t>((lo << 8) | next_lo_);
      hi = static_cast<std::uint16_t>((hi << 8) | next_hi_);
      alo = static_cast<std::uint16_t>((alo << 8) | ((next_attr_ & 1) ? 0xFF : 0));
      ahi = static_cast<std::uint16_t>((ahi << 8) | ((next_attr_ & 2) ? 0xFF : 0));
    }
    // The four fetches of this tile, at dots 8k+1, +3, +5, +7; v moves at 8k+8.
    next_tile_ = cart.ppu_read(static_cast<std::uint16_t>(0x2000 | (v_ & 0x0FFF)), base + d);
    {
      std::uint16_t addr =
          static_cast<std::uint16_t>(0x23C0 | (v_ & 0x0C00) | ((v_ >> 4) & 0x38) | ((v_ >> 2) & 0x07));
      std::uint8_t at = cart.ppu_read(addr, base + d + 2);
      if (v_ & 0x0040) at >>= 4;
      if (v_ & 0x0002) at >>= 2;
      next_attr_ = at & 3;
    }
    const std::uint16_t pattern = static_cast<std::uint16_t>(bg_table + next_tile_ * 16 + ((v_ >> 12) & 7));
    next_lo_ = cart.ppu_read(pattern, base + d + 4);
    next_hi_ = cart.ppu_read(static_cast<std::uint16_t>(pattern + 8), base + d + 6);
    increment_x();

    if (visible) {
      for (int j = 0; j < 8; ++j) {
        const int x = 8 * k + j;
        const int bit = top - j;
        std::uint8_t bg = 0;
        if (show_bg && (x >= 8 || bg_left)) {
          std::uint8_t p = static_cast<std::uint8_t>(((lo >> bit) & 1) | (((hi >> bit) & 1) << 1));
          if (p) bg = static_cast<std::uint8_t>(p | (((alo >> bit) & 1) << 2) | (((ahi >> bit) & 1) << 3));
        }
        std::uint8_t entry = bg;
        const std::uint8_t sp = (show_sp && (x >= 8 || sp_left)) ? sprite_line_[static_cast<std::size_t>(x)] : 0;
        if (sp & 3) {
          if (bg) {
            if ((sp & 0x40) && x != 255) status_ |= status_bit::kSprite0;
            if (!(sp & 0x20)) entry = static_cast<std::uint8_t>(0x10 | (sp & 0x0F));
          } else {
            entry = static_cast<std::uint8_t>(0x10 | (sp & 0x0F));
          }
        }
        out[x] = palette_[entry] & grey;
      }
      if (k == 8) {
        // Dot 65 falls in this tile: evaluation for the next line. Its overflow flag
        // lands later in the line, before anyone can look.
        evaluate_sprites();
        if (overflow_dot_ >= 65) status_ |= status_bit::kOverflow;
      }
    } else if (k == 8) {
      sprite_count_ = 0;
      secondary_.fill(0xFF);
    }
  }
  // Dot 256 leaves the shifters seven shifts past the last reload.
  bg_lo_ = static_cast<std::uint16_t>(lo << 7);
  bg_hi_ = static_cast<std::uint16_t>(hi << 7);
  attr_lo_ = static_cast<std::uint16_t>(alo << 7);
  attr_hi_ = static_cast<std::uint16_t>(ahi << 7);
  increment_y();
  clock_ += 256;
  dot_ = 257;
}

void Ppu::batch_sprite_fetches(Cartridge& cart) {
  const std::uint64_t base = clock_ - 257;  // clock of dot d is base + d
  bg_lo_ = static_cast<std::uint16_t>(bg_lo_ << 1);
  bg_hi_ = static_cast<std::uint16_t>(bg_hi_ << 1);
  attr_lo_ = static_cast<std::uint16_t>(attr_lo_ << 1);
  attr_hi_ = static_cast<std::uint16_t>(attr_hi_ << 1);
  v_ = static_cast<std::uint16_t>((v_ & ~0x041F) | (t_ & 0x041F));
  sprite_line_.fill(0);
  oam_addr_ = 0;
  for (int slot = 0; slot < 8; ++slot) {
    const int d = 257 + slot * 8;
    // The pre-render line copies vertical scroll during dots 280-304, from slot 3 on.
    if (slot == 3 && scanline_ == kPreRenderScanline) v_ = static_cast<std::uint16_t>((v_ & ~0x7BE0) | (t_ & 0x7BE0));
    const std::uint16_t garbage = static_cast<std::uint16_t>(0x2000 | (v_ & 0x0FFF));
    cart.ppu_read(garbage, base + d);
    cart.ppu_read(garbage, base + d + 2);
    clock_ = base + d + 4;
    fetch_sprite(cart, slot);
  }
  clock_ = base + 321;
  dot_ = 321;
}

void Ppu::batch_backdrop() {
  std::uint8_t c = (v_ & 0x3F00) == 0x3F00 ? palette_[palette_index(v_)] : palette_[0];
  if (mask_ & mask_bit::kGrey) c &= 0x30;
  std::memset(indices_.data() + scanline_ * kScreenWidth, c, kScreenWidth);
  clock_ += 256;
  dot_ = 257;
}

}  // namespace nes
