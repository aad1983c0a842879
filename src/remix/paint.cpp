#include "remix/paint.hpp"

#include <algorithm>

namespace remix {

namespace {

constexpr std::uint8_t kNoSlot = 0xFF;
constexpr std::size_t kSpritePalettes = 0x10;  // palette RAM index of the first sprite palette

// Walks the on-screen pixels of OAM slot `slot`, calling `at(x, y, v)` with each pixel's
// 2-bit pattern value, honouring both flips and the second tile of 8x16 sprites.
template <typename F>
void walk_sprite(const PaintInputs& in, int slot, F&& at) {
  const std::size_t o = static_cast<std::size_t>(slot) * 4;
  const int top = in.oam[o] + 1;  // a sprite shows one line below its Y byte
  const std::uint8_t tile = in.oam[o + 1];
  const std::uint8_t attributes = in.oam[o + 2];
  const int left = in.oam[o + 3];
  const bool flip_v = attributes & 0x80;
  const bool flip_h = attributes & 0x40;
  const int height = in.sprite_height == 16 ? 16 : 8;
  for (int r = 0; r < height; ++r) {
    const int y = top + r;
    if (y >= nes::kScreenHeight) break;
    const int row = flip_v ? height - 1 - r : r;
    std::size_t base;
    if (height == 16) {
      base = (tile & 1u) * 0x1000u + (tile & 0xFEu) * 16u + (row >= 8 ? 16u : 0u);
    } else {
      base = in.sprite_table + tile * 16u;
    }
    const std::uint8_t plane0 = in.patterns[(base + static_cast<std::size_t>(row & 7)) % nes::kPatternBytes];
    const std::uint8_t plane1 =
        in.patterns[(base + static_cast<std::size_t>(row & 7) + 8) % nes::kPatternBytes];
    for (int c = 0; c < 8; ++c) {
      const int x = left + c;
      if (x >= nes::kScreenWidth) break;
      const int bit = flip_h ? c : 7 - c;
      const int v = ((plane0 >> bit) & 1) | (((plane1 >> bit) & 1) << 1);
      at(x, y, v);
    }
  }
}

}  // namespace

std::array<std::uint8_t, 3> motif_colour(std::uint8_t art, int digit) {
  switch (digit) {
    case 0:
      return {26, 29, 63};
    case 1:
      return {98, 88, 180};
    case 2:
      if (art == 1) return {255, 200, 65};
      if (art == 2) return {255, 83, 121};
      return {62, 237, 161};
    default:
      return {255, 245, 218};
  }
}

void paint_sprites(const PaintInputs& in, const Remix& remix, const observe::Observer& observer,
                   const meaning::Meaning& meaning, const Rows* art_rows,
                   std::span<std::uint8_t, nes::kRgbaBytes> rgba) {
  Rows rows{};
  if (remix.patch.motif && remix.patch.motif->size() == rows.size()) {
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = (*remix.patch.motif)[i];
  } else if (art_rows != nullptr) {
    rows = *art_rows;
  } else {
    return;
  }

  // Owners: the entity (by index) each OAM slot belongs to, when that entity is targeted.
  std::array<std::int16_t, observe::kSlots> owner;
  owner.fill(-1);
  bool any = false;
  for (std::size_t i = 0; i < observer.entities.size(); ++i) {
    const observe::Entity& e = observer.entities[i];
    if (!remix.matches(e, meaning)) continue;
    for (std::size_t s = 0; s < observe::kSlots; ++s) {
      if ((e.slots >> s) & 1u) {
        owner[s] = static_cast<std::int16_t>(i);
        any = true;
      }
    }
  }
  if (!any) return;

  // Which slot shows at each pixel; lower slots are drawn last so they win, as on the console.
  std::array<std::uint8_t, nes::kFramePixels> shown;
  shown.fill(kNoSlot);
  for (int slot = static_cast<int>(observe::kSlots) - 1; slot >= 0; --slot) {
    const std::uint8_t sprite_palette =
        static_cast<std::uint8_t>(in.oam[static_cast<std::size_t>(slot) * 4 + 2] & 3);
    walk_sprite(in, slot, [&](int x, int y, int v) {
      if (v == 0) return;
      const std::size_t p = static_cast<std::size_t>(y) * nes::kScreenWidth + static_cast<std::size_t>(x);
      const std::uint8_t colour =
          in.palette[kSpritePalettes + sprite_palette * 4u + static_cast<std::size_t>(v)];
      if ((in.indices[p] & 0x3F) == (colour & 0x3F)) shown[p] = static_cast<std::uint8_t>(slot);
    });
  }

  for (int slot = 0; slot < static_cast<int>(observe::kSlots); ++slot) {
    if (owner[static_cast<std::size_t>(slot)] < 0) continue;
    const observe::Entity& e =
        observer.entities[static_cast<std::size_t>(owner[static_cast<std::size_t>(slot)])];
    if (e.w <= 0 || e.h <= 0) continue;  // no box to stretch the motif over
    walk_sprite(in, slot, [&](int x, int y, int) {
      const std::size_t p = static_cast<std::size_t>(y) * nes::kScreenWidth + static_cast<std::size_t>(x);
      if (shown[p] != slot) return;
      shown[p] = kNoSlot;  // painted once
      const int column = (x - e.x) * 8 / e.w;
      const int row = (y - e.y) * 8 / e.h;
      if (column < 0 || column > 7 || row < 0 || row > 7) return;
      const char digit = rows[static_cast<std::size_t>(row)].size() > static_cast<std::size_t>(column)
                             ? rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]
                             : '0';
      const auto rgb = motif_colour(remix.patch.art, std::clamp(digit - '0', 0, 3));
      std::copy(rgb.begin(), rgb.end(), rgba.begin() + static_cast<std::ptrdiff_t>(p * 4));
    });
  }
}

}  // namespace remix
