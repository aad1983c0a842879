#include "lib/machine.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "lib/pattern.hpp"
#include "nes/console.hpp"
#include "nes/state.hpp"
#include "mesh/depth.hpp"
#include "lib/demo/demo.hpp"
#include "remix/paint.hpp"
#include "remix/report.hpp"

namespace lib {

namespace {

constexpr std::size_t kMaxImageBytes = 8u * 1024 * 1024;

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
    out.items[out.count++] =
        Body{.id = e.id, .player = e.is_player(), .x = e.x, .y = e.y, .w = e.w, .h = e.h};
  }
  return out;
}

}  // namespace

Machine::Machine(Machine&&) noexcept = default;
Machine& Machine::operator=(Machine&&) noexcept = default;
Machine::~Machine() = default;

base::Result<Machine> Machine::load(std::span<const std::uint8_t> image, const Recipe& recipe) {
  if (auto valid = recipe.validate(); !valid) return std::unexpected(valid.error());
  if (image.size() > kMaxImageBytes || !nes::has_ines_mark(image)) {
    return std::unexpected(std::string("Choose an iNES cartridge under 8 MiB"));
  }
  auto console = nes::Console::load(image);
  if (!console) return std::unexpected(console.error());

  Machine m;
  m.deck_ = std::make_unique<nes::Console>(std::move(*console));
  m.mapper_ = m.deck_->header().mapper;
  if (m.deck_->header().chr_rom_bytes != 0) {
    const auto chr = std::as_const(*m.deck_).chr();
    m.chr_.assign(chr.begin(), chr.end());
  }
  if (recipe.tile && *recipe.tile >= m.tiles()) return std::unexpected(std::string("Tile outside CHR ROM"));

  m.meaning_.start_lab(m.deck_.get());
  m.recipe_ = recipe;
  m.recipe_.art = kArtOriginal;
  m.generation_ = now_micros();
  m.tile_ = recipe.tile.value_or(0);
  if (recipe.art != kArtOriginal) {
    if (auto replaced = m.replace(m.tile_, recipe.art); !replaced) return std::unexpected(replaced.error());
  }
  return m;
}

base::Result<Machine> Machine::load_demo() {
  const std::span<const std::uint8_t> image = demo_image();
  auto machine = load(image, Recipe{});
  if (machine) machine->demo_ = true;
  return machine;
}

base::Status Machine::step(std::uint64_t controller, nes::Sound* sound) {
  const Buttons pressed = unpack(controller);
  Buttons buttons = pressed;
  // Contact reversal comes before the input rule, so Flip left-right undoes it.
  if (remix_.reversing()) std::swap(buttons.left, buttons.right);
  buttons = apply_rule(recipe_.rule, buttons, frame_);
  // The core releases the opposite of a pressed direction: Left+Right leaves Right, Up+Down Down.
  const std::uint8_t pad = controller_bits(buttons);
  deck_->set_buttons(0, pad);

  rewound_ = false;
  if (auto ran = sound ? deck_->run_frame(*sound) : deck_->run_frame(); !ran)
    return std::unexpected(ran.error());
  ++frame_;
  if (rewind_) rewind_->capture(*deck_, pad);

  // A text replaces the stored probe error; no text leaves it as it was.
  if (auto failed = observer_.update(*deck_, frame_, false)) observer_.probe_error = std::move(failed);
  meaning_.update(frame_, *deck_, observer_, buttons.a || buttons.b);
  remix_.tick(observer_, meaning_,
              buttons.left || buttons.right || buttons.up || buttons.down || buttons.a || buttons.b);
  // A remix challenge replaces the relay's own.
  const bool remix_goal_off = remix_.patch.goal == remix::Goal::Off;
  if (remix_goal_off && recipe_.rule == kRuleRelay && frame_ > 9 && demo_) {
    const bool moving = pressed.left || pressed.right || pressed.up || pressed.down;
    relay_.tick(bodies_of(observer_).span(), moving);
  }
  return {};
}

std::span<const std::uint8_t, nes::kRgbaBytes> Machine::pixels() {
  if (remix_.paints()) {
    const auto rgba = deck_->view().rgba;
    if (painted_.size() != nes::kRgbaBytes) painted_.resize(nes::kRgbaBytes);
    std::memcpy(painted_.data(), rgba.data(), nes::kRgbaBytes);
    const std::span<std::uint8_t, nes::kRgbaBytes> copy(painted_.data(), nes::kRgbaBytes);
    paint_sprites(copy);
    return copy;
  }
  return deck_->view().rgba;
}

std::vector<std::uint8_t> Machine::depth() const {
  std::vector<std::uint8_t> map(nes::kFramePixels);
  depth_into(std::span<std::uint8_t, nes::kFramePixels>(map.data(), nes::kFramePixels));
  return map;
}

void Machine::depth_into(std::span<std::uint8_t, nes::kFramePixels> out) const {
  const nes::View view = deck_->view();
  std::array<std::uint8_t, nes::kPatternBytes> patterns;
  deck_->sprite_patterns(patterns);
  mesh::depth_into(nes::sprite_frame(view, patterns), out);
}

base::Status Machine::replace(std::uint64_t tile, std::uint8_t art) {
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

base::Status Machine::apply(const remix::Patch& patch) {
  auto started = remix::Remix::create(patch, observer_, meaning_);
  if (!started) return std::unexpected(started.error());
  recipe_.voxel = patch.voxel;
  set_rule(patch.rule);
  remix_ = std::move(*started);
  return {};
}

void Machine::restore() {
  remix_ = remix::Remix{};
  recipe_.voxel = false;
  set_rule(kRuleOriginal);
  // Putting art 0 on the selected tile copies the cartridge's own graphics back.
  if (recipe_.art != kArtOriginal) (void)replace(tile_, kArtOriginal);
}

void Machine::paint_sprites(std::span<std::uint8_t, nes::kRgbaBytes> rgba) const {
  const nes::View view = deck_->view();
  std::array<std::uint8_t, nes::kPatternBytes> patterns;
  deck_->sprite_patterns(patterns);
  const std::uint8_t art = remix_.patch.art;
  const remix::Rows* art_rows = art >= kArtSpark && art <= kLastArt ? &motif(art) : nullptr;
  remix::paint_sprites(nes::sprite_frame(view, patterns), remix_, observer_, meaning_, art_rows, rgba);
}

nlohmann::json Machine::inspect() const {
  return remix::inspect(
      remix::SceneState{
          .generation = generation_, .frame = frame_, .voxel = recipe_.voxel, .rule = recipe_.rule},
      observer_, meaning_, remix_);
}

std::vector<std::uint8_t> Machine::save_state() const {
  std::vector<std::uint8_t> state(nes::state_size(*deck_, nes::Picture::With));
  nes::save_state(*deck_, nes::Picture::With, state);
  return state;
}

base::Status Machine::load_state(std::span<const std::uint8_t> state, std::uint64_t frame) {
  if (auto loaded = nes::load_state(*deck_, state); !loaded) return loaded;
  frame_ = frame;
  if (rewind_) rewind_->clear();
  jumped();
  return {};
}

void Machine::keep_history(bool on) {
  if (!on) {
    rewind_.reset();
  } else if (!rewind_) {
    rewind_ = std::make_unique<Rewind>();
  }
}

base::Result<bool> Machine::step_back() {
  if (!rewind_) return false;
  auto back = rewind_->step_back(*deck_);
  if (!back || !*back) return back;
  --frame_;
  // Frames played backwards reach no layer, so one fresh start serves the whole run of them.
  if (!rewound_) jumped();
  rewound_ = true;
  return true;
}

// Frame numbers of the observer and meaning only ever grow in play; after a jump their marks
// would lie in the future and read as fresh evidence, so they start again from nothing.
void Machine::jumped() {
  if (remix_ != remix::Remix{}) restore();
  observe::Observer fresh;
  fresh.probe_run = observer_.probe_run;
  observer_ = std::move(fresh);
  meaning_.restart();  // the lab, its thread and its copies stay for the play that goes on
  relay_.reset();
}

void Machine::set_rule(std::uint8_t rule) {
  recipe_.rule = rule;
  relay_.reset();
}

}  // namespace lib
