#include "lib/machine.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "lib/pattern.hpp"
#include "mesh/depth.hpp"
#if TANDRY_HAVE_DEMO
#include "lib/demo/demo.hpp"
#endif

namespace lib {

namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kMaxImageBytes = 8u * 1024 * 1024;
constexpr std::array<std::uint8_t, 4> kMagic{'N', 'E', 'S', 0x1A};

std::uint64_t now_micros() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

// What the gem relay needs of the observer's entities; at most one entity per OAM slot.
struct Bodies {
  std::array<Body, observe::kSlots> items;
  std::size_t count = 0;
  std::span<const Body> span() const { return {items.data(), count}; }
};

Bodies bodies_of(const observe::Observer& observer) {
  Bodies out;
  for (const observe::Entity& e : observer.entities) {
    if (out.count == out.items.size()) break;
    out.items[out.count++] = Body{.id = e.id, .player = e.is_player(), .x = e.x, .y = e.y, .w = e.w, .h = e.h};
  }
  return out;
}

}  // namespace

std::uint16_t ines_mapper(std::span<const std::uint8_t, 16> header) {
  auto mapper = static_cast<std::uint16_t>((header[7] & 0xF0) | (header[6] >> 4));
  // NES 2.0 headers carry four more mapper bits in byte 8.
  if ((header[7] & 0x0C) == 0x08) mapper = static_cast<std::uint16_t>(mapper | ((header[8] & 0x0F) << 8));
  return mapper;
}

Result<Machine> Machine::load(std::span<const std::uint8_t> image, const Recipe& recipe) {
  if (auto valid = recipe.validate(); !valid) return std::unexpected(valid.error());
  if (image.size() < kHeaderBytes || image.size() > kMaxImageBytes ||
      !std::equal(kMagic.begin(), kMagic.end(), image.begin())) {
    return std::unexpected(std::string("Choose an iNES cartridge under 8 MiB"));
  }
  auto console = nes::Console::load(image);
  if (!console) return std::unexpected(console.error());

  Machine m;
  m.deck_ = std::make_unique<nes::Console>(std::move(*console));
  m.mapper_ = ines_mapper(image.first<kHeaderBytes>());
  if (image[5] != 0) {
    const auto chr = std::as_const(*m.deck_).chr();
    m.chr_.assign(chr.begin(), chr.end());
  }
  if (recipe.tile && *recipe.tile >= m.tiles()) return std::unexpected(std::string("Tile outside CHR ROM"));

  m.recipe_ = recipe;
  m.recipe_.art = kArtOriginal;
  m.generation_ = now_micros();
  m.tile_ = recipe.tile.value_or(0);
  if (recipe.art != kArtOriginal) {
    if (auto replaced = m.replace(m.tile_, recipe.art); !replaced) return std::unexpected(replaced.error());
  }
  return m;
}

Result<Machine> Machine::load_demo() {
#if TANDRY_HAVE_DEMO
  const std::span<const std::uint8_t> image = demo_image();
#else
  const std::span<const std::uint8_t> image;  // no demo built in: the load fails as for an empty image
#endif
  auto machine = load(image, Recipe{});
  if (machine) machine->demo_ = true;
  return machine;
}

Status Machine::step(std::uint64_t controller) {
  const Buttons pressed = unpack(controller);
  Buttons buttons = pressed;
  // Remix seam: while the remix's contact reversal runs, Left and Right are exchanged here.
  buttons = apply_rule(recipe_.rule, buttons, frame_);
  // The core releases the opposite of a pressed direction: Left+Right leaves Right, Up+Down Down.
  deck_->set_buttons(0, controller_bits(buttons));

  if (auto ran = deck_->run_frame(); !ran) return std::unexpected(ran.error());
  deck_->discard_audio();
  ++frame_;

  // A text replaces the stored probe error; no text leaves it as it was.
  if (auto failed = observer_.update(*deck_, frame_, false)) observer_.probe_error = std::move(failed);
#if TANDRY_HAVE_MEANING
  meaning_.update(frame_, deck_->view().ram, observer_, buttons.a || buttons.b);
#endif
  // Remix seam: `Remix::tick` runs here, with the observer, the meaning and whether any of
  // Left, Right, Up, Down, A or B is held in `buttons`. Without a remix its goal is off.
  constexpr bool remix_goal_off = true;
  if (remix_goal_off && recipe_.rule == kRuleRelay && frame_ > 9 && demo_) {
    const bool moving = pressed.left || pressed.right || pressed.up || pressed.down;
    relay_.tick(bodies_of(observer_).span(), moving);
  }
  return {};
}

std::span<const std::uint8_t, nes::kRgbaBytes> Machine::pixels() {
  // Remix seam: while the remix paints sprites, the picture is copied into `painted_`
  // (reserved once), recoloured there and returned instead.
  return deck_->view().rgba;
}

std::vector<std::uint8_t> Machine::depth() const {
  const nes::View view = deck_->view();
  std::array<std::uint8_t, nes::kPatternBytes> patterns;
  deck_->sprite_patterns(patterns);
  return mesh::depth(mesh::DepthInputs{
      .indices = view.indices,
      .palette = view.palette,
      .patterns = patterns,
      .oam = view.oam,
      .sprite_height = view.sprite_height,
      .sprite_table = view.sprite_table,
  });
}

Status Machine::replace(std::uint64_t tile, std::uint8_t art) {
  if (art > kLastArt || tile >= tiles()) return std::unexpected(std::string("Select a CHR ROM tile first"));
  const std::span<std::uint8_t> memory = deck_->chr();
  // Put the selected tile back first, so at most one tile differs from the cartridge.
  std::memcpy(memory.data() + tile_ * kTileBytes, chr_.data() + tile_ * kTileBytes, kTileBytes);
  if (art != kArtOriginal) {
    const Tile motif_bytes = pattern(art);
    std::memcpy(memory.data() + tile * kTileBytes, motif_bytes.data(), kTileBytes);
  }
  tile_ = tile;
  recipe_.art = art;
  recipe_.tile = tile;
  return {};
}

void Machine::set_rule(std::uint8_t rule) {
  recipe_.rule = rule;
  relay_.reset();
}

}  // namespace lib
