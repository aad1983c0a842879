// What the panel makes of the agent's text before drawing it: escape sequences and control
// characters removed, right-to-left runs put in display order.
#include "panel/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/recorder.hpp"

namespace {

TEST(PanelText, CleanRemovesEscapesAndControlCharacters) {
  struct Case {
    std::string text, clean;
    const char* why;
  };
  const Case cases[] = {
      {"\x1b[1;31mred\x1b[0m plain", "red plain", "colour sequences"},
      {"\x1b[?25l\x1b[2Kline", "line", "private and erase sequences"},
      {"\x1b]0;window title\x07text", "text", "a title set, ended by BEL"},
      {"\x1b]8;;https://example.org\x1b\\link\x1b]8;;\x1b\\", "link", "a hyperlink, ended by ESC backslash"},
      {"\x1bPq#0;2;0;0;0\x1b\\after", "after", "a device control string"},
      {"\x1b(Bplain\x1b"
       "7",
       "plain", "character set and two-character escapes"},
      {"\xC2\x9B"
       "31mC1\xC2\x9D"
       "0;t\xC2\x9C!",
       "C1!", "the 8-bit forms of CSI, OSC and ST"},
      {std::string("bell\x07, back\x08space, nul\x00.", 24), "bell, backspace, nul.", "C0 controls"},
      {"del\x7F next\xC2\x85line", "del nextline", "DEL and NEL"},
      {"a\tb", "a b", "a tab is a space"},
      {"one\r\ntwo\rthree", "one\ntwothree", "line feeds stay, carriage returns go"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte", "invalid UTF-8 replaced"},
      {"\x1b]0;never closed", "", "an unclosed string takes the rest"},
      {"trailing escape \x1b", "trailing escape ", "an escape at the very end"},
      {"emoji \xF0\x9F\x98\x80, \xE6\x97\xA5\xE6\x9C\xAC", "emoji \xF0\x9F\x98\x80, \xE6\x97\xA5\xE6\x9C\xAC",
       "other scripts untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(panel::clean(c.text), c.clean);
  }
  // Through wrap: what the panel draws.
  shell::Recorder rec;
  EXPECT_EQ(panel::wrap(rec, "\x1b[32mok\x1b[0m\n\x1b[1mdone", 500),
            (std::vector<std::string>{"ok", "done"}));
}

TEST(PanelText, RightToLeftRunsAreDrawnInDisplayOrder) {
  struct Case {
    std::string line;
    bool rtl;
    std::string visual;
    const char* why;
  };
  // Hebrew alef, bet, gimel; Arabic meem, reh, hah, beh, alef.
  const Case cases[] = {
      {"plain text", false, "plain text", "left to right stays"},
      {"\u05D0\u05D1\u05D2", true, "\u05D2\u05D1\u05D0", "a Hebrew word reversed"},
      {"abc \u05D0\u05D1 def", false, "abc \u05D1\u05D0 def", "a Hebrew word in an English line"},
      {"\u05D0\u05D1 123", true, "123 \u05D1\u05D0",
       "numbers keep their order, at the left in a right-to-left line"},
      {"(\u05D0\u05D1)", true, "(\u05D1\u05D0)", "brackets mirrored"},
      {"\u05D0 abc def", true, "abc def \u05D0", "an English run in a right-to-left line"},
      {"a\u200Fb", false, "ab", "direction marks removed"},
      {"\u0645\u0631\u062D\u0628\u0627", true, "\uFE8E\uFE92\uFEA3\uFEAE\uFEE3",
       "Arabic joined (final alef, medial beh, initial hah, final reh, initial meem) and reversed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(panel::right_to_left(c.line), c.rtl);
    EXPECT_EQ(panel::visual_order(c.line, c.rtl), c.visual);
  }
  // Wrapped first, in stored order, then each line put in display order: the first words of
  // a right-to-left paragraph stay on its first line.
  shell::Recorder rec;
  const std::string first = "\u05D0\u05D1\u05D2", second = "\u05D3\u05D4\u05D5";
  const float one_word = rec.text_width(first + " ", panel::kTextSize) + 1;
  EXPECT_EQ(panel::wrap(rec, "\x1b[1m" + first + " " + second + "\x1b[0m", one_word),
            (std::vector<std::string>{"\u05D2\u05D1\u05D0", "\u05D5\u05D4\u05D3"}));
  EXPECT_EQ(panel::wrap(rec, first + " " + second, 1000),
            (std::vector<std::string>{"\u05D5\u05D4\u05D3 \u05D2\u05D1\u05D0"}));
}

}  // namespace
