#include "main/ui.hpp"

#include "provider/codex.hpp"

namespace app {

bool button(shell::Shell& shell, std::string_view label, bool active, shell::Rect r) {
  const shell::Input& in = shell.input();
  const bool hovered = in.mouse_in(r.x, r.y, r.w, r.h);
  shell.rect({r.x, r.y + 3, r.w, r.h}, color::kBackground);
  shell.rect(r, active ? color::kMint : hovered ? color::kButtonHover : color::kButton);
  constexpr float kLabelSize = 19;
  const float width = shell.text_width(label, kLabelSize);
  shell.text(label, r.x + (r.w - width) / 2, r.y + r.h / 2 + 6, kLabelSize,
             active ? color::kBackground : color::kWhite);
  return hovered && in.left_pressed;
}

std::string_view first_chars(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < utf8.size() && count < n; ++count) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return utf8.substr(0, i);
}

std::string_view account_label(std::uint8_t state) {
  const std::string_view label = provider::account_label(state);
  return label.empty() ? provider::account_label(provider::account::kUnchecked) : label;
}

}  // namespace app
