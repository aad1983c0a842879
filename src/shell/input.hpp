#pragma once
// What the user did, one frame at a time. The window fills it from SDL events, the recorder
// from a test's script; both go through InputState so the two cannot disagree.
#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "shell/key.hpp"

namespace shell {

/// A game controller's state; all false and zero when none is plugged in.
struct Pad {
  bool connected = false;
  bool left = false, right = false, up = false, down = false;  // D-pad
  bool a = false, b = false, x = false, y = false;
  bool start = false, back = false;
  float stick_x = 0, stick_y = 0;  // left stick, -1..1, y grows downwards
};

/// One frame's input. Valid until the next frame begins.
struct Input {
  std::bitset<kKeyCount> held;      // down at the end of the frame's events
  std::bitset<kKeyCount> pressed;   // went down this frame (auto-repeat not counted)
  std::bitset<kKeyCount> repeated;  // went down or auto-repeated this frame: for text editing
  std::bitset<kKeyCount> down;      // down at any moment of this frame: for a shortcut's modifiers
  std::string typed;                // UTF-8 text typed this frame
  std::vector<std::string> dropped;  // paths of files or folders dropped on the window this frame
  float mouse_x = 0, mouse_y = 0;   // logical window pixels
  float wheel_x = 0, wheel_y = 0;   // wheel movement this frame; y > 0 is away from the user
  bool left_held = false;           // left mouse button down
  bool left_pressed = false;        // left mouse button went down this frame
  float frame_seconds = 0;          // time since the previous frame began
  int width = 0, height = 0;        // window size in logical pixels
  Pad pad;

  bool is_held(Key k) const { return k != Key::Count && held[static_cast<std::size_t>(k)]; }
  bool was_pressed(Key k) const { return k != Key::Count && pressed[static_cast<std::size_t>(k)]; }
  bool was_repeated(Key k) const { return k != Key::Count && repeated[static_cast<std::size_t>(k)]; }
  /// Whether `k` was down at some moment of the frame, even if let go before its end.
  bool was_down(Key k) const { return k != Key::Count && down[static_cast<std::size_t>(k)]; }
  /// Whether (x, y) lies inside the rectangle, edges included.
  bool mouse_in(float x, float y, float w, float h) const {
    return mouse_x >= x && mouse_x <= x + w && mouse_y >= y && mouse_y <= y + h;
  }
};

/// Turns a stream of events into per-frame Input. Events arrive between begin_frame calls.
class InputState {
 public:
  void key_down(Key k, bool repeat = false);
  void key_up(Key k);
  void text(std::string_view utf8);
  void drop(std::string_view path);
  void mouse_move(float x, float y);
  void mouse_button(bool down);  // the left button
  void wheel(float dx, float dy);
  void resize(int w, int h);
  void pad(const Pad& p) { next_.pad = p; }

  /// Ends the events of the coming frame: returns its Input and starts collecting the next.
  /// The returned reference stays valid until the following begin_frame.
  const Input& begin_frame(float frame_seconds);

  /// Forgets the presses, repeats, typed text, drops, clicks and wheel movement collected for the
  /// coming frame; keys and buttons let go still count as let go.
  void drop_pending();
  /// The Input handed out by the last begin_frame.
  const Input& current() const { return current_; }

 private:
  Input next_;     // collecting
  Input current_;  // handed out
};

}  // namespace shell
