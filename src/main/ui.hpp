#pragma once
// The player's colours, its one button routine and small text helpers shared by the screens.
#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/utf8.hpp"
#include "main/layout.hpp"
#include "panel/look.hpp"
#include "shell/shell.hpp"

namespace app {

// The colours and the button are the panel's: the Director panel draws with them too.
namespace color {
using namespace panel::color;
inline constexpr shell::Color kSelectedTile{0.0f, 0.46f, 0.17f, 1.0f};
inline constexpr shell::Color kOverlay{0.03f, 0.05f, 0.10f, 1.0f};
}  // namespace color

using panel::button;

/// Draws `text` at `at` in `color`.
inline void put(shell::Shell& shell, std::string_view text, TextSpot at, shell::Color color) {
  shell.text(text, at.x, at.baseline, at.size, color);
}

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

/// What ends a cut text.
inline constexpr std::string_view kEllipsis = "\u2026";

/// `utf8` in at most `n` characters (code points): itself when it has no more, else its first
/// n - 1 characters, less any white space they end in, and an ellipsis. The view is `utf8`
/// itself or lives in `scratch` until its next use.
std::string_view cut_chars(std::string_view utf8, std::size_t n, Scratch& scratch);

/// `utf8` cut as cut_chars cuts it, to at most `n` characters and as many more as need be for
/// it to take at most `width` at `size`. Same lifetime as cut_chars.
std::string_view fit_text(shell::Shell& shell, std::string_view utf8, std::size_t n, float size, float width,
                          Scratch& scratch);

/// Text broken into lines for a width: views into the text, but for a cut last line, which
/// lives in the scratch buffer given to wrap_text until its next use.
inline constexpr std::size_t kMaxWrapLines = 4;
struct Wrapped {
  std::array<std::string_view, kMaxWrapLines> lines{};
  std::size_t count = 0;
};

/// `utf8` in at most `max_lines` (up to kMaxWrapLines) lines no wider than `width` at `size`:
/// broken at spaces, a word wider than a line between its characters; what does not fit in
/// the last line is cut there with an ellipsis. Empty text gives no line.
Wrapped wrap_text(shell::Shell& shell, std::string_view utf8, float size, float width, std::size_t max_lines,
                  Scratch& scratch);

/// The account button's label for connection state 0 to 8.
std::string_view account_label(std::uint8_t state);

}  // namespace app

#include <fmt/format.h>

template <typename... Args>
std::string_view app::Scratch::format(const char* pattern, const Args&... args) {
  const auto out = fmt::format_to_n(buffer_, sizeof buffer_, fmt::runtime(pattern), args...);
  const std::size_t n = out.size < sizeof buffer_ ? out.size : sizeof buffer_;
  std::string_view text(buffer_, n);
  if (out.size > sizeof buffer_ && static_cast<unsigned char>(text.back()) >= 0x80) {
    // The last character may be cut in half: it goes.
    const std::size_t end = base::utf8_last_start(text);
    if (end > 0) text = text.substr(0, end);
  }
  return text;
}
