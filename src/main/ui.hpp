#pragma once
// The player's colours, its one button routine and small text helpers shared by the screens.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/shell.hpp"

namespace app {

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
inline constexpr shell::Color kSelectedTile{0.0f, 0.46f, 0.17f, 1.0f};
inline constexpr shell::Color kOverlay{0.03f, 0.05f, 0.10f, 1.0f};
}  // namespace color

/// Draws a button (shadow, body, centred label) and returns whether it was clicked this frame:
/// the mouse inside the body, edges included, as the left button went down.
bool button(shell::Shell& shell, std::string_view label, bool active, shell::Rect r);

/// The first `n` characters (code points) of UTF-8 text; never splits a character.
std::string_view first_chars(std::string_view utf8, std::size_t n);

/// Formats into a fixed buffer without touching the heap; the view lives until the next call
/// on the same buffer. Output longer than the buffer is cut at a character boundary.
class Scratch {
 public:
  template <typename... Args>
  std::string_view format(const char* pattern, const Args&... args);
  /// The buffer itself, for writers that take one.
  std::span<char> span() { return buffer_; }

 private:
  char buffer_[256];
};

/// The account button's label for connection state 0 to 8.
std::string_view account_label(std::uint8_t state);

}  // namespace app

#include <fmt/format.h>

template <typename... Args>
std::string_view app::Scratch::format(const char* pattern, const Args&... args) {
  const auto out = fmt::format_to_n(buffer_, sizeof buffer_, fmt::runtime(pattern), args...);
  const std::size_t n = out.size < sizeof buffer_ ? out.size : sizeof buffer_;
  std::string_view text(buffer_, n);
  if (out.size > sizeof buffer_) {
    // Drop a character cut in half at the end.
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(buffer_[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && static_cast<unsigned char>(buffer_[end - 1]) >= 0xC0) --end;
    text = std::string_view(buffer_, end == 0 ? n : end);
  }
  return text;
}
