#include "main/ui.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

TEST(PlayerUi, FirstCharactersNeverSplitOne) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view cut;
  };
  const Case cases[] = {
      {"hello", 3, "hel"},
      {"hello", 9, "hello"},
      {"", 4, ""},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
      {"\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE", 1, "\xF0\x9F\x8E\xAE"},
      {"ab", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app::first_chars(c.text, c.n), c.cut) << c.text;
}

// A cut text ends with an ellipsis and keeps to its character count; what fits stays whole.
TEST(PlayerUi, CutTextsEndWithAnEllipsis) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view cut;
  };
  const Case cases[] = {
      {"Ready", 5, "Ready"},
      {"Ready  /  Arrow keys to move", 12, "Ready  /  A\u2026"},
      {"Ready  /  Arrow keys to move", 9, "Ready  /\u2026"},
      {"Ready  /  Arrow keys to move", 7, "Ready\u2026"},  // the spaces before the cut go
      {"\xC3\xA9t\xC3\xA9 long", 3, "\xC3\xA9t\u2026"},
      {"ab", 1, "\u2026"},
      {"", 0, ""},
  };
  app::Scratch scratch;
  for (const Case& c : cases) EXPECT_EQ(app::cut_chars(c.text, c.n, scratch), c.cut) << c.text << " " << c.n;

  // Cut to a width as well: the longest cut that fits, measured in the real font.
  shell::Recorder rec;
  const std::string_view title = "The Long Quest of Pellomar II";
  const float whole = rec.text_width(title, 23);
  EXPECT_EQ(app::fit_text(rec, title, 40, 23, whole, scratch), title) << "just fits";
  for (const float width : {whole - 1, 200.0f, 120.0f, 30.0f, 1.0f}) {
    SCOPED_TRACE(width);
    const std::string cut(app::fit_text(rec, title, 40, 23, width, scratch));
    ASSERT_TRUE(cut.ends_with(app::kEllipsis));
    const std::size_t kept = cut.size() - app::kEllipsis.size();
    EXPECT_TRUE(title.starts_with(cut.substr(0, kept)));
    if (kept > 0) {
      EXPECT_LE(rec.text_width(cut, 23), width);
    }
    const std::size_t next = kept + (title[kept] == ' ' ? 2 : 1);  // past a space the cut dropped
    const std::string longer = std::string(title.substr(0, next)) + std::string(app::kEllipsis);
    EXPECT_GT(rec.text_width(longer, 23), width) << "one more character would not fit";
  }
  EXPECT_EQ(app::fit_text(rec, "Pellomar", 4, 23, 500, scratch), "Pel\u2026") << "the count still holds";
}

// A formatted text longer than the scratch buffer is cut there, never inside a character.
TEST(PlayerUi, FormattedTextCutAtTheBufferKeepsWholeCharacters) {
  struct Case {
    std::string text;
    std::string cut;
  };
  const std::string a255(255, 'a');
  const Case cases[] = {
      {std::string(300, 'a'), std::string(256, 'a')},
      {std::string(256, 'a'), std::string(256, 'a')},
      {a255 + "\xC3\xA9", a255},                        // the lead byte alone fits
      {a255.substr(1) + "\xC3\xA9" + "b", a255.substr(1)},  // a last character that may be cut goes
      {std::string(254, 'a') + "\xE2\x80\xA6", std::string(254, 'a')},
      {a255 + "\xC3\xA9" + "b" + a255, a255},
  };
  app::Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(scratch.format("{}", c.text), c.cut);
  }
  EXPECT_EQ(scratch.format("{}", "\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9") << "what fits stays whole";
}

TEST(PlayerUi, AccountLabels) {
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0, "Sign in with ChatGPT"},  {1, "Checking...   Cancel"}, {2, "Browser login   Cancel"},
      {3, "ChatGPT   Disconnect"},  {4, "Sign in with ChatGPT"}, {5, "Check Codex login"},
      {6, "Install Codex   Retry"}, {7, "Login failed   Retry"}, {8, "Timed out   Retry"},
  };
  for (const auto& [state, label] : cases) EXPECT_EQ(app::account_label(state), label) << int(state);
}

TEST(PlayerUi, ButtonStylesAndClick) {
  shell::Recorder rec;
  bool clicked = false;
  auto draw = [&](bool active) {
    rec.step([&](shell::Shell& s) {
      clicked = app::button(s, "Go", active, {100, 50, 80, 30});
      return true;
    });
  };
  rec.move_mouse(0, 0);
  draw(false);
  auto rects = rec.rects();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].rect, (shell::Rect{100, 53, 80, 30}));
  EXPECT_EQ(rects[0].color, app::color::kBackground);
  EXPECT_EQ(rects[1].color, app::color::kButton);
  auto label = rec.find_text("Go");
  ASSERT_TRUE(label);
  EXPECT_FLOAT_EQ(label->x, 100 + (80 - label->width) / 2);
  EXPECT_FLOAT_EQ(label->baseline, 71);
  EXPECT_EQ(label->size, 19);
  EXPECT_EQ(label->color, app::color::kWhite);
  EXPECT_FALSE(clicked);

  rec.move_mouse(180, 80);  // the corner counts as inside
  draw(false);
  EXPECT_EQ(rec.rects()[1].color, app::color::kButtonHover);
  EXPECT_FALSE(clicked) << "hovering is not clicking";
  rec.click(180, 80);
  draw(true);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(rec.rects()[1].color, app::color::kMint);
  EXPECT_EQ(rec.find_text("Go")->color, app::color::kBackground);
  rec.click(181, 80);
  draw(false);
  EXPECT_FALSE(clicked) << "just outside";
}

TEST(PlayerUi, DirectorSwitchOpensThePanelAtTheFirstCartridge) {
  lib::Launch launch;
  launch.director = true;
  launch.demo = true;  // a Director launch has no cartridge; the demo stands in for one chosen
  app::testing::Harness h(launch);
  h.steps(2);
  EXPECT_TRUE(h.player->director().open);
  EXPECT_TRUE(h.text("Game controls"));
}

}  // namespace
