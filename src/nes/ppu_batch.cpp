// The PPU's fast paths: when it runs a whole line span with no CPU access in between,
// the span is done tile by tile instead of dot by dot. Each batch performs the same
// fetches (same addresses, same dot clocks, so boards watching the bus see the same),
// sets the same flags and leaves the same state as stepping its dots one at a time.
#include <algorithm>
#include <array>
#include <cstring>

#include "ppu.hpp"
#include "ppu_address.hpp"

namespace nes {

void Ppu::run_to(std::uint64_t target, Cartridge& cart) {
  while (clock_ < target) {
    const std::uint64_t remaining = target - clock_;
    const bool render_line = scanline_ < kScreenHeight || scanline_ == kPreRenderScanline;
    if (render_line) {
      if (dot_ == 0) {  // an idle dot on every line
        ++clock_;
        dot_ = 1;
        continue;
      }
      if (rendering()) {
        if (dot_ == 1 && remaining >= 256) {
          batch_visible(cart);
          continue;
        }
        if (((dot_ - 1) & 7) == 0 && dot_ <= 249 && remaining >= 8 && scanline_ < kScreenHeight) {
          render_tile(cart);
          continue;
        }
        if (dot_ == 257 && remaining >= 64) {
          batch_sprite_fetches(cart);
          continue;
        }
        if (dot_ == 321 && remaining >= 18) {
          batch_prefetch(cart);
          continue;
        }
      } else if (dot_ == 1 && remaining >= 256 && scanline_ < kScreenHeight) {
        batch_backdrop();
        continue;
      }
    } else if (!(scanline_ == kVblankScanline && dot_ <= 1)) {
      // From the end of the picture to the pre-render line nothing happens but the vblank flag.
      std::uint64_t n =
          std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(kDotsPerScanline - dot_));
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

std::uint64_t Ppu::dots_to_next_event(bool a12_window) const {
  const std::uint64_t next = dots_to_frame_event();
  if (!a12_window || !rendering()) return next;
  // With the fetch pattern of rendering, A12 stays low long enough to count only before
  // the first pattern fetch of dots 257-340 (sprites at $1000: dot 261; background at
  // $1000: dot 325) and before the first fetches after a stretch without any: the
  // pre-render line after vblank, and the dots after rendering is switched on. Only
  // those stretches run in step with the CPU.
  constexpr int kFirstFetches = 16;
  if (clock_ - rendering_since_ < kFirstFetches) return 0;
  const bool render_line = scanline_ < kScreenHeight || scanline_ == kPreRenderScanline;
  int window;
  if (render_line && dot_ >= 257) {
    window = 0;
  } else if (scanline_ == kPreRenderScanline) {
    window = dot_ < kFirstFetches ? 0 : 257 - dot_;
  } else if (render_line) {
    window = 257 - dot_;
  } else {
    window = (kPreRenderScanline - scanline_) * kDotsPerScanline - dot_;
  }
  return std::min<std::uint64_t>(next, static_cast<std::uint64_t>(window));
}

std::uint64_t Ppu::dots_to_frame_event() const {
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

std::uint64_t Ppu::status_steady_until() const {
  // Positions are line * 341 + dot of the dot whose work sets or clears a bit; a read made
  // with the PPU at position p sees that work when p is past it.
  constexpr int kLine = kDotsPerScanline;
  constexpr int kFrameDots = kScanlinesPerFrame * kLine;
  constexpr int kVblankSet = kVblankScanline * kLine + 1;
  constexpr int kFlagsClear = kPreRenderScanline * kLine + 1;
  constexpr int kEvaluation = 65;  // where a line's sprite evaluation (and overflow) starts
  // Reads this close to an event run the PPU to them (the vblank read race lives there).
  constexpr int kMargin = 2;
  const int here = scanline_ * kLine + dot_;
  int next;
  if (here <= kVblankSet) {
    next = kVblankSet;
  } else if (here <= kFlagsClear) {
    next = kFlagsClear;
  } else {
    next = kFrameDots + kVblankSet - 1;  // next frame; one dot early for the odd frame's skip
  }
  // Visible-line events of this frame, or of the next one once the flags were cleared.
  const bool next_frame = here > kFlagsClear;
  const int offset = next_frame ? kFrameDots - 1 : 0;
  const int line = next_frame ? 0 : scanline_;
  const bool in_line = !next_frame && scanline_ < kScreenHeight;
  auto consider = [&](int at_line, int at_dot) {
    const int pos = at_line * kLine + at_dot + offset;
    if (pos >= here && pos < next) next = pos;
  };
  const int height = (ctrl_ & ctrl_bit::kSprite16) ? 16 : 8;
  const bool visible_lines = next_frame || scanline_ < kScreenHeight;

  // Sprite-0 hit: only while both layers show, and only once a frame.
  if (visible_lines && !(status_ & status_bit::kSprite0) &&
      (mask_ & mask_bit::kRendering) == mask_bit::kRendering) {
    int from = line;
    if (in_line) {
      if (dot_ <= 256 && sprite_line_used_) {
        // This line's sprite pixels are in place: its first opaque sprite-0 pixel not yet drawn.
        for (int x = std::max(dot_ - 1, 0); x < kScreenWidth; ++x) {
          const std::uint8_t px = sprite_line_[static_cast<std::size_t>(x)];
          if ((px & 0x40) && (px & 3)) {
            consider(scanline_, x + 1);
            break;
          }
        }
      }
      from = scanline_ + 1;
      if (dot_ > kEvaluation) {
        // The next line's sprites are already chosen.
        if (sprite0_next_ && from < kScreenHeight) consider(from, secondary_[3] + 1);
        ++from;
      }
    } else {
      from = 1;  // the pre-render line chooses no sprites for line 0
    }
    if (oam_addr_ != 0 && in_line && dot_ <= kEvaluation) {
      // This line's evaluation will start off sprite 0 ($2003 written during the line):
      // any sprite may be taken as sprite 0 for the next line.
      consider(from, 0);
    }
    // Later lines from OAM: sprite 0 at Y is drawn on lines Y+1 .. Y+height.
    const int first = std::max(from, oam_[0] + 1);
    if (first <= std::min(oam_[0] + height, kScreenHeight - 1)) consider(first, oam_[3] + 1);
  }

  // Overflow: only while rendering, on a line whose evaluation finds at least 8 sprites
  // (with exactly 8 the evaluation's misread can still set it).
  if (visible_lines && !(status_ & status_bit::kOverflow) && rendering()) {
    int from = line;
    if (in_line && dot_ > kEvaluation) {
      if (overflow_dot_ >= dot_) consider(scanline_, overflow_dot_);
      from = scanline_ + 1;
    } else if (in_line && oam_addr_ != 0) {
      consider(scanline_, kEvaluation);  // an evaluation off sprite 0 reads other bytes as Y
    }
    std::array<std::uint8_t, kScreenHeight> count{};
    for (int n = 0; n < 64; ++n) {
      const int y = oam_[static_cast<std::size_t>(n * 4)];
      for (int l = std::max(y, from); l < std::min(y + height, kScreenHeight); ++l)
        ++count[static_cast<std::size_t>(l)];
    }
    for (int l = from; l < kScreenHeight; ++l) {
      if (count[static_cast<std::size_t>(l)] >= 8) {
        consider(l, kEvaluation);
        break;
      }
    }
  }
  const int ahead = next - here;
  return ahead > kMargin ? clock_ + static_cast<std::uint64_t>(ahead - kMargin) : clock_;
}

namespace {

constexpr std::uint64_t kOnes = vram::kLaneOnes;

// One tile row as two byte lanes: which pixels are opaque (1) and their colour indices.
// `colours` are the backdrop and the tile's three palette colours; lanes hold 0 or 1,
// so the products cannot carry into a neighbour.
struct TileRow {
  std::uint64_t opaque;
  std::uint64_t shade;
};
inline TileRow tile_row(std::uint8_t lo, std::uint8_t hi, const std::uint64_t* colours) {
  const std::uint64_t l = vram::kRowPixels[lo], h = vram::kRowPixels[hi];
  const std::uint64_t any = l | h, both = l & h;
  return {any,
          (kOnes ^ any) * colours[0] + (l ^ both) * colours[1] + (h ^ both) * colours[2] + both * colours[3]};
}

}  // namespace

void Ppu::batch_visible(Cartridge& cart) {
  // Boards that watch the PPU bus see every fetch; the rest only need the bytes.
  if (cart.watches_fetches()) {
    batch_visible_line<true>(cart);
  } else {
    batch_visible_line<false>(cart);
  }
}

template <bool Watched>
void Ppu::batch_visible_line(Cartridge& cart) {
  const bool visible = scanline_ < kScreenHeight;
  if (!visible) {
    // Pre-render dot 1 clears the flags; nothing is drawn and no sprites are evaluated.
    status_ &=
        static_cast<std::uint8_t>(~(status_bit::kVblank | status_bit::kSprite0 | status_bit::kOverflow));
  }
  const std::uint64_t base = clock_ - 1;  // clock of dot d is base + d
  const std::uint16_t bg_table = background_table();

  const bool show_bg = visible && (mask_ & mask_bit::kBackground) != 0;
  const std::uint8_t grey = (mask_ & mask_bit::kGrey) ? 0x30 : 0x3F;
  std::uint64_t colours[4][4];
  for (std::size_t a = 0; a < 4; ++a) {
    colours[a][0] = palette_[0] & grey;
    for (std::size_t p = 1; p < 4; ++p) colours[a][p] = palette_[a * 4 + p] & grey;
  }
  // The line's tiles: the two already in the shifters, then the 32 fetched during the
  // line (tile k+2 during dots 8k+1..8k+8).
  std::uint8_t lo[34], hi[34], attr[34];
  lo[0] = static_cast<std::uint8_t>(bg_lo_ >> 8);
  hi[0] = static_cast<std::uint8_t>(bg_hi_ >> 8);
  attr[0] = static_cast<std::uint8_t>(((attr_lo_ >> 8) & 1) | (((attr_hi_ >> 8) & 1) << 1));
  lo[1] = static_cast<std::uint8_t>(bg_lo_);
  hi[1] = static_cast<std::uint8_t>(bg_hi_);
  attr[1] = static_cast<std::uint8_t>((attr_lo_ & 1) | ((attr_hi_ & 1) << 1));

  std::uint16_t v = v_;
  std::uint8_t tile = 0;
  const int fine_y = vram::fine_y(v);
  if constexpr (Watched) {
    for (int k = 0; k < 32; ++k) {
      const int d = 8 * k + 1;
      // The four fetches of this tile, at dots 8k+1, +3, +5, +7; v moves at 8k+8.
      tile = cart.ppu_read(vram::tile_address(v), base + d);
      attr[k + 2] = vram::attribute_bits(cart.ppu_read(vram::attribute_address(v), base + d + 2), v);
      const std::uint16_t pattern = vram::pattern_address(bg_table, tile, fine_y);
      lo[k + 2] = cart.ppu_read(pattern, base + d + 4);
      hi[k + 2] = cart.ppu_read(static_cast<std::uint16_t>(pattern + 8), base + d + 6);
      v = vram::next_coarse_x(v);
    }
  } else {
    // No one watches the bus and no bank can change inside the batch: read the 1 KiB
    // windows directly.
    const std::uint8_t* nametables[4];
    for (int i = 0; i < 4; ++i)
      nametables[i] = cart.ppu_window(static_cast<std::uint16_t>(vram::kNametableBase + 0x400 * i));
    const std::uint8_t* patterns[4];
    for (int i = 0; i < 4; ++i)
      patterns[i] = cart.ppu_window(static_cast<std::uint16_t>(bg_table + 0x400 * i)) + fine_y;
    // 32 coarse-x steps cross into the horizontal neighbour once and come back to the
    // same column: only the column and the nametable change from tile to tile.
    const int select = (v & vram::kNametable) >> 10;
    const int column = v & vram::kCoarseX;
    const int tile_row_at = v & vram::kCoarseY;
    const int attr_row_at = vram::attribute_address(v & ~vram::kCoarseX) & 0x3FF;  // inside the window
    const int attr_y_shift = (v >> 4) & 4;
    for (int k = 0; k < 32; ++k) {
      const int cx = column + k;
      const std::uint8_t* nt = nametables[select ^ (cx >> 5)];
      const int x = cx & 0x1F;
      tile = nt[tile_row_at | x];
      const std::uint8_t at = nt[attr_row_at | (x >> 2)];
      attr[k + 2] = (at >> (attr_y_shift | (x & 2))) & 3;
      const std::uint8_t* row = patterns[tile >> 6] + (tile & 0x3F) * 16;
      lo[k + 2] = row[0];
      hi[k + 2] = row[8];
    }
    v = static_cast<std::uint16_t>(v ^ vram::kNametableX);
  }
  // Dot 65: evaluation for the next line. It reads only OAM, so its place among the
  // fetches does not matter; its overflow flag lands later in the line, before anyone
  // can look.
  if (visible) {
    evaluate_sprites();
    if (overflow_dot_ >= 65) status_ |= status_bit::kOverflow;
  } else {
    sprite_count_ = 0;
    secondary_.fill(0xFF);
  }
  v_ = v;
  next_tile_ = tile;
  next_attr_ = attr[33];
  next_lo_ = lo[33];
  next_hi_ = hi[33];
  const std::uint8_t lo31 = lo[31], hi31 = hi[31], at31 = attr[31];
  const std::uint8_t lo32 = lo[32], hi32 = hi[32], at32 = attr[32];
  // Dot 256 leaves the shifters seven shifts past the reload of tiles 31 and 32.
  bg_lo_ = static_cast<std::uint16_t>(((lo31 << 8) | lo32) << 7);
  bg_hi_ = static_cast<std::uint16_t>(((hi31 << 8) | hi32) << 7);
  attr_lo_ = static_cast<std::uint16_t>((((at31 & 1) ? 0xFF00 : 0) | ((at32 & 1) ? 0x00FF : 0)) << 7);
  attr_hi_ = static_cast<std::uint16_t>((((at31 & 2) ? 0xFF00 : 0) | ((at32 & 2) ? 0x00FF : 0)) << 7);
  increment_y();
  clock_ += 256;
  dot_ = 257;
  if (!visible) return;

  // Nothing in the batch can change the palette or PPUMASK: shade the finished line.
  alignas(8) std::uint8_t opaque[34 * 8];
  alignas(8) std::uint8_t shade[34 * 8];
  if (show_bg) {
    for (int t = 0; t < 34; ++t) {
      const TileRow row = tile_row(lo[t], hi[t], colours[attr[t]]);
      std::memcpy(opaque + 8 * t, &row.opaque, 8);
      std::memcpy(shade + 8 * t, &row.shade, 8);
    }
  }
  const std::uint8_t backdrop = static_cast<std::uint8_t>(colours[0][0]);
  std::uint8_t* out = indices_.data() + scanline_ * kScreenWidth;
  const std::uint8_t* bg_line = opaque + fine_x_;
  if (!show_bg) {
    // Without background every pixel is backdrop or sprite.
    std::memset(out, backdrop, kScreenWidth);
    std::memset(opaque, 0, sizeof opaque);
  } else {
    std::memcpy(out, shade + fine_x_, kScreenWidth);
    if (!(mask_ & mask_bit::kBackgroundLeft)) {
      std::memset(out, backdrop, 8);
      std::memset(opaque + fine_x_, 0, 8);
    }
  }
  if (!(mask_ & mask_bit::kSprites) || !sprite_line_used_) return;
  // Sprites cover at most eight 8-pixel spans of the line: composite only those, eight
  // pixels at a time as byte lanes. Overlapping spans redo the same pixels the same way.
  const int sp_from = (mask_ & mask_bit::kSpritesLeft) ? 0 : 8;
  std::uint8_t sprite_colours[16];
  for (std::size_t i = 0; i < 16; ++i) sprite_colours[i] = palette_[0x10 | i] & grey;
  std::uint64_t hit = 0;
  for (int span = 0; span < sprite_span_count_; ++span) {
    const int x = sprite_spans_[static_cast<std::size_t>(span)];
    std::uint64_t sp, bg;
    std::memcpy(&sp, sprite_line_.data() + x, 8);  // the sprite line has room past x = 255
    std::memcpy(&bg, bg_line + x, 8);
    // Lanes inside the picture and right of the hidden left column.
    std::uint64_t inside = ~0ull;
    if (x < sp_from) inside = x == 0 ? 0 : inside << 8 * (sp_from - x);  // x = 0: all eight hidden
    if (x > kScreenWidth - 8) inside >>= 8 * (x - (kScreenWidth - 8));
    const std::uint64_t shown = (sp | (sp >> 1)) & kOnes & inside;
    const std::uint64_t covered = shown & bg;
    // Sprite 0 does not hit at x = 255.
    const std::uint64_t not_255 = x >= kScreenWidth - 8 ? ~(0xFFull << 8 * (kScreenWidth - 1 - x)) : ~0ull;
    hit |= covered & (sp >> 6) & not_255;
    std::uint64_t draw = shown & ~(covered & (sp >> 5));  // behind an opaque background pixel
    while (draw) {
      const int lane = __builtin_ctzll(draw) >> 3;
      out[x + lane] = sprite_colours[sprite_line_[static_cast<std::size_t>(x + lane)] & 0x0F];
      draw &= draw - 1;
    }
  }
  if (hit) status_ |= status_bit::kSprite0;
}

void Ppu::render_tile(Cartridge& cart) {
  // The dot path's work for dots d .. d+7 in its order: the shift and reload of dot d, the
  // four fetches at their own dots, eight pixels from the shifters as they stand after
  // dot d (pixel j is j bits further down), the seven remaining shifts, coarse X at d+7.
  const int d = dot_;
  const std::uint64_t at = clock_;
  if (d >= 2) shift_background();
  if (d >= 9) reload_background();
  next_tile_ = cart.ppu_read(vram::tile_address(v_), at);
  const int x0 = d - 1;
  std::uint64_t sprites = 0;
  if ((mask_ & mask_bit::kSprites) && sprite_line_used_ && (x0 >= 8 || (mask_ & mask_bit::kSpritesLeft)))
    std::memcpy(&sprites, sprite_line_.data() + x0, 8);
  if (sprites & (kOnes * 3)) {
    // A sprite pixel among the eight: priority and sprite-0 hit pixel by pixel.
    const int bit = 15 - fine_x_;
    for (int j = 0; j < 8; ++j) output_pixel(x0 + j, bit - j);
  } else {
    // Background only: the eight pixels' palette entries as byte lanes, bit 7 of each
    // shifter byte first.
    std::uint64_t entries = 0;
    if ((mask_ & mask_bit::kBackground) && (x0 >= 8 || (mask_ & mask_bit::kBackgroundLeft))) {
      const int down = 8 - fine_x_;
      const std::uint64_t l = vram::kRowPixels[static_cast<std::uint8_t>(bg_lo_ >> down)];
      const std::uint64_t h = vram::kRowPixels[static_cast<std::uint8_t>(bg_hi_ >> down)];
      const std::uint64_t a0 = vram::kRowPixels[static_cast<std::uint8_t>(attr_lo_ >> down)];
      const std::uint64_t a1 = vram::kRowPixels[static_cast<std::uint8_t>(attr_hi_ >> down)];
      entries = (l | (h << 1) | (a0 << 2) | (a1 << 3)) & ((l | h) * 0x0F);  // transparent: entry 0
    }
    const std::uint8_t grey = (mask_ & mask_bit::kGrey) ? 0x30 : 0x3F;
    std::uint8_t* out = indices_.data() + scanline_ * kScreenWidth + x0;
    for (int j = 0; j < 8; ++j) out[j] = palette_[(entries >> (8 * j)) & 0x0F] & grey;
  }
  next_attr_ = vram::attribute_bits(cart.ppu_read(vram::attribute_address(v_), at + 2), v_);
  const std::uint16_t pattern = vram::pattern_address(background_table(), next_tile_, vram::fine_y(v_));
  next_lo_ = cart.ppu_read(pattern, at + 4);
  next_hi_ = cart.ppu_read(static_cast<std::uint16_t>(pattern + 8), at + 6);
  shift_background(7);
  increment_x();
  if (d == 65) evaluate_sprites();
  if (overflow_dot_ >= d && overflow_dot_ < d + 8) status_ |= status_bit::kOverflow;
  if (d + 7 == 256) increment_y();
  clock_ = at + 8;
  dot_ = d + 8;
}

void Ppu::batch_sprite_fetches(Cartridge& cart) {
  const std::uint64_t base = clock_ - 257;  // clock of dot d is base + d
  start_sprite_fetches();
  oam_addr_ = 0;
  const bool watched = cart.watches_fetches();  // else the two garbage nametable reads do nothing
  for (int slot = 0; slot < 8; ++slot) {
    const int d = 257 + slot * 8;
    // The pre-render line copies vertical scroll during dots 280-304, from slot 3 on.
    if (slot == 3 && scanline_ == kPreRenderScanline)
      v_ = static_cast<std::uint16_t>((v_ & ~vram::kVertical) | (t_ & vram::kVertical));
    if (watched) {
      const std::uint16_t garbage = vram::tile_address(v_);
      cart.ppu_read(garbage, base + d);
      cart.ppu_read(garbage, base + d + 2);
    }
    clock_ = base + d + 4;
    fetch_sprite(cart, slot);
  }
  clock_ = base + 321;
  dot_ = 321;
}

void Ppu::batch_prefetch(Cartridge& cart) {
  const std::uint64_t base = clock_ - 321;  // clock of dot d is base + d
  const std::uint16_t bg_table = background_table();
  // Dots 321-336 fetch the next line's first two tiles; by dot 337 the first is on top of
  // the shifters and the second below it, whatever was there before.
  std::uint8_t lo[2], hi[2], attr[2];
  for (int t = 0; t < 2; ++t) {
    const int d = 321 + 8 * t;
    next_tile_ = cart.ppu_read(vram::tile_address(v_), base + d);
    attr[t] = vram::attribute_bits(cart.ppu_read(vram::attribute_address(v_), base + d + 2), v_);
    const std::uint16_t pattern = vram::pattern_address(bg_table, next_tile_, vram::fine_y(v_));
    lo[t] = cart.ppu_read(pattern, base + d + 4);
    hi[t] = cart.ppu_read(static_cast<std::uint16_t>(pattern + 8), base + d + 6);
    increment_x();
  }
  next_lo_ = lo[1];
  next_hi_ = hi[1];
  next_attr_ = attr[1];
  bg_lo_ = static_cast<std::uint16_t>((lo[0] << 8) | lo[1]);
  bg_hi_ = static_cast<std::uint16_t>((hi[0] << 8) | hi[1]);
  attr_lo_ = static_cast<std::uint16_t>(((attr[0] & 1) ? 0xFF00 : 0) | ((attr[1] & 1) ? 0x00FF : 0));
  attr_hi_ = static_cast<std::uint16_t>(((attr[0] & 2) ? 0xFF00 : 0) | ((attr[1] & 2) ? 0x00FF : 0));
  next_tile_ = cart.ppu_read(vram::tile_address(v_), base + 337);
  if (scanline_ == kPreRenderScanline) skip_dot_ = odd_frame_ && rendering();  // the dot-338 decision
  clock_ = base + 339;
  dot_ = 339;
}

void Ppu::batch_backdrop() {
  std::uint8_t c = (v_ & 0x3F00) == 0x3F00 ? palette_[palette_index(v_)] : palette_[0];
  if (mask_ & mask_bit::kGrey) c &= 0x30;
  std::memset(indices_.data() + scanline_ * kScreenWidth, c, kScreenWidth);
  clock_ += 256;
  dot_ = 257;
}

}  // namespace nes
