/*
 * Follows text through shell::Font, from UTF-8 bytes to pixels in the glyph atlas. next_code_point
 * splits the bytes, glyph gives the advances that width adds up, and rasterise draws a glyph into
 * a shared atlas, where atlas_x and atlas_y locate it. The atlas keeps a range of changed rows
 * that mark_clean empties and new glyphs widen, so the atlas tests call it just before the step
 * they measure. Characters the built-in font lacks are looked up in installed fonts, so that test
 * depends on the machine's Noto fonts.
 */
#include "shell/font.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Moves the font out of the result, so a test owns its font and starts with an atlas that no other
// test has drawn into.
shell::Font builtin() {
  auto font = shell::Font::builtin();
  EXPECT_TRUE(font.has_value()) << font.error();
  return std::move(*font);
}

struct DecodeCase {
  std::string bytes;
  std::vector<char32_t> code_points;
  const char* why;
};

// A malformed byte costs one U+FFFD and decoding resumes at the very next byte. For E2 82 the lead
// byte asks for three bytes but finds two, so it is replaced alone, and 82 is then replaced as a
// stray continuation. ED A0 80 would decode to U+D800 and F4 90 80 80 to U+110000, so their bytes
// are replaced one by one.
TEST(FontUtf8, DecodesCharactersAndReplacesMalformedBytes) {
  // Some literals are split in two because a hex escape takes in as many hex digits as follow:
  // written together, \x80a would be one escape and not a byte and a letter.
  const DecodeCase cases[] = {
      {"Az", {U'A', U'z'}, "ASCII is one byte each"},
      {"\xC3\xA9", {0xE9}, "two-byte form"},
      {"\xE2\x82\xAC", {0x20AC}, "three-byte form"},
      {"\xF0\x9F\x98\x80", {0x1F600}, "four-byte form"},
      {"\x80"
       "a",
       {0xFFFD, U'a'},
       "a lone continuation byte"},
      {"\xE2\x82", {0xFFFD, 0xFFFD}, "a sequence cut short at the end"},
      {"\xC3"
       "a",
       {0xFFFD, U'a'},
       "a lead byte followed by ASCII"},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}, "an overlong slash"},
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, "a UTF-16 surrogate"},
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, "beyond U+10FFFF"},
      {"\xFF", {0xFFFD}, "a byte that never starts a character"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<char32_t> got;
    // The loop has no step of its own: next_code_point moves i forward. It must move by at least
    // one byte even on malformed input, or the loop would never end.
    for (std::size_t i = 0; i < c.bytes.size();) got.push_back(shell::next_code_point(c.bytes, i));
    EXPECT_EQ(got, c.code_points);
  }
}

TEST(FontMetrics, WidthIsTheSumOfRealAdvances) {
  shell::Font font = builtin();
  EXPECT_GT(font.width("W", 19), font.width("i", 19));
  EXPECT_GT(font.width("W", 19), 0);
  EXPECT_EQ(font.width("", 19), 0);
  EXPECT_GT(font.width("Open .nes", 32), font.width("Open .nes", 19));
  EXPECT_EQ(font.width("Library", 17.4f), font.width("Library", 17)) << "sizes round to whole pixels";

  for (const std::string text :
       {"Tandry Games    /    NES Brambix", "Ask about this scene...", "Caf\xC3\xA9 \xE2\x82\xAC"}) {
    SCOPED_TRACE(text);
    float sum = 0;
    for (std::size_t i = 0; i < text.size();) sum += font.glyph(shell::next_code_point(text, i), 17).advance;
    // The sums are compared exactly, so width() has to add the same advances as this loop. Kerning
    // between pairs of letters would break the match.
    EXPECT_EQ(font.width(text, 17), sum);
  }
  // A two-byte character is one glyph, not two replacement boxes.
  EXPECT_EQ(font.width("\xC3\xA9", 17), font.glyph(0xE9, 17).advance);
  EXPECT_NE(font.width("\xC3\xA9", 17), 2 * font.glyph(0xFFFD, 17).advance);
  // Four spaces are four advances of a space: the window title's gaps are real widths.
  EXPECT_EQ(font.width("    ", 19), 4 * font.width(" ", 19));
}

// top is the height of the bitmap's upper edge above the baseline, so top - height is where its
// lower edge lies: 0 for x and negative for p. The descender is a positive depth, which is why p's
// lower edge is compared with -descender.
TEST(FontMetrics, GlyphsSitOnTheBaseline) {
  shell::Font font = builtin();
  const shell::FontMetrics m = font.metrics(32);
  EXPECT_GT(m.ascender, 20);
  EXPECT_GT(m.descender, 4);
  EXPECT_GE(m.line_height, m.ascender + m.descender - 1);

  // The three pointers are read after all three calls, so drawing another glyph must not
  // invalidate the ones handed out before.
  const shell::Glyph* x = font.rasterise(U'x', 32);
  const shell::Glyph* cap = font.rasterise(U'H', 32);
  const shell::Glyph* p = font.rasterise(U'p', 32);
  ASSERT_TRUE(x && cap && p);
  EXPECT_GT(x->top, 0) << "x stands on the baseline";
  EXPECT_EQ(x->top - x->height, 0) << "x ends at the baseline";
  EXPECT_GT(cap->top, x->top) << "capitals are taller than the x-height";
  EXPECT_LE(cap->top, m.ascender);
  EXPECT_LT(p->top - p->height, 0) << "p descends below the baseline";
  EXPECT_GE(p->top - p->height, -m.descender);

  const shell::Glyph* space = font.rasterise(U' ', 32);
  ASSERT_TRUE(space);
  // A space has an advance but no pixels. The product is zero when either side is, so both need
  // not be.
  EXPECT_EQ(space->width * space->height, 0);
  EXPECT_GT(space->advance, 0);
}

TEST(FontAtlas, RasterisedGlyphsLandInTheAtlasAndAreTracked) {
  shell::Font font = builtin();
  font.mark_clean();
  // The dirty rows run from dirty_begin up to but not including dirty_end, so equal ends mean that
  // nothing has changed.
  EXPECT_EQ(font.dirty_begin(), font.dirty_end());
  const shell::Glyph* w = font.rasterise(U'W', 40);
  ASSERT_TRUE(w);
  ASSERT_GT(w->width, 0);
  // Counts pixels more than half covered. The atlas is one array of rows kAtlasSize wide, so a
  // pixel's index is its row times kAtlasSize plus its column.
  int covered = 0;
  for (int r = 0; r < w->height; ++r)
    for (int c = 0; c < w->width; ++c)
      covered +=
          font.atlas()[static_cast<std::size_t>(w->atlas_y + r) * shell::Font::kAtlasSize + w->atlas_x + c] >
          128;
  EXPECT_GT(covered, w->width * w->height / 8) << "W's strokes are in the atlas";
  EXPECT_LE(font.dirty_begin(), w->atlas_y);
  EXPECT_GE(font.dirty_end(), w->atlas_y + w->height);

  // The same glyph again costs no new atlas space.
  font.mark_clean();
  const shell::Glyph* again = font.rasterise(U'W', 40);
  EXPECT_EQ(again, w);
  EXPECT_EQ(font.dirty_begin(), font.dirty_end());

  // Two glyphs never overlap.
  const shell::Glyph* v = font.rasterise(U'V', 40);
  ASSERT_TRUE(v);
  // Two rectangles are apart when one lies wholly to the right, left, below or above the other.
  // Glyphs that share an edge still count as apart.
  const bool apart = v->atlas_x >= w->atlas_x + w->width || v->atlas_x + v->width <= w->atlas_x ||
                     v->atlas_y >= w->atlas_y + w->height || v->atlas_y + v->height <= w->atlas_y;
  EXPECT_TRUE(apart);
}

TEST(FontAtlas, FullAtlasRefusesThenStartsAfreshAfterReset) {
  shell::Font font = builtin();
  char32_t cp = U'A';
  int placed = 0;
  // A null from rasterise means that the atlas is full. The limit of 2000 ends the loop if that
  // never happens, and the check below then fails.
  while (font.rasterise(cp, shell::Font::kMaxPixels) != nullptr && placed < 2000) {
    ++placed;
    ++cp;
  }
  ASSERT_LT(placed, 2000) << "the atlas fills up with 256-pixel glyphs";
  EXPECT_GT(placed, 20);
  // Kept as a value, so the comparison after the reset does not lean on a glyph from before it.
  const float advance = font.glyph(U'A', shell::Font::kMaxPixels).advance;
  font.reset_atlas();
  EXPECT_EQ(font.dirty_begin(), 0);
  // After a reset the whole atlas counts as changed, not just the rows drawn next, so a copy kept
  // elsewhere also loses its old glyphs.
  EXPECT_EQ(font.dirty_end(), shell::Font::kAtlasSize);
  const shell::Glyph* a = font.rasterise(U'A', shell::Font::kMaxPixels);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->atlas_x, 0);
  EXPECT_EQ(a->atlas_y, 0);
  EXPECT_EQ(a->advance, advance);
}

TEST(FontFallback, CharactersDejaVuLacksComeFromInstalledNotoFonts) {
  // scripts/setup installs Noto (fonts-noto-core, -cjk, -color-emoji), found through fontconfig.
  shell::Font font = builtin();
  struct Case {
    char32_t code_point;
    const char* why;
  };
  EXPECT_EQ(font.glyph_source(U'A'), "") << "the built-in font's own";
  EXPECT_EQ(font.glyph_source(0x05D0), "") << "DejaVu has Hebrew";
  for (const Case c : {Case{0x65E5, "a CJK ideograph"}, Case{0x1F680, "a colour emoji (DejaVu has a few, not this one)"},
                       Case{0x0B95, "Tamil, which DejaVu lacks"}}) {
    SCOPED_TRACE(c.why);
    const std::string file = font.glyph_source(c.code_point);
    EXPECT_NE(file.find("Noto"), std::string::npos) << file;
    const shell::Glyph* g = font.rasterise(c.code_point, 17);
    ASSERT_TRUE(g);
    EXPECT_GT(g->face, 0);
    EXPECT_GT(g->width, 3);
    EXPECT_GT(g->height, 3);
    // Colour emoji fonts often store bitmaps at one fixed size. Such a glyph left unscaled would
    // be far taller than 26 pixels when 17 is asked for.
    EXPECT_LE(g->height, 26) << "scaled to the size asked";
    EXPECT_GT(g->advance, 5);
    // Some coverage drawn, not a blank box.
    int inked = 0;
    for (int y = 0; y < g->height; ++y)
      for (int x = 0; x < g->width; ++x)
        inked += font.atlas()[static_cast<std::size_t>(g->atlas_y + y) * shell::Font::kAtlasSize + g->atlas_x + x] > 64;
    EXPECT_GT(inked, 5);
  }
  // A character no installed font has keeps the built-in font's replacement glyph.
  EXPECT_EQ(font.glyph_source(0x10FFFD), "");
  // U+10FFFD is a private use character, so installed fonts are not expected to draw it.
  EXPECT_EQ(font.glyph(0x10FFFD, 17).advance, font.glyph(0xFFFD, 17).advance);
}

// The array's other 61 bytes are zero. Unreadable data must come back as an error value the caller
// can show.
TEST(FontLoad, RefusesBytesThatAreNoFont) {
  const std::uint8_t junk[64] = {1, 2, 3};
  auto font = shell::Font::from_bytes(junk);
  ASSERT_FALSE(font.has_value());
  EXPECT_NE(font.error().find("Font"), std::string::npos) << font.error();
}

TEST(FontLoad, PixelSizesAreRoundedAndLimited) {
  EXPECT_EQ(shell::Font::pixel_size(17), 17);
  EXPECT_EQ(shell::Font::pixel_size(16.6f), 17);
  EXPECT_EQ(shell::Font::pixel_size(0), 1);
  EXPECT_EQ(shell::Font::pixel_size(-5), 1);
  EXPECT_EQ(shell::Font::pixel_size(1e9f), shell::Font::kMaxPixels);
  // NaN fails ordinary comparisons, so a plain clamp can let it through, and converting it to an
  // integer is undefined. It therefore has to be caught and given the smallest size.
  EXPECT_EQ(shell::Font::pixel_size(std::numeric_limits<float>::quiet_NaN()), 1);
}

}  // namespace
