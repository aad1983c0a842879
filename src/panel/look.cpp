#include "panel/look.hpp"

namespace panel {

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

}  // namespace panel
