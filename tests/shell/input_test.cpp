/*
 * Checks how shell::InputState gathers events and hands them over as one shell::Input per frame.
 * Events go in first, and the next begin_frame call reports them. Presses, repeats, wheel movement
 * and typed text last for that one frame, while held keys, the pointer, the window size and the
 * pad carry over until something changes them. drop_pending discards the one-frame part but keeps
 * the lasting state. The last test covers the step before this, where SDL keycodes become shell
 * keys.
 */
#include "shell/input.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "shell/key.hpp"
#include "shell/sdl_keys.hpp"

namespace {

using shell::InputState;
using shell::Key;

// held is the state when the frame ends, pressed is a change from up to down, and repeated is a
// key_down event with or without the repeat flag. down also covers a key that was held when the
// frame began and let go in it, so it defaults to true and just the case that never touches Z sets
// it to false.
struct KeyCase {
  const char* why;
  std::function<void(InputState&)> before;  // events of the previous frame
  std::function<void(InputState&)> during;  // events of the frame under test
  bool held, pressed, repeated;
  bool down = true;  // at some moment of the frame (for a shortcut's modifier)
};

TEST(InputKeys, HeldPressedAndRepeatedFollowTheEvents) {
  const KeyCase cases[] = {
      {"a key going down is held, pressed and repeated", [](InputState&) {},
       [](InputState& s) { s.key_down(Key::Z); }, true, true, true},
      {"a key still down from the last frame is only held", [](InputState& s) { s.key_down(Key::Z); },
       [](InputState&) {}, true, false, false},
      {"down and up within one frame is a press without holding", [](InputState&) {},
       [](InputState& s) {
         // The key is up again when the frame ends, so the press has to be remembered apart from
         // the held state, or a quick tap between two frames would be lost.
         s.key_down(Key::Z);
         s.key_up(Key::Z);
       },
       false, true, true},
      {"auto-repeat of a held key repeats but does not press", [](InputState& s) { s.key_down(Key::Z); },
       [](InputState& s) { s.key_down(Key::Z, true); }, true, false, true},
      {"a key let go is no longer held", [](InputState& s) { s.key_down(Key::Z); },
       [](InputState& s) { s.key_up(Key::Z); }, false, false, false},
      {"a repeat for a key never seen down holds it without a press", [](InputState&) {},
       [](InputState& s) { s.key_down(Key::Z, true); }, true, false, true},
      {"a second down while held (no repeat flag) is not a new press",
       [](InputState& s) { s.key_down(Key::Z); }, [](InputState& s) { s.key_down(Key::Z); }, true, false,
       true},
      {"other keys leave Z alone", [](InputState&) {}, [](InputState& s) { s.key_down(Key::X); }, false,
       false, false, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.why);
    InputState s;
    c.before(s);
    // Closes the previous frame, so the presses made by before are used up. Without this call, a
    // key still down from the last frame would also be reported as pressed.
    s.begin_frame(0.016f);
    c.during(s);
    const shell::Input& in = s.begin_frame(0.016f);
    EXPECT_EQ(in.is_held(Key::Z), c.held);
    EXPECT_EQ(in.was_pressed(Key::Z), c.pressed);
    EXPECT_EQ(in.was_repeated(Key::Z), c.repeated);
    EXPECT_EQ(in.was_down(Key::Z), c.down) << "let go this frame still counts as down in it";
  }
  // Down in one frame and let go in it: not down in the next.
  InputState s;
  s.key_down(Key::LeftCtrl);
  s.key_up(Key::LeftCtrl);
  EXPECT_TRUE(s.begin_frame(0.016f).was_down(Key::LeftCtrl));
  // A begin_frame call ends a frame even inside an EXPECT, so these two lines cannot be swapped or
  // merged: the first sees the tap and the second an empty frame.
  EXPECT_FALSE(s.begin_frame(0.016f).was_down(Key::LeftCtrl));
}

// Count means no key, and letter_key, digit_key and key_from_keycode return it when nothing
// matches. It can therefore reach key_down and the queries, where it must set nothing and read as
// not held.
TEST(InputKeys, UnknownKeysAreIgnored) {
  InputState s;
  s.key_down(Key::Count);
  const shell::Input& in = s.begin_frame(0.016f);
  EXPECT_TRUE(in.held.none());
  EXPECT_FALSE(in.is_held(Key::Count));
  EXPECT_FALSE(in.was_pressed(Key::Count));
}

// letter_key takes both cases of a letter, and digit_key takes the number 0 to 9, not the
// character. Input outside those ranges gives Count, whose name is a question mark.
TEST(InputKeys, NamesAndHelpers) {
  EXPECT_EQ(shell::letter_key('z'), Key::Z);
  EXPECT_EQ(shell::letter_key('O'), Key::O);
  EXPECT_EQ(shell::letter_key('1'), Key::Count);
  EXPECT_EQ(shell::digit_key(0), Key::Num0);
  EXPECT_EQ(shell::digit_key(9), Key::Num9);
  EXPECT_EQ(shell::digit_key(10), Key::Count);
  EXPECT_EQ(shell::key_name(Key::A), "A");
  EXPECT_EQ(shell::key_name(Key::Num2), "2");
  EXPECT_EQ(shell::key_name(Key::Return), "Return");
  EXPECT_EQ(shell::key_name(Key::LeftShift), "LeftShift");
  EXPECT_EQ(shell::key_name(Key::F12), "F12");
  EXPECT_EQ(shell::key_name(Key::Count), "?");
}

TEST(InputMouse, ButtonWheelTextAndSizePerFrame) {
  InputState s;
  s.resize(1100, 760);
  s.mouse_move(10, 20);
  s.mouse_button(true);
  s.wheel(0, 1);
  // Wheel steps add up on both axes: 1 and 2 give 3 vertically, 0 and 0.5 give 0.5 sideways.
  s.wheel(0.5f, 2);
  s.text("h");
  // Typed text is joined as UTF-8 bytes, so the frame's text is three bytes long for two
  // characters.
  s.text("\xC3\xA9");
  const shell::Input& first = s.begin_frame(0.02f);
  EXPECT_EQ(first.mouse_x, 10);
  EXPECT_EQ(first.mouse_y, 20);
  EXPECT_TRUE(first.left_held);
  EXPECT_TRUE(first.left_pressed);
  EXPECT_EQ(first.wheel_y, 3) << "wheel movements of one frame add up";
  EXPECT_EQ(first.wheel_x, 0.5f);
  EXPECT_EQ(first.typed, "h\xC3\xA9");
  EXPECT_EQ(first.width, 1100);
  EXPECT_EQ(first.height, 760);
  EXPECT_FLOAT_EQ(first.frame_seconds, 0.02f);

  // No events came in between, so this frame shows what lasts and what is cleared. The checks on
  // first are finished before this call, so they hold even if the returned Input is reused for the
  // new frame.
  const shell::Input& second = s.begin_frame(0.5f);
  EXPECT_EQ(second.mouse_x, 10) << "the position stays until the mouse moves";
  EXPECT_TRUE(second.left_held) << "the button stays down";
  EXPECT_FALSE(second.left_pressed) << "but went down only once";
  EXPECT_EQ(second.wheel_y, 0);
  EXPECT_EQ(second.typed, "");
  EXPECT_EQ(second.width, 1100);
  EXPECT_FLOAT_EQ(second.frame_seconds, 0.5f);

  // The button is still down from the first frame, so it is let go before the click to make the
  // next down a new press. After down and up the button ends released, yet left_pressed must still
  // be true.
  s.mouse_button(false);
  s.mouse_button(true);
  s.mouse_button(false);
  const shell::Input& third = s.begin_frame(0.016f);
  EXPECT_TRUE(third.left_pressed) << "a click between frames still counts";
  EXPECT_FALSE(third.left_held);
}

TEST(InputMouse, DroppedInputLeavesOnlyWhatIsHeld) {
  InputState s;
  // The press of X is used up by the frame that follows, so what remains of it is the held state.
  s.key_down(Key::X);
  (void)s.begin_frame(0.016f);
  // Meanwhile (a chooser open): presses, typing, a click, the wheel; X let go, Left held down.
  s.key_down(Key::L);
  s.key_up(Key::L);
  s.key_down(Key::Left);
  s.key_up(Key::X);
  s.text("l");
  s.mouse_move(5, 6);
  s.mouse_button(true);
  s.mouse_button(false);
  s.wheel(0, 2);
  s.resize(900, 700);
  // Dropping must forget the presses but not the changes to what is held. If the release of X were
  // dropped too, X would seem stuck down; if Left's key_down were dropped whole, a key the player
  // is still holding would read as up.
  s.drop_pending();
  const shell::Input& in = s.begin_frame(2.0f);
  EXPECT_TRUE(in.pressed.none());
  EXPECT_TRUE(in.repeated.none());
  EXPECT_EQ(in.typed, "");
  EXPECT_FALSE(in.left_pressed);
  EXPECT_EQ(in.wheel_y, 0);
  EXPECT_FALSE(in.is_held(Key::X)) << "let go meanwhile";
  EXPECT_TRUE(in.is_held(Key::Left)) << "still down";
  EXPECT_EQ(in.mouse_x, 5) << "the pointer is where it is";
  EXPECT_EQ(in.width, 900) << "the window's size is kept";
}

// The rectangle is given as left, top, width and height, so 10, 10, 100, 40 spans 10 to 110 across
// and 10 to 50 down. Both ends belong to it: (110, 50) is inside, while 110.1 across or 50.5 down
// is not.
TEST(InputMouse, InsideCountsEdges) {
  shell::Input in;
  struct Case {
    float x, y;
    bool inside;
  } cases[] = {{10, 10, true},      {110, 50, true},    {60, 30, true}, {9.9f, 30, false},
               {110.1f, 30, false}, {60, 50.5f, false}, {60, 9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    in.mouse_x = c.x;
    in.mouse_y = c.y;
    EXPECT_EQ(in.mouse_in(10, 10, 100, 40), c.inside);
  }
}

// The pad is handed over as a whole state and not as events, so one call to pad() must serve the
// frames after it as well. Before the first call the pad reads as not connected.
TEST(InputPad, PadStateCarriesOverUntilChanged) {
  InputState s;
  EXPECT_FALSE(s.begin_frame(0.016f).pad.connected) << "no pad: nothing pressed";
  shell::Pad p;
  p.connected = true;
  p.a = true;
  p.stick_x = -1;
  s.pad(p);
  EXPECT_TRUE(s.begin_frame(0.016f).pad.a);
  const shell::Input& later = s.begin_frame(0.016f);
  EXPECT_TRUE(later.pad.connected);
  EXPECT_EQ(later.pad.stick_x, -1);
}

}  // namespace

namespace {

TEST(InputKeys, SdlKeycodesMapToShellKeys) {
  // SDL sets bit 30 and puts the scancode in the low bits, so the left arrow, scancode 80, arrives
  // as 1073741904. Keys with a character, among them Return, Tab and Delete, use the character's
  // code itself.
  constexpr std::int32_t kScancodeKey = 1 << 30;  // SDL's keycodes for keys without a character
  const struct {
    std::int32_t keycode;
    shell::Key key;
    const char* why;
  } cases[] = {
      {'a', Key::A, "letters are their lower-case characters"},
      {'z', Key::Z, ""},
      {'o', Key::O, ""},
      {'0', Key::Num0, "digits are their characters"},
      {'9', Key::Num9, ""},
      {'\r', Key::Return, "Return is a carriage return"},
      {kScancodeKey | 88, Key::Return, "the keypad's Enter counts as Return"},
      {27, Key::Escape, ""},
      {' ', Key::Space, ""},
      {'\b', Key::Backspace, ""},
      {'\t', Key::Tab, ""},
      {127, Key::Delete, ""},
      {kScancodeKey | 80, Key::Left, "arrows are scancode keys"},
      {kScancodeKey | 79, Key::Right, ""},
      {kScancodeKey | 82, Key::Up, ""},
      {kScancodeKey | 81, Key::Down, ""},
      {kScancodeKey | 225, Key::LeftShift, ""},
      {kScancodeKey | 229, Key::RightShift, ""},
      {kScancodeKey | 58, Key::F1, ""},
      {kScancodeKey | 69, Key::F12, ""},
      {'A', Key::Count, "SDL never sends upper-case keycodes"},
      {'-', Key::Count, "keys the shell does not report"},
      {0, Key::Count, "the unknown key"},
  };
  for (const auto& c : cases) {
    // Several cases have no text in why, so the keycode is printed as well to tell which one
    // failed.
    SCOPED_TRACE(testing::Message() << c.keycode << " " << c.why);
    EXPECT_EQ(shell::key_from_keycode(c.keycode), c.key)
        << shell::key_name(shell::key_from_keycode(c.keycode));
  }
}

}  // namespace
