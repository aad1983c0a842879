#include "shell/input.hpp"

namespace shell {

void InputState::key_down(Key k, bool repeat) {
  if (k == Key::Count) return;
  const auto i = static_cast<std::size_t>(k);
  // A repeat of a key we never saw go down (focus arrived while it was held) counts as held,
  // but not as a fresh press.
  if (!repeat && !next_.held[i]) next_.pressed[i] = true;
  next_.repeated[i] = true;
  next_.held[i] = true;
  next_.down[i] = true;
}

void InputState::key_up(Key k) {
  if (k == Key::Count) return;
  next_.held[static_cast<std::size_t>(k)] = false;
}

void InputState::text(std::string_view utf8) {
  next_.typed.append(utf8);
}

void InputState::drop(std::string_view path) {
  next_.dropped.emplace_back(path);
}

void InputState::mouse_move(float x, float y) {
  next_.mouse_x = x;
  next_.mouse_y = y;
}

void InputState::mouse_button(bool down) {
  if (down && !next_.left_held) next_.left_pressed = true;
  next_.left_held = down;
}

void InputState::wheel(float dx, float dy) {
  next_.wheel_x += dx;
  next_.wheel_y += dy;
}

void InputState::resize(int w, int h) {
  next_.width = w;
  next_.height = h;
}

void InputState::drop_pending() {
  next_.pressed.reset();
  next_.repeated.reset();
  next_.typed.clear();
  next_.dropped.clear();
  next_.wheel_x = next_.wheel_y = 0;
  next_.left_pressed = false;
  next_.down = next_.held;
}

const Input& InputState::begin_frame(float frame_seconds) {
  next_.frame_seconds = frame_seconds;
  // Swap instead of copy so the typed-text buffers keep their capacity: no allocation per frame.
  std::swap(current_, next_);
  drop_pending();
  next_.held = current_.held;
  next_.down = current_.held;  // what is still held was down when the next frame began
  next_.mouse_x = current_.mouse_x;
  next_.mouse_y = current_.mouse_y;
  next_.left_held = current_.left_held;
  next_.width = current_.width;
  next_.height = current_.height;
  next_.pad = current_.pad;
  return current_;
}

}  // namespace shell
