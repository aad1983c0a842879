/*
 * Turns a Key into its printable name by using the enum value as an index into a fixed table, so
 * the table and the enum must keep the same order.
 */
#include "shell/key.hpp"

#include <array>

namespace shell {

namespace {

constexpr std::array<std::string_view, kKeyCount> kNames = {
    "A",       "B",        "C",         "D",          "E",        "F",         "G",       "H",
    "I",       "J",        "K",         "L",          "M",        "N",         "O",       "P",
    "Q",       "R",        "S",         "T",          "U",        "V",         "W",       "X",
    "Y",       "Z",        "0",         "1",          "2",        "3",         "4",       "5",
    "6",       "7",        "8",         "9",          "Left",     "Right",     "Up",      "Down",
    "Return",  "Escape",   "Space",     "Backspace",  "Tab",      "Delete",    "Home",    "End",
    "PageUp",  "PageDown", "LeftShift", "RightShift", "LeftCtrl", "RightCtrl", "LeftAlt", "RightAlt",
    "LeftGui", "RightGui", "F1",        "F2",         "F3",       "F4",        "F5",      "F6",
    "F7",      "F8",       "F9",        "F10",        "F11",      "F12",
};
// A missing name would leave the last entry empty and fail here; two swapped names would not.
static_assert(kNames.back() == "F12", "one name per Key, in order");

}  // namespace

std::string_view key_name(Key key) {
  const auto i = static_cast<std::size_t>(key);
  // Key::Count equals the table size, so it takes the "?" branch instead of reading past the end.
  return i < kNames.size() ? kNames[i] : "?";
}

}  // namespace shell
