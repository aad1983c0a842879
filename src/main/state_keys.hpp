#pragma once
// The save-slot and rewind actions and the keys they answer to, in one table, for the key
// bindings to take over. They act on the game screen only while the Director's input does
// not have the keyboard (Backspace deletes text there).
#include <cstdint>
#include <string_view>

#include "shell/key.hpp"

namespace app {

enum class StateAction : std::uint8_t {
  SaveSlot,      // save the running game into the current slot
  PreviousSlot,  // the slot before (1 comes after 9)
  LoadSlot,      // load the current slot
  NextSlot,      // the slot after (9 comes before 1)
  Rewind,        // held: the game plays backwards
};

struct StateBinding {
  StateAction action;
  std::string_view name;  // the action's name in the settings' key bindings
  shell::Key key;         // the default key
};

inline constexpr StateBinding kStateBindings[] = {
    {StateAction::SaveSlot, "save_slot", shell::Key::F5},
    {StateAction::PreviousSlot, "previous_slot", shell::Key::F6},
    {StateAction::LoadSlot, "load_slot", shell::Key::F7},
    {StateAction::NextSlot, "next_slot", shell::Key::F8},
    {StateAction::Rewind, "rewind", shell::Key::Backspace},
};

/// The default key of `action`.
constexpr shell::Key state_key(StateAction action) {
  for (const StateBinding& b : kStateBindings) {
    if (b.action == action) return b.key;
  }
  return shell::Key::Count;
}

}  // namespace app
