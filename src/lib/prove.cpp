#include "lib/prove.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "lib/machine.hpp"
#include "lib/pattern.hpp"
#include "mesh/depth.hpp"
#include "mesh/surface.hpp"
#include "nes/console.hpp"

namespace lib {

namespace {

constexpr std::uint64_t kNoButtons = 0;
constexpr std::uint64_t kRight = 256;  // byte 1 of the controller state
constexpr std::size_t kSprite0X = 3;   // OAM byte 3 of sprite 0

base::Status run(Machine& m, int frames, std::uint64_t controller) {
  for (int i = 0; i < frames; ++i) {
    if (auto s = m.step(controller); !s) return s;
  }
  return {};
}

std::uint8_t sprite0_x(const Machine& m) {
  return m.console().view().oam[kSprite0X];
}

base::Result<nlohmann::json> prove_on(base::Result<Machine> loaded) {
  if (!loaded) return std::unexpected(loaded.error());
  Machine& m = *loaded;

  if (auto s = run(m, 30, kNoButtons); !s) return std::unexpected(s.error());
  const int x0 = sprite0_x(m);
  if (auto s = run(m, 12, kRight); !s) return std::unexpected(s.error());
  const int x1 = sprite0_x(m);

  const std::vector<std::uint8_t> depth = m.depth();
  const auto sprite_pixels =
      std::ranges::count_if(depth, [](std::uint8_t d) { return d > mesh::kVisibleSpriteAbove; });
  const std::size_t faces = mesh::quads(mesh::surface(
      m.pixels(), std::span<const std::uint8_t, nes::kFramePixels>(depth.data(), nes::kFramePixels)));

  m.set_rule(kRuleFlip);
  if (auto s = run(m, 8, kRight); !s) return std::unexpected(s.error());
  const int x2 = sprite0_x(m);

  if (auto s = run(m, 3, kNoButtons); !s) return std::unexpected(s.error());
  const auto before_span = m.pixels();
  const std::vector<std::uint8_t> before(before_span.begin(), before_span.end());

  const std::uint64_t tile = m.tile();
  if (auto s = m.replace(tile, kArtHeart); !s) return std::unexpected(s.error());
  if (auto s = run(m, 3, kNoButtons); !s) return std::unexpected(s.error());
  std::size_t changed = 0;
  {
    const auto after = m.pixels();
    for (std::size_t i = 0; i < after.size(); i += 4) {
      if (!std::equal(after.begin() + static_cast<std::ptrdiff_t>(i),
                      after.begin() + static_cast<std::ptrdiff_t>(i + 4),
                      before.begin() + static_cast<std::ptrdiff_t>(i))) {
        ++changed;
      }
    }
  }

  if (auto s = m.replace(tile, kArtOriginal); !s) return std::unexpected(s.error());
  if (auto s = run(m, 3, kNoButtons); !s) return std::unexpected(s.error());
  const auto restored_span = m.pixels();
  const bool restored = std::equal(restored_span.begin(), restored_span.end(), before.begin());

  if (!(x0 < x1 && x2 < x1 && sprite_pixels > 0 && changed > 0 && restored && faces > 0)) {
    return std::unexpected(
        fmt::format("Proof failed x={}/{}/{}, sprites={}, changed={}, restored={}, faces={}", x0, x1, x2,
                    sprite_pixels, changed, restored, faces));
  }
  return nlohmann::json{
      {"cartridge", m.demo() ? "Pellomar" : "Local NES"},
      {"changed_pixels", changed},
      {"frame", m.frame()},
      {"mapper", m.mapper()},
      {"restored", restored},
      {"sprite_pixels", sprite_pixels},
      {"tile", tile},
      {"voxel_faces", faces},
      {"x", {x0, x1, x2}},
  };
}

}  // namespace

base::Result<nlohmann::json> prove() {
  return prove_on(Machine::load_demo());
}

base::Result<nlohmann::json> prove(std::span<const std::uint8_t> image) {
  return prove_on(Machine::load(image, Recipe{}));
}

}  // namespace lib
