#pragma once
// The player's look, shared by its screens and the Director panel: the colour names and the one
// button routine.
#include <string_view>

#include "shell/shell.hpp"

namespace panel {

namespace color {
inline constexpr shell::Color kBackground = shell::Color::rgb(12, 16, 29);
inline constexpr shell::Color kMint = shell::Color::rgb(99, 239, 195);
inline constexpr shell::Color kLilac = shell::Color::rgb(188, 165, 255);
inline constexpr shell::Color kOrange{1.0f, 0.63f, 0.0f, 1.0f};
inline constexpr shell::Color kGrey = shell::Color::rgb(167, 183, 209);
inline constexpr shell::Color kWhite = shell::Color::rgb(255, 255, 255);
inline constexpr shell::Color kPanel = shell::Color::rgb(25, 33, 53);
inline constexpr shell::Color kGame = shell::Color::rgb(6, 10, 20);
inline constexpr shell::Color kButton = shell::Color::rgb(43, 55, 81);
inline constexpr shell::Color kButtonHover = shell::Color::rgb(67, 83, 111);
}  // namespace color

/// Draws a button (shadow, body, centred label) and returns whether it was clicked this frame:
/// the mouse inside the body, edges included, as the left button went down.
bool button(shell::Shell& shell, std::string_view label, bool active, shell::Rect r);

}  // namespace panel
