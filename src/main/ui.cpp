#include "main/ui.hpp"

#include <algorithm>

#include "provider/codex.hpp"

namespace app {

std::string_view first_chars(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < utf8.size() && count < n; ++count) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return utf8.substr(0, i);
}

std::string_view cut_chars(std::string_view utf8, std::size_t n, Scratch& scratch) {
  const std::string_view head = first_chars(utf8, n);
  if (head.size() == utf8.size()) return utf8;
  std::string_view kept = n == 0 ? std::string_view() : first_chars(utf8, n - 1);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
  return scratch.format("{}{}", kept, kEllipsis);
}

std::string_view fit_text(shell::Shell& shell, std::string_view utf8, std::size_t n, float size, float width,
                          Scratch& scratch) {
  std::size_t chars = 0;  // of utf8, up to n + 1: whether it is cut at all shows past n
  for (std::size_t i = 0; i < utf8.size() && chars <= n; ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ++chars;
  }
  chars = std::min(chars, n);
  std::string_view cut = cut_chars(utf8, n, scratch);
  // Each try one character shorter, until it fits or only the ellipsis is left.
  for (; chars > 1 && shell.text_width(cut, size) > width; --chars) {
    cut = cut_chars(utf8, chars - 1, scratch);
  }
  return cut;
}

namespace {

std::size_t next_char(std::string_view utf8, std::size_t i) {
  ++i;
  while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// The longest start of `rest` that fits `width`, ending before a space where one can; at least
// one character, so that every line makes progress.
std::size_t line_end(shell::Shell& shell, std::string_view rest, float size, float width) {
  std::size_t best_space = 0, fits = 0;
  for (std::size_t i = next_char(rest, 0);; i = next_char(rest, i)) {
    if (shell.text_width(rest.substr(0, i), size) > width) break;
    fits = i;
    if (i < rest.size() && rest[i] == ' ') best_space = i;
    if (i >= rest.size()) return i;
  }
  if (best_space > 0) return best_space;
  return fits > 0 ? fits : next_char(rest, 0);
}

}  // namespace

Wrapped wrap_text(shell::Shell& shell, std::string_view utf8, float size, float width, std::size_t max_lines,
                  Scratch& scratch) {
  Wrapped out;
  max_lines = std::min(max_lines, kMaxWrapLines);
  std::string_view rest = utf8;
  while (!rest.empty() && out.count < max_lines) {
    if (out.count + 1 == max_lines || shell.text_width(rest, size) <= width) {
      // The last line there is room for: the rest, cut if it must be.
      out.lines[out.count++] = fit_text(shell, rest, rest.size(), size, width, scratch);
      break;
    }
    const std::size_t end = line_end(shell, rest, size, width);
    out.lines[out.count++] = rest.substr(0, end);
    rest.remove_prefix(end);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  return out;
}

std::string_view account_label(std::uint8_t state) {
  const std::string_view label = provider::account_label(state);
  return label.empty() ? provider::account_label(provider::account::kUnchecked) : label;
}

}  // namespace app
