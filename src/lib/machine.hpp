#pragma once
// lib::Machine: one loaded cartridge in the emulation core with the player's layers on
// it: settings, input rules, CHR tile replacement, the scene observer and learned meaning.
// Only the thread that owns a Machine touches it.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/recipe.hpp"
#include "lib/rewind.hpp"
#include "base/result.hpp"
#include "lib/rules.hpp"
#include "nes/constants.hpp"
#include "observe/observer.hpp"
#include "meaning/meaning.hpp"
#include <nlohmann/json_fwd.hpp>

#include "remix/patch.hpp"
#include "remix/remix.hpp"

// The console stays out of this header, so a change inside the core rebuilds only the
// files that look into it themselves.
namespace nes {
class Console;
class Sound;
}

namespace lib {

class Machine {
 public:
  /// Loads an iNES image with a recipe. Fails with "Invalid rule, art or CHR tile",
  /// "Choose an iNES cartridge under 8 MiB", the core's message, "Tile outside CHR ROM"
  /// or a replacement's message.
  static base::Result<Machine> load(std::span<const std::uint8_t> image, const Recipe& recipe);

  /// The built-in demo "Pellomar" with the default recipe; the only machine with demo() true.
  static base::Result<Machine> load_demo();

  Machine(Machine&&) noexcept;
  Machine& operator=(Machine&&) noexcept;
  ~Machine();

  /// One emulated frame with the controller state (one byte per button, byte 0 Left, then
  /// Right, Up, Down, A, B, Start, Select). Fails with the core's message; `frame` then stays.
  /// With `sound`, the frame's sound is rendered into it; the frames are the same either way.
  base::Status step(std::uint64_t controller, nes::Sound* sound = nullptr);

  /// The current 256 x 240 RGBA picture; valid until the machine is next changed.
  std::span<const std::uint8_t, nes::kRgbaBytes> pixels();

  /// The depth map of the current frame, a new 61440-byte buffer.
  std::vector<std::uint8_t> depth() const;
  /// The same depth map written into a caller's buffer, for a view that rebuilds every frame.
  void depth_into(std::span<std::uint8_t, nes::kFramePixels> out) const;

  /// Puts art 0 to 3 on CHR ROM tile `tile`, putting the previously selected tile back.
  /// Fails with "Select a CHR ROM tile first" (nothing changes).
  base::Status replace(std::uint64_t tile, std::uint8_t art);

  /// Starts the remix of `patch`: its voxel view and input rule take effect, the gem relay is
  /// reset and the new Remix replaces the old one. Fails with Remix::create's message, and then
  /// nothing changes.
  base::Status apply(const remix::Patch& patch);
  /// Back to the plain game: idle remix, rule 0, 2D view, relay reset, the replaced CHR tile
  /// put back. Nothing is reloaded.
  void restore();
  /// Recolours a copy of the finished picture with the remix's motif over its targets.
  void paint_sprites(std::span<std::uint8_t, nes::kRgbaBytes> rgba) const;
  /// The scene inspection report (13 members); changes nothing.
  nlohmann::json inspect() const;
  const remix::Remix& remix() const { return remix_; }

  /// Makes rule 0 to 7 the active input rule and resets the gem relay.
  void set_rule(std::uint8_t rule);
  /// Switches between the 2D (false) and voxel (true) view.
  void set_voxel(bool voxel) { recipe_.voxel = voxel; }

  /// The console's state with its picture, for a save slot (nes/state.hpp).
  std::vector<std::uint8_t> save_state() const;
  /// Puts a saved state back as frame `frame`. That is a jump, not play: a running remix ends
  /// first (as restore does), the kept rewind frames go, and the observer, meaning and the gem
  /// relay start afresh, since all they hold is about frames that are no longer the past. Fails
  /// with the core's message, and then nothing changes.
  base::Status load_state(std::span<const std::uint8_t> state, std::uint64_t frame);
  /// Starts keeping the last 10 seconds for step_back (each frame then costs a state capture),
  /// or stops and forgets them. Off at load.
  void keep_history(bool on);
  /// Plays one frame backwards, a jump as load_state is: the console is again as it was after
  /// the frame before, showing it, and frame() is one less. False, with nothing changed, when
  /// no older frame is kept or history is off. Fails with the core's message.
  base::Result<bool> step_back();
  /// The kept frames (null while history is off).
  const Rewind* history() const { return rewind_.get(); }

  const Recipe& recipe() const { return recipe_; }
  const Relay& relay() const { return relay_; }
  const observe::Observer& observer() const { return observer_; }
  observe::Observer& observer() { return observer_; }
  const meaning::Meaning& meaning() const { return meaning_; }
  /// The console itself, for the code that looks into the core (include nes/console.hpp).
  const nes::Console& console() const { return *deck_; }

  /// The CHR ROM exactly as loaded; empty for CHR RAM cartridges.
  std::span<const std::uint8_t> chr() const { return chr_; }
  /// Number of replaceable tiles (CHR ROM bytes / 16).
  std::uint64_t tiles() const { return chr_.size() / 16; }
  /// Microseconds since the UNIX epoch when this machine was loaded.
  std::uint64_t generation() const { return generation_; }
  /// Frames completed since loading.
  std::uint64_t frame() const { return frame_; }
  /// The selected CHR ROM tile.
  std::uint64_t tile() const { return tile_; }
  /// iNES mapper number (12 bits with NES 2.0).
  std::uint16_t mapper() const { return mapper_; }
  bool demo() const { return demo_; }

 private:
  Machine() = default;
  void jumped();

  meaning::Meaning meaning_;
  remix::Remix remix_;  // idle at load
  Recipe recipe_;
  observe::Observer observer_;
  std::vector<std::uint8_t> painted_;  // reused for the painted picture once sprites are painted
  Relay relay_;
  std::vector<std::uint8_t> chr_;
  std::unique_ptr<Rewind> rewind_;  // null while history is off
  std::unique_ptr<nes::Console> deck_;  // on the heap so the picture stays put when a Machine moves
  std::uint64_t generation_ = 0;
  std::uint64_t frame_ = 0;
  std::uint64_t tile_ = 0;
  std::uint16_t mapper_ = 0;
  bool demo_ = false;
  bool rewound_ = false;  // the last change was a step back, not a frame played
};

}  // namespace lib
