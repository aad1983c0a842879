#pragma once
// Keys the shell reports, independent of SDL's keycodes (the window maps them).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace shell {

enum class Key : std::uint8_t {
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Num0,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  Left,
  Right,
  Up,
  Down,
  Return,
  Escape,
  Space,
  Backspace,
  Tab,
  Delete,
  Home,
  End,
  PageUp,
  PageDown,
  LeftShift,
  RightShift,
  LeftCtrl,
  RightCtrl,
  LeftAlt,
  RightAlt,
  LeftGui,
  RightGui,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Count
};

inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::Count);

/// The letter key for 'a'..'z' or 'A'..'Z'; Key::Count for anything else.
constexpr Key letter_key(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<Key>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<Key>(c - 'A');
  return Key::Count;
}

/// The digit key for 0..9; Key::Count for anything else.
constexpr Key digit_key(int d) {
  return d >= 0 && d <= 9 ? static_cast<Key>(static_cast<int>(Key::Num0) + d) : Key::Count;
}

/// A short English name ("A", "0", "Left", "Return"); "?" for Key::Count.
std::string_view key_name(Key key);

}  // namespace shell
