#include "main/ui.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "provider/codex.hpp"

namespace app {

std::string_view first_chars(std::string_view utf8, std::size_t n) {
  return utf8.substr(0, base::utf8_prefix_bytes(utf8, n));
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
  std::size_t chars = base::utf8_count(utf8, n);
  std::string_view cut = cut_chars(utf8, n, scratch);
  // Each try one character shorter, until it fits or only the ellipsis is left.
  for (; chars > 1 && shell.text_width(cut, size) > width; --chars) {
    cut = cut_chars(utf8, chars - 1, scratch);
  }
  return cut;
}

namespace {

// The longest start of `rest` that fits `width`, ending before a space where one can; at least
// one character, so that every line makes progress.
std::size_t line_end(shell::Shell& shell, std::string_view rest, float size, float width) {
  std::size_t best_space = 0, fits = 0;
  for (std::size_t i = base::utf8_next(rest, 0);; i = base::utf8_next(rest, i)) {
    if (shell.text_width(rest.substr(0, i), size) > width) break;
    fits = i;
    if (i < rest.size() && rest[i] == ' ') best_space = i;
    if (i >= rest.size()) return i;
  }
  if (best_space > 0) return best_space;
  return fits > 0 ? fits : base::utf8_next(rest, 0);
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
