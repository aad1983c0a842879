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
  if (std::min({data_fill_at_, mask_at_, v_at_}) <= target) [[unlikely]] {
    // A $2007 read's own access (after its dot) and a $2001 or $2006 write taken (before
    // its dot, so an access made there sees it) may all fall in the span: in order.
    for (;;) {
      const std::uint64_t write_at = std::min(mask_at_, v_at_);
      if (data_fill_at_ < target && data_fill_at_ <= write_at) {
        run_spans(data_fill_at_, cart);
        finish_data_read(cart);
      } else if (write_at <= target) {
        run_spans(write_at, cart);
        if (write_at == mask_at_) {
          apply_mask();
        } else {
          apply_address(cart);
        }
      } else {
        break;
      }
    }
  }
  run_spans(target, cart);
}

void Ppu::run_spans(std::uint64_t target, Cartridge& cart) {
  while (clock_ < target) {
    const std::uint64_t remaining = target - clock_;
    const bool render_line = scanline_ < kScreenHeight || scanline_ == kPreRenderScanline;
    // The dot the span may not reach: the target, if it falls inside this line.
    const int end = remaining < static_cast<std::uint64_t>(kDotsPerScanline - dot_)
                        ? dot_ + static_cast<int>(remaining)
                        : kDotsPerScanline;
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
        if (dot_ <= 256) {
          const int first = (dot_ - 1) & 7;
          if (first == 0 && remaining >= 16 && scanline_ < kScreenHeight) {
            batch_visible_slots(cart, std::min(static_cast<int>(remaining / 8), (257 - dot_) / 8));
            continue;
          }
          // To the next slot, where the batch above can take over.
          render_span(cart, std::min(end, first == 0 ? 257 : dot_ - first + 8));
          continue;
        }
        if (dot_ == 257 && remaining >= 64) {
          batch_sprite_fetches(cart);
          continue;
        }
        if (dot_ <= 320) {
          sprite_span(cart, std::min(end, 321));
          continue;
        }
        if (dot_ == 321 && remaining >= 18) {
          batch_prefetch(cart);
          continue;
        }
        if (dot_ <= 336) {
          render_span(cart, std::min(end, 337));
          continue;
        }
        if (dot_ == 339 && finish_line(cart, remaining)) continue;
      } else if (dot_ <= 336 && !(scanline_ == kPreRenderScanline && dot_ == 1)) {
        blank_span(std::min(end, 337));
        continue;
      }
    } else if (!(scanline_ == kVblankScanline && dot_ <= 1)) {
      // From the end of the picture to the pre-render line nothing happens but the vblank flag.
      clock_ += static_cast<std::uint64_t>(end - dot_);
      dot_ = end;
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
  // A $2001 write to take, or a $2006 write (which a board watching the address sees).
  if (const std::uint64_t write_at = std::min(mask_at_, v_at_); write_at != kNoFill)
    return write_at > clock_ ? write_at - clock_ : 0;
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
  if (mask_at_ != kNoFill) return clock_;  // rendering may be switched: nothing is steady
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
struct TileRow {
  std::uint64_t opaque;
  std::uint64_t shade;
};
// A palette's four colours (backdrop first) as the terms of its rows' shade: with l and h
// the planes' pixel lanes (0 or 1 each), shade = base + l * one + h * two + (l & h) * both,
// all in 64-bit arithmetic. Some terms are negative, yet every lane's sum is its colour,
// 0..63, so the lanes come out exact whatever borrows the terms pass between them.
struct TileColours {
  std::uint64_t base, one, two, both;
};
inline TileColours tile_colours(std::uint8_t c0, std::uint8_t c1, std::uint8_t c2, std::uint8_t c3) {
  const auto term = [](int c) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(c)); };
  return {kOnes * c0, term(c1 - c0), term(c2 - c0), term(c3 - c2 - c1 + c0)};
}
inline TileRow tile_row(std::uint8_t lo, std::uint8_t hi, const TileColours& c) {
  const std::uint64_t l = vram::kRowPixels[lo], h = vram::kRowPixels[hi];
  return {l | h, c.base + l * c.one + h * c.two + (l & h) * c.both};
}

// A tile row from the shifters, whose attribute bits may change along it (rendering was
// off for part of a slot): each pixel's palette from its own attribute bits.
inline TileRow shifter_row(std::uint8_t lo, std::uint8_t hi, std::uint8_t attr_lo, std::uint8_t attr_hi,
                           const std::uint8_t* palette, std::uint8_t grey) {
  const std::uint64_t l = vram::kRowPixels[lo], h = vram::kRowPixels[hi];
  const std::uint64_t a0 = vram::kRowPixels[attr_lo], a1 = vram::kRowPixels[attr_hi];
  const std::uint64_t entries = (l | (h << 1) | (a0 << 2) | (a1 << 3)) & ((l | h) * 0x0F);
  std::uint64_t eight = 0;
  for (int j = 0; j < 8; ++j)
    eight |= static_cast<std::uint64_t>(palette[(entries >> (8 * j)) & 0x0F] & grey) << (8 * j);
  return {l | h, eight};
}

// The four nametables' 1 KiB windows and those of the pattern table at `table`, the latter
// `row` bytes in: boards that do not watch fetches switch no bank inside a batch, so the
// batch may read the windows directly.
struct Windows {
  const std::uint8_t* nametables[4];
  const std::uint8_t* patterns[4];
};
inline Windows direct_windows(const Cartridge& cart, std::uint16_t table, int row) {
  Windows w;
  for (int i = 0; i < 4; ++i) {
    w.nametables[i] = cart.ppu_window(static_cast<std::uint16_t>(vram::kNametableBase + 0x400 * i));
    w.patterns[i] = cart.ppu_window(static_cast<std::uint16_t>(table + 0x400 * i)) + row;
  }
  return w;
}

}  // namespace

void Ppu::batch_visible_slots(Cartridge& cart, int slots) {
  if (cart.watches_fetches()) {
    batch_visible_slots<true>(cart, slots);
  } else {
    batch_visible_slots<false>(cart, slots);
  }
}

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
    start_frame_oam();
    clear_frame_flags();
  }
  const std::uint64_t base = clock_ - 1;  // clock of dot d is base + d
  const std::uint16_t bg_table = background_table();

  const bool show_bg = visible && (mask_ & mask_bit::kBackground) != 0;
  const std::uint8_t grey = (mask_ & mask_bit::kGrey) ? 0x30 : 0x3F;
  const std::uint8_t backdrop = palette_[0] & grey;
  TileColours colours[4];
  for (std::size_t a = 0; a < 4; ++a) {
    colours[a] = tile_colours(backdrop, palette_[a * 4 + 1] & grey, palette_[a * 4 + 2] & grey,
                              palette_[a * 4 + 3] & grey);
  }
  // The line's tiles: the two already in the shifters, then the 32 fetched during the
  // line (tile k+2 during dots 8k+1..8k+8).
  std::uint8_t lo[34], hi[34], attr[34];
  lo[0] = static_cast<std::uint8_t>(bg_lo_ >> 8);
  hi[0] = static_cast<std::uint8_t>(bg_hi_ >> 8);
  const std::uint8_t shifters[4] = {static_cast<std::uint8_t>(attr_lo_ >> 8),
                                    static_cast<std::uint8_t>(attr_hi_ >> 8),
                                    static_cast<std::uint8_t>(attr_lo_), static_cast<std::uint8_t>(attr_hi_)};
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
    const Windows windows = direct_windows(cart, bg_table, fine_y);
    // 32 coarse-x steps cross into the horizontal neighbour once and come back to the
    // same column: only the column and the nametable change from tile to tile.
    const int select = (v & vram::kNametable) >> 10;
    const int column = v & vram::kCoarseX;
    const int tile_row_at = v & vram::kCoarseY;
    const int attr_row_at = vram::attribute_address(v & ~vram::kCoarseX) & 0x3FF;  // inside the window
    const int attr_y_shift = (v >> 4) & 4;
    // The pattern table is one 4 KiB run of memory when its four windows follow each
    // other (CHR ROM or RAM banked in 4 or 8 KiB): a tile's row is then one offset away.
    const bool one_run = windows.patterns[1] == windows.patterns[0] + 0x400 &&
                         windows.patterns[2] == windows.patterns[0] + 0x800 &&
                         windows.patterns[3] == windows.patterns[0] + 0xC00;
    const auto fetch = [&](const std::uint8_t* nt, int k, int x) {
      tile = nt[tile_row_at | x];
      const std::uint8_t at = nt[attr_row_at | (x >> 2)];
      attr[k + 2] = (at >> (attr_y_shift | (x & 2))) & 3;
      const std::uint8_t* row =
          one_run ? windows.patterns[0] + tile * 16 : windows.patterns[tile >> 6] + (tile & 0x3F) * 16;
      lo[k + 2] = row[0];
      hi[k + 2] = row[8];
    };
    // Columns `column`..31 of this nametable, then 0..column-1 of its neighbour.
    const std::uint8_t* here = windows.nametables[select];
    const std::uint8_t* next = windows.nametables[select ^ 1];
    const int wrap = 32 - column;
    for (int k = 0; k < wrap; ++k) fetch(here, k, column + k);
    for (int k = wrap; k < 32; ++k) fetch(next, k, k - wrap);
    v = static_cast<std::uint16_t>(v ^ vram::kNametableX);
  }
  // Dot 65: evaluation for the next line. It reads only OAM, so its place among the
  // fetches does not matter; its overflow flag lands later in the line, before anyone
  // can look.
  if (visible) {
    evaluate_sprites();
    if (overflow_dot_ >= 65) status_ |= status_bit::kOverflow;
  } else {
    skip_evaluation();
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
  bg_hi_ = shift_in(static_cast<std::uint16_t>((hi31 << 8) | hi32), 7, true);
  attr_lo_ = shift_in(static_cast<std::uint16_t>(((at31 & 1) ? 0xFF00 : 0) | ((at32 & 1) ? 0x00FF : 0)), 7,
                      at32 & 1);
  attr_hi_ = shift_in(static_cast<std::uint16_t>(((at31 & 2) ? 0xFF00 : 0) | ((at32 & 2) ? 0x00FF : 0)), 7,
                      at32 & 2);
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
    // The two tiles from the shifters hold one attribute along each unless rendering was
    // off for part of a slot; then pixel by pixel.
    const auto uniform = [](std::uint8_t b) { return b == 0 || b == 0xFF; };
    for (int t = 0; t < 2; ++t) {
      if (uniform(shifters[2 * t]) && uniform(shifters[2 * t + 1])) continue;
      const TileRow row =
          shifter_row(lo[t], hi[t], shifters[2 * t], shifters[2 * t + 1], palette_.data(), grey);
      std::memcpy(shade + 8 * t, &row.shade, 8);
    }
  }
  std::uint8_t* out = indices_.data() + scanline_ * kScreenWidth;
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
  composite_sprites(out, opaque, fine_x_, 0, kScreenWidth);
}

void Ppu::composite_sprites(std::uint8_t* out, const std::uint8_t* opaque, int offset, int x_from, int x_to) {
  if (!(mask_ & mask_bit::kSprites) || !sprite_line_used_) return;
  // Sprites cover at most eight 8-pixel spans of the line: composite only those, eight
  // pixels at a time as byte lanes. Overlapping spans redo the same pixels the same way.
  const int sp_from = std::max(x_from, (mask_ & mask_bit::kSpritesLeft) ? 0 : 8);
  const std::uint8_t grey = (mask_ & mask_bit::kGrey) ? 0x30 : 0x3F;
  std::uint8_t sprite_colours[16];
  for (std::size_t i = 0; i < 16; ++i) sprite_colours[i] = palette_[0x10 | i] & grey;
  std::uint64_t hit = 0;
  for (int span = 0; span < sprite_span_count_; ++span) {
    const int x = sprite_spans_[static_cast<std::size_t>(span)];
    if (x + 8 <= sp_from || x >= x_to) continue;
    std::uint64_t sp, bg;
    std::memcpy(&sp, sprite_line_.data() + x, 8);  // the sprite line has room past x = 255
    std::memcpy(&bg, opaque + x + offset, 8);
    // Lanes inside the pixels drawn (and the picture) and right of the hidden left column.
    std::uint64_t inside = ~0ull;
    if (x < sp_from) inside <<= 8 * (sp_from - x);
    if (x + 8 > x_to) inside &= ~0ull >> 8 * (x + 8 - x_to);
    const std::uint64_t shown = (sp | (sp >> 1)) & kOnes & inside;
    const std::uint64_t covered = shown & bg;
    // Sprite 0 does not hit at x = 255.
    const std::uint64_t not_255 = x >= kScreenWidth - 8 ? ~(0xFFull << 8 * (kScreenWidth - 1 - x)) : ~0ull;
    hit |= covered & (sp >> 6) & not_255;
    std::uint64_t draw = shown & ~(covered & (sp >> 5));  // behind an opaque background pixel
    if (x + 8 <= kScreenWidth) {
      // All eight lanes in one go, the undrawn ones written back as they were: no branch
      // on how many pixels the sprite covers.
      std::uint64_t colours = 0;
      for (int lane = 0; lane < 8; ++lane)
        colours |= std::uint64_t{sprite_colours[(sp >> (8 * lane)) & 0x0F]} << (8 * lane);
      const std::uint64_t lanes = draw * 0xFF;
      std::uint64_t pixels;
      std::memcpy(&pixels, out + x, 8);
      pixels = (pixels & ~lanes) | (colours & lanes);
      std::memcpy(out + x, &pixels, 8);
      continue;
    }
    while (draw) {  // the line's last pixels: nothing past them may be touched
      const int lane = __builtin_ctzll(draw) >> 3;
      out[x + lane] = sprite_colours[sprite_line_[static_cast<std::size_t>(x + lane)] & 0x0F];
      draw &= draw - 1;
    }
  }
  if (hit) status_ |= status_bit::kSprite0;
}

template <bool Watched>
void Ppu::batch_visible_slots(Cartridge& cart, int slots) {
  // Whole tile slots of a visible line from the slot starting at dot_, as the dot path
  // does them. The pixels come from a stream of tiles: the two in the shifters after the
  // first dot's shift and reload (taken bit for bit, attributes included, whatever
  // history left there), then one fetched per slot, each loaded when the one before it has
  // shifted out. Pixel i of the run is stream bit i + fine X.
  const int d0 = dot_;
  const std::uint64_t base = clock_ - static_cast<std::uint64_t>(d0);  // clock of dot d is base + d
  const std::uint16_t table = background_table();
  if (d0 >= 2) shift_background();
  if (d0 >= 9) reload_background();
  // Tile i of the stream: pattern bytes and attribute bytes (bit 7 first).
  std::uint8_t lo[35], hi[35], attr_lo[35], attr_hi[35];
  lo[0] = static_cast<std::uint8_t>(bg_lo_ >> 8);
  hi[0] = static_cast<std::uint8_t>(bg_hi_ >> 8);
  attr_lo[0] = static_cast<std::uint8_t>(attr_lo_ >> 8);
  attr_hi[0] = static_cast<std::uint8_t>(attr_hi_ >> 8);
  lo[1] = static_cast<std::uint8_t>(bg_lo_);
  hi[1] = static_cast<std::uint8_t>(bg_hi_);
  attr_lo[1] = static_cast<std::uint8_t>(attr_lo_);
  attr_hi[1] = static_cast<std::uint8_t>(attr_hi_);
  std::uint16_t v = v_;
  std::uint8_t tile = next_tile_;
  const int fine_y = vram::fine_y(v);
  Windows windows{};
  if constexpr (!Watched) windows = direct_windows(cart, table, 0);
  for (int k = 0; k < slots; ++k) {
    const int d = d0 + 8 * k;
    std::uint8_t bits, plo, phi;
    if constexpr (Watched) {
      tile = cart.ppu_read(vram::tile_address(v), base + d);
      bits = vram::attribute_bits(cart.ppu_read(vram::attribute_address(v), base + d + 2), v);
      const std::uint16_t pattern = vram::pattern_address(table, tile, fine_y);
      plo = cart.ppu_read(pattern, base + d + 4);
      phi = cart.ppu_read(static_cast<std::uint16_t>(pattern + 8), base + d + 6);
    } else {
      const std::uint8_t* nt = windows.nametables[(v >> 10) & 3];
      tile = nt[v & 0x3FF];
      bits = vram::attribute_bits(nt[vram::attribute_address(v) & 0x3FF], v);
      const std::uint8_t* row = windows.patterns[tile >> 6] + (tile & 0x3F) * 16 + fine_y;
      plo = row[0];
      phi = row[8];
    }
    lo[k + 2] = plo;
    hi[k + 2] = phi;
    attr_lo[k + 2] = (bits & 1) ? 0xFF : 0;
    attr_hi[k + 2] = (bits & 2) ? 0xFF : 0;
    v = vram::next_coarse_x(v);
  }
  const int d1 = d0 + 8 * slots;
  // Dot 65: evaluation for the next line; it reads only OAM.
  if (d0 <= 65 && d1 > 65) evaluate_sprites();
  if (overflow_dot_ >= d0 && overflow_dot_ < d1) status_ |= status_bit::kOverflow;
  v_ = v;
  next_tile_ = tile;
  next_lo_ = lo[slots + 1];
  next_hi_ = hi[slots + 1];
  next_attr_ = static_cast<std::uint8_t>((attr_lo[slots + 1] & 1) | (attr_hi[slots + 1] & 2));
  // The last slot leaves the shifters seven shifts past its first dot's reload.
  const auto last_two = [&](const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[slots - 1] << 8) | bytes[slots]);
  };
  bg_lo_ = last_two(lo);
  bg_hi_ = last_two(hi);
  attr_lo_ = last_two(attr_lo);
  attr_hi_ = last_two(attr_hi);
  shift_background(7);
  if (d1 == 257) increment_y();
  clock_ = base + static_cast<std::uint64_t>(d1);
  dot_ = d1;

  // Pixels d0-1 .. d1-2: shade tiles 0 .. slots (the last one reached by fine X).
  const int x0 = d0 - 1, n = 8 * slots;
  std::uint8_t* out = indices_.data() + scanline_ * kScreenWidth + x0;
  const std::uint8_t grey = (mask_ & mask_bit::kGrey) ? 0x30 : 0x3F;
  const std::uint8_t backdrop = palette_[0] & grey;
  // Padded by eight lanes each side for the sprite spans reaching past the run.
  constexpr int kPad = 8;
  alignas(8) std::uint8_t opaque[kPad + 36 * 8]{};
  const bool show_bg = (mask_ & mask_bit::kBackground) != 0;
  if (!show_bg) {
    std::memset(out, backdrop, static_cast<std::size_t>(n));
  } else {
    alignas(8) std::uint8_t shade[36 * 8];
    // The two tiles from the shifters pixel by pixel (their attribute bits may differ
    // along the tile); the fetched ones with one palette each.
    for (int t = 0; t < 2; ++t) {
      const TileRow row = shifter_row(lo[t], hi[t], attr_lo[t], attr_hi[t], palette_.data(), grey);
      std::memcpy(opaque + kPad + 8 * t, &row.opaque, 8);
      std::memcpy(shade + 8 * t, &row.shade, 8);
    }
    TileColours colours[4];
    for (std::size_t a = 0; a < 4; ++a) {
      colours[a] = tile_colours(backdrop, palette_[a * 4 + 1] & grey, palette_[a * 4 + 2] & grey,
                                palette_[a * 4 + 3] & grey);
    }
    for (int t = 2; t <= slots; ++t) {
      const TileRow row = tile_row(lo[t], hi[t], colours[(attr_lo[t] & 1) | (attr_hi[t] & 2)]);
      std::memcpy(opaque + kPad + 8 * t, &row.opaque, 8);
      std::memcpy(shade + 8 * t, &row.shade, 8);
    }
    std::memcpy(out, shade + fine_x_, static_cast<std::size_t>(n));
    if (x0 < 8 && !(mask_ & mask_bit::kBackgroundLeft)) {
      std::memset(out, backdrop, 8);
      std::memset(opaque + kPad + fine_x_, 0, 8);
    }
  }
  composite_sprites(indices_.data() + scanline_ * kScreenWidth, opaque, kPad + fine_x_ - x0, x0, x0 + n);
}

void Ppu::render_span(Cartridge& cart, int end) {
  if (cart.watches_fetches()) {
    render_span_from<true>(cart, end);
  } else {
    render_span_from<false>(cart, end);
  }
}

template <bool Watched>
void Ppu::render_span_from(Cartridge& cart, int end) {
  // The dot path's work for dots dot_ .. end-1 of the picture part (1-256) or the prefetch
  // (321-336), a tile slot (8k+1 .. 8k+8) or the part of one in the span at a time: the
  // shift (and at the slot's first dot the reload) of the chunk's first dot, its pixels
  // from the shifters as they then stand (pixel j is j bits further down: no reload comes
  // before the slot ends), the fetches at their own dots, the remaining shifts.
  const bool picture = scanline_ < kScreenHeight && dot_ <= 256;
  const bool pre_render = scanline_ == kPreRenderScanline;
  const std::uint16_t table = background_table();
  const int down = 8 - fine_x_;
  Windows windows{};
  if constexpr (!Watched) windows = direct_windows(cart, table, 0);
  const auto read = [&](std::uint16_t addr, std::uint64_t at) -> std::uint8_t {
    if constexpr (Watched) {
      return cart.ppu_read(addr, at);
    } else {
      (void)at;
      const std::uint8_t* const* set = addr >= vram::kNametableBase ? windows.nametables : windows.patterns;
      return set[(addr >> 10) & 3][addr & 0x3FF];
    }
  };
  std::uint16_t lo = bg_lo_, hi = bg_hi_, attr_lo = attr_lo_, attr_hi = attr_hi_;
  std::uint16_t v = v_;
  std::uint8_t tile = next_tile_, attr = next_attr_, pattern_lo = next_lo_, pattern_hi = next_hi_;
  int d = dot_;
  std::uint64_t clock = clock_;
  while (d < end) {
    const int first = (d - 1) & 7;  // the chunk's place in its slot
    const int e = std::min(end, d - first + 8);
    const int count = e - d;
    const int last = first + count;                                     // exclusive
    const std::uint64_t at = clock - static_cast<std::uint64_t>(first);  // the slot's first dot
    if (d >= 2) shift_planes(lo, hi, attr_lo, attr_hi, 1);
    if (first == 0) {
      if (d >= 9) {
        lo = static_cast<std::uint16_t>((lo & 0xFF00) | pattern_lo);
        hi = static_cast<std::uint16_t>((hi & 0xFF00) | pattern_hi);
        attr_lo = static_cast<std::uint16_t>((attr_lo & 0xFF00) | ((attr & 1) ? 0xFF : 0));
        attr_hi = static_cast<std::uint16_t>((attr_hi & 0xFF00) | ((attr & 2) ? 0xFF : 0));
      }
      tile = read(vram::tile_address(v), at);
    }
    if (picture)
      draw_pixels(d - 1, count, static_cast<std::uint8_t>(lo >> down), static_cast<std::uint8_t>(hi >> down),
                  static_cast<std::uint8_t>(attr_lo >> down), static_cast<std::uint8_t>(attr_hi >> down));
    if (first <= 2 && last > 2) attr = vram::attribute_bits(read(vram::attribute_address(v), at + 2), v);
    if (first <= 4 && last > 4) pattern_lo = read(vram::pattern_address(table, tile, vram::fine_y(v)), at + 4);
    if (first <= 6 && last > 6) {
      const std::uint16_t pattern = vram::pattern_address(table, tile, vram::fine_y(v));
      pattern_hi = read(static_cast<std::uint16_t>(pattern + 8), at + 6);
    }
    shift_planes(lo, hi, attr_lo, attr_hi, count - 1);
    if (last == 8) v = vram::next_coarse_x(v);
    if (d <= 65 && e > 65) [[unlikely]] {
      if (picture) {
        evaluate_sprites();
      } else if (pre_render) {
        skip_evaluation();
      }
    }
    if (overflow_dot_ >= d && overflow_dot_ < e && picture) status_ |= status_bit::kOverflow;
    if (e == 257) [[unlikely]] {
      v_ = v;
      increment_y();
      v = v_;
    }
    if (d == 1 && pre_render) {
      start_frame_oam();
      clear_frame_flags();
    }
    clock += static_cast<std::uint64_t>(count);
    d = e;
  }
  bg_lo_ = lo;
  bg_hi_ = hi;
  attr_lo_ = attr_lo;
  attr_hi_ = attr_hi;
  v_ = v;
  next_tile_ = tile;
  next_attr_ = attr;
  next_lo_ = pattern_lo;
  next_hi_ = pattern_hi;
  dot_ = d;
  clock_ = clock;
}

void Ppu::draw_pixels(int x0, int count, std::uint8_t lo, std::uint8_t hi, std::uint8_t attr_lo,
                      std::uint8_t attr_hi) {
  // The background's palette entries as byte lanes (0 where transparent). A chunk lies in
  // one 8-pixel column, so the left-column masks hold for all of it.
  std::uint64_t entries = 0;
  if ((mask_ & mask_bit::kBackground) && (x0 >= 8 || (mask_ & mask_bit::kBackgroundLeft))) {
    const std::uint64_t l = vram::kRowPixels[lo], h = vram::kRowPixels[hi];
    const std::uint64_t a0 = vram::kRowPixels[attr_lo], a1 = vram::kRowPixels[attr_hi];
    entries = (l | (h << 1) | (a0 << 2) | (a1 << 3)) & ((l | h) * 0x0F);
  }
  std::uint64_t sprites = 0;
  if ((mask_ & mask_bit::kSprites) && sprite_line_used_ && (x0 >= 8 || (mask_ & mask_bit::kSpritesLeft)))
    std::memcpy(&sprites, sprite_line_.data() + x0, 8);  // the sprite line has room past x = 255
  if (count < 8) sprites &= ~0ull >> (64 - 8 * count);
  const std::uint8_t grey = (mask_ & mask_bit::kGrey) ? 0x30 : 0x3F;
  std::uint8_t* out = indices_.data() + scanline_ * kScreenWidth + x0;
  if (!(sprites & (kOnes * 3))) {
    if (count == 8) {
      std::uint64_t eight = 0;
      for (int j = 0; j < 8; ++j)
        eight |= static_cast<std::uint64_t>(palette_[(entries >> (8 * j)) & 0x0F] & grey) << (8 * j);
      std::memcpy(out, &eight, 8);
    } else {
      for (int j = 0; j < count; ++j) out[j] = palette_[(entries >> (8 * j)) & 0x0F] & grey;
    }
    return;
  }
  for (int j = 0; j < count; ++j) {
    const std::uint8_t bg = static_cast<std::uint8_t>(entries >> (8 * j)) & 0x0F;
    const std::uint8_t sp = static_cast<std::uint8_t>(sprites >> (8 * j));
    std::uint8_t entry = bg;
    if (sp & 3) {
      if (!bg) {
        entry = static_cast<std::uint8_t>(0x10 | (sp & 0x0F));
      } else {
        if ((sp & 0x40) && x0 + j != kScreenWidth - 1) status_ |= status_bit::kSprite0;
        if (!(sp & 0x20)) entry = static_cast<std::uint8_t>(0x10 | (sp & 0x0F));
      }
    }
    out[j] = palette_[entry] & grey;
  }
}

void Ppu::sprite_span(Cartridge& cart, int end) {
  // Dots dot_ .. end-1 of 257-320 as the dot path does them.
  const bool watched = cart.watches_fetches();  // else the two garbage nametable reads do nothing
  oam_addr_ = 0;
  for (; dot_ < end; ++dot_, ++clock_) {
    const int d = dot_;
    if (d == 257) start_sprite_fetches();
    if (scanline_ == kPreRenderScanline && d >= 280 && d <= 304)
      v_ = static_cast<std::uint16_t>((v_ & ~vram::kVertical) | (t_ & vram::kVertical));
    const int k = (d - 257) & 7;
    if (k == 4) {
      fetch_sprite(cart, (d - 257) >> 3);
    } else if (watched && (k == 0 || k == 2)) {
      cart.ppu_read(vram::tile_address(v_), clock_);
    }
  }
}

bool Ppu::finish_line(Cartridge& cart, std::uint64_t remaining) {
  const bool skip = scanline_ == kPreRenderScanline && skip_dot_;
  const std::uint64_t dots = skip ? 1 : 2;
  if (remaining < dots) return false;
  next_tile_ = cart.ppu_read(vram::tile_address(v_), clock_);
  clock_ += dots;
  next_line();
  return true;
}

void Ppu::blank_span(int end) {
  // Rendering off, dots dot_ .. end-1 of 1-336: the backdrop (or the palette entry v
  // points at) on the picture's dots; the sprites fetched stay (resume_sprites).
  if (scanline_ < kScreenHeight && dot_ <= 256) {
    const int to = std::min(end, 257);
    std::memset(indices_.data() + scanline_ * kScreenWidth + dot_ - 1, blank_colour(),
                static_cast<std::size_t>(to - dot_));
  }
  clock_ += static_cast<std::uint64_t>(end - dot_);
  dot_ = end;
}

void Ppu::batch_sprite_fetches(Cartridge& cart) {
  const std::uint64_t base = clock_ - 257;  // clock of dot d is base + d
  start_sprite_fetches();
  oam_addr_ = 0;
  const bool watched = cart.watches_fetches();  // else the two garbage nametable reads do nothing
  // Unwatched, the empty slots' fetches do nothing either; the vertical copy still comes.
  const int slots = watched || scanline_ == kPreRenderScanline ? 8 : sprite_count_;
  for (int slot = 0; slot < slots; ++slot) {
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
  leftover_.fill(0);  // every slot was fetched
  clock_ = base + 321;
  dot_ = 321;
}

void Ppu::batch_prefetch(Cartridge& cart) {
  const std::uint64_t base = clock_ - 321;  // clock of dot d is base + d
  const std::uint16_t bg_table = background_table();
  // Dots 321-336 fetch the next line's first two tiles; by dot 337 the first is on top of
  // the shifters and the second below it, whatever was there before.
  std::uint8_t lo[2], hi[2], attr[2];
  const bool watched = cart.watches_fetches();
  for (int t = 0; t < 2; ++t) {
    const int d = 321 + 8 * t;
    if (watched) {
      next_tile_ = cart.ppu_read(vram::tile_address(v_), base + d);
      attr[t] = vram::attribute_bits(cart.ppu_read(vram::attribute_address(v_), base + d + 2), v_);
      const std::uint16_t pattern = vram::pattern_address(bg_table, next_tile_, vram::fine_y(v_));
      lo[t] = cart.ppu_read(pattern, base + d + 4);
      hi[t] = cart.ppu_read(static_cast<std::uint16_t>(pattern + 8), base + d + 6);
    } else {
      // Nobody watches the bus: the bytes straight from their 1 KiB windows.
      const std::uint8_t* nt = cart.ppu_window(vram::tile_address(v_));
      next_tile_ = nt[v_ & 0x3FF];
      attr[t] = vram::attribute_bits(nt[vram::attribute_address(v_) & 0x3FF], v_);
      const std::uint16_t pattern = vram::pattern_address(bg_table, next_tile_, vram::fine_y(v_));
      const std::uint8_t* row = cart.ppu_window(pattern) + (pattern & 0x3FF);
      lo[t] = row[0];
      hi[t] = row[8];
    }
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
  if (scanline_ == kPreRenderScanline) skip_dot_ = odd_frame_ && renders_at_skip(base + 338);
  clock_ = base + 339;
  dot_ = 339;
}

}  // namespace nes
