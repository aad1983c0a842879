#include "remix/paint.hpp"

#include <algorithm>

namespace remix {

namespace {

constexpr std::uint8_t kNoSlot = 0xFF;
constexpr std::size_t kSpritePalettes = 0x10;  // palette RAM index of the first sprite palette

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

void paint_sprites(const nes::SpriteFrame& in, const Remix& remix, const observe::Observer& observer,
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
  for (std::size_t slot = observe::kSlots; slot-- > 0;) {
    const auto sprite_palette = static_cast<std::size_t>(nes::oam_sprite(in.sprites.oam, slot).palette());
    nes::each_sprite_pixel(in.sprites, slot, [&](int x, int y, int v) {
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
    nes::each_sprite_pixel(in.sprites, static_cast<std::size_t>(slot), [&](int x, int y, int) {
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
