#pragma once
// The window's mapping from SDL keycodes (plain integers here, so no SDL header is needed).
#include <cstdint>

#include "shell/key.hpp"

namespace shell {

/// The shell key for an SDL keycode; Key::Count for keys the shell does not report.
/// Keycodes follow the keyboard layout, so "Z" is the key that types z.
Key key_from_keycode(std::int32_t sdl_keycode);

}  // namespace shell
