#pragma once
// The built-in font: glyph metrics and bitmaps from FreeType, packed into one coverage atlas.
// GL-free, so text measurement works without a window (the recorder and tests use it too).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace shell {

/// Decodes the code point at `i` and moves `i` past it; malformed bytes give U+FFFD, one byte each.
char32_t next_code_point(std::string_view utf8, std::size_t& i);

/// One glyph at one pixel size. Bitmap offsets are from the pen: left edge at x + left,
/// top row at baseline - top.
struct Glyph {
  float advance = 0;  // pixels
  int left = 0, top = 0;
  int width = 0, height = 0;     // bitmap size
  int atlas_x = 0, atlas_y = 0;  // where the bitmap sits in the atlas, once rasterised
  bool rasterised = false;
  std::uint8_t face = 0;  // 0: the font itself, else the fallback it came from (1 onwards)
};

struct FontMetrics {
  float ascender = 0;   // above the baseline, pixels
  float descender = 0;  // below the baseline, pixels (positive)
  float line_height = 0;
};

class Font {
 public:
  // Square, one byte of coverage per pixel: 1 MB holds thousands of glyphs at the player's text
  // sizes, and when it fills it starts afresh (see reset_atlas).
  static constexpr int kAtlasSize = 1024;
  static constexpr int kMinPixels = 1, kMaxPixels = 256;

  /// The font embedded at build time, with the system's fonts (found through fontconfig,
  /// Noto first) for the characters it lacks.
  static base::Result<Font> builtin();
  /// A font from TrueType/OpenType bytes, which must outlive the Font.
  static base::Result<Font> from_bytes(std::span<const std::uint8_t> bytes);

  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;
  ~Font();

  /// The pixel size text of `size` is rendered at: rounded, limited to 1..256.
  static int pixel_size(float size);

  /// Width of UTF-8 text: the sum of its glyphs' advances at `size`.
  float width(std::string_view utf8, float size);
  FontMetrics metrics(float size);

  /// Lets characters the font lacks come from the system's installed fonts, found through
  /// fontconfig; without it, or when no installed font has one, it shows as U+FFFD.
  void use_system_fallbacks();
  /// The file a code point's glyph comes from: empty for the font itself.
  std::string glyph_source(char32_t code_point);

  /// Metrics of a code point at a pixel size (no bitmap). The reference lives as long as the Font.
  const Glyph& glyph(char32_t code_point, int pixels);
  /// As glyph(), with its bitmap placed in the atlas; nullptr when the atlas is full.
  const Glyph* rasterise(char32_t code_point, int pixels);

  /// Coverage atlas, kAtlasSize x kAtlasSize bytes, rows top first.
  std::span<const std::uint8_t> atlas() const { return atlas_; }
  /// Rows [dirty_begin, dirty_end) changed since mark_clean(); empty when equal.
  int dirty_begin() const { return dirty_begin_; }
  int dirty_end() const { return dirty_end_; }
  void mark_clean();
  /// Empties the atlas (every glyph must be rasterised again); metrics stay cached.
  void reset_atlas();

 private:
  struct Face;
  explicit Font(std::unique_ptr<Face> face);
  Glyph& entry(char32_t code_point, int pixels);

  std::unique_ptr<Face> face_;
  std::vector<std::uint8_t> atlas_;
  int shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;  // shelf packing cursor
  int dirty_begin_ = 0, dirty_end_ = 0;
};

}  // namespace shell
