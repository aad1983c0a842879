#pragma once
// The keys the player's actions answer to: each action has a name and a default key, and the
// settings file's "keys" member may bind any of them to another key by its name. A binding
// that names no key, no action, or a key another action has keeps the default, and all such
// bindings are reported together, once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "main/state_keys.hpp"
#include "shell/key.hpp"

namespace app {

/// The player's own key actions (the save slots' are StateAction).
enum class Action : std::uint8_t {
  Left,  // controller directions and buttons, read as held
  Right,
  Up,
  Down,
  A,
  B,
  Start,
  Select,
  Open,  // the "Open .nes" chooser
  Live,  // the live switch
  Inspect,
  View2d,
  ViewVoxel,
  Rule,   // next input rule
  Tiles,  // the tile browser
  Art,    // next art on the selected tile
  Pause,
  Restore,
  Fullscreen,
  Sound,  // sound on and off
  Count
};

inline constexpr std::size_t kPlayerActions = static_cast<std::size_t>(Action::Count);
inline constexpr std::size_t kStateActions = std::size(kStateBindings);
inline constexpr std::size_t kBindable = kPlayerActions + kStateActions;

struct NamedKey {
  std::string_view name;  // as the settings file names the action
  shell::Key key;         // its default
};

/// Every action that can be bound, the player's own first (in Action order), then the save
/// slots' (in kStateBindings order).
const std::array<NamedKey, kBindable>& bindable_actions();

/// The key called `name` (the names key_name gives, in any letter case), if any.
std::optional<shell::Key> key_named(std::string_view name);

class KeyMap {
 public:
  /// Every action on its default key.
  KeyMap();
  /// The defaults with `bindings` (action name -> key name) applied. What could not be applied
  /// is said in `problem` (left empty when all was).
  static KeyMap from(const std::map<std::string, std::string>& bindings, std::string& problem);

  shell::Key operator[](Action a) const { return keys_[static_cast<std::size_t>(a)]; }
  shell::Key operator[](StateAction a) const { return keys_[kPlayerActions + static_cast<std::size_t>(a)]; }
  /// Whether `a` is on its default key.
  bool is_default(Action a) const;

 private:
  std::array<shell::Key, kBindable> keys_{};
};

}  // namespace app
