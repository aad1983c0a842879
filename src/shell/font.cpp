#include "shell/font.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

extern const std::uint8_t shell_font_ttf[];
extern const std::size_t shell_font_ttf_size;

namespace shell {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr int kPadding = 1;  // empty texels between glyphs so linear sampling never bleeds

std::string ft_message(const char* what, FT_Error error) {
  const char* text = FT_Error_String(error);
  return std::string(what) + ": " + (text ? text : "FreeType error " + std::to_string(error));
}

// A font of the system's that a character the built-in font lacks is drawn from.
struct Fallback {
  std::string file;
  int index = 0;  // the face inside a collection file
  FT_Face face = nullptr;
  int current_pixels = 0;
  // A font of fixed-size colour bitmaps (emoji): its one strike is scaled to the size asked.
  bool bitmap = false;
  float strike_pixels = 0;
};

// The installed font that has `code_point`, found through fontconfig; Noto is asked for, and
// fontconfig's order puts a font with the character and the closest family first.
std::optional<std::pair<std::string, int>> system_font_for(char32_t code_point) {
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, code_point);
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Sans"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  std::optional<std::pair<std::string, int>> found;
  for (int i = 0; fonts && i < fonts->nfont && !found; ++i) {
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
        !FcCharSetHasChar(has, code_point) ||
        FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
      continue;
    (void)FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
    found.emplace(reinterpret_cast<const char*>(file), index);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcCharSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return found;
}

// Premultiplied BGRA to one byte of coverage: opaque and dark is full, light parts lighter,
// so that a colour emoji drawn in the text's one colour keeps its features.
std::uint8_t coverage_of(const std::uint8_t* bgra) {
  const float luminance = 0.114f * bgra[0] + 0.587f * bgra[1] + 0.299f * bgra[2];
  return static_cast<std::uint8_t>(std::clamp(static_cast<float>(bgra[3]) - 0.65f * luminance, 0.0f, 255.0f));
}

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& i) {
  if (const auto decoded = base::utf8_decode(s, i)) {
    i += decoded->length;
    return decoded->value;
  }
  ++i;  // the bad byte alone shows as U+FFFD; the next one may start a character
  return kReplacement;
}

struct Font::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int current_pixels = 0;
  std::unordered_map<std::uint64_t, Glyph> glyphs;
  bool system_fallbacks = false;
  std::vector<Fallback> fallbacks;                      // Glyph::face - 1 indexes it
  std::unordered_map<char32_t, std::uint8_t> sources;  // which face draws a code point

  ~Face() {
    for (Fallback& f : fallbacks)
      if (f.face) FT_Done_Face(f.face);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  void set_pixels(int pixels) {
    if (pixels == current_pixels) return;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    current_pixels = pixels;
  }

  // What draws a code point at a size: the face, the glyph index, how much to scale the
  // glyph by and the flags to load it with.
  struct Source {
    FT_Face face;
    FT_UInt index;
    std::uint8_t which;
    float scale;
    FT_Int32 flags;
  };

  Source source(char32_t code_point, int pixels) {
    const std::uint8_t which = face_for(code_point);
    if (which > 0) {
      Fallback& f = fallbacks[which - 1];
      const FT_UInt index = FT_Get_Char_Index(f.face, code_point);
      if (f.bitmap) return {f.face, index, which, static_cast<float>(pixels) / f.strike_pixels, FT_LOAD_COLOR};
      if (f.current_pixels != pixels) {
        FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixels));
        f.current_pixels = pixels;
      }
      return {f.face, index, which, 1.0f, FT_LOAD_DEFAULT};
    }
    set_pixels(pixels);
    FT_UInt index = FT_Get_Char_Index(face, code_point);
    if (index == 0 && code_point != kReplacement) index = FT_Get_Char_Index(face, kReplacement);
    return {face, index, 0, 1.0f, FT_LOAD_DEFAULT};
  }

  // 0 for the font itself (also when nothing installed has the character), else the fallback.
  std::uint8_t face_for(char32_t code_point) {
    if (!system_fallbacks || FT_Get_Char_Index(face, code_point) != 0) return 0;
    auto [it, added] = sources.try_emplace(code_point, std::uint8_t{0});
    if (!added) return it->second;
    // A fallback already open usually has the neighbours of a character it had.
    for (std::size_t i = 0; i < fallbacks.size(); ++i) {
      if (FT_Get_Char_Index(fallbacks[i].face, code_point) != 0) return it->second = static_cast<std::uint8_t>(i + 1);
    }
    if (fallbacks.size() >= 250) return 0;
    const auto found = system_font_for(code_point);
    if (!found) return 0;
    Fallback f{.file = found->first, .index = found->second};
    if (FT_New_Face(library, f.file.c_str(), f.index, &f.face) != 0) return 0;
    if (!FT_IS_SCALABLE(f.face)) {
      // Colour emoji come as bitmaps of one size: the largest strike is scaled down.
      if (f.face->num_fixed_sizes <= 0 || FT_Select_Size(f.face, f.face->num_fixed_sizes - 1) != 0) {
        FT_Done_Face(f.face);
        return 0;
      }
      f.bitmap = true;
      f.strike_pixels = static_cast<float>(f.face->size->metrics.y_ppem);
      if (!(f.strike_pixels > 0)) {
        FT_Done_Face(f.face);
        return 0;
      }
    }
    if (FT_Get_Char_Index(f.face, code_point) == 0) {
      FT_Done_Face(f.face);
      return 0;
    }
    fallbacks.push_back(std::move(f));
    return it->second = static_cast<std::uint8_t>(fallbacks.size());
  }
};

base::Result<Font> Font::builtin() {
  auto font = from_bytes({shell_font_ttf, shell_font_ttf_size});
  if (font) font->use_system_fallbacks();
  return font;
}

void Font::use_system_fallbacks() {
  face_->system_fallbacks = true;
}

std::string Font::glyph_source(char32_t code_point) {
  const std::uint8_t which = face_->face_for(code_point);
  return which == 0 ? std::string() : face_->fallbacks[which - 1].file;
}

base::Result<Font> Font::from_bytes(std::span<const std::uint8_t> bytes) {
  auto face = std::make_unique<Face>();
  if (FT_Error e = FT_Init_FreeType(&face->library)) return std::unexpected(ft_message("FreeType", e));
  if (FT_Error e =
          FT_New_Memory_Face(face->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face->face))
    return std::unexpected(ft_message("Font", e));
  if (!FT_IS_SCALABLE(face->face)) return std::unexpected("Font: not a scalable font");
  return Font(std::move(face));
}

Font::Font(std::unique_ptr<Face> face)
    : face_(std::move(face)), atlas_(static_cast<std::size_t>(kAtlasSize) * kAtlasSize, 0) {}
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::~Font() = default;

int Font::pixel_size(float size) {
  if (!(size >= kMinPixels)) return kMinPixels;  // also catches NaN
  return std::min(kMaxPixels, static_cast<int>(std::lround(size)));
}

Glyph& Font::entry(char32_t code_point, int pixels) {
  const std::uint64_t key = (static_cast<std::uint64_t>(pixels) << 32) | code_point;
  auto [it, added] = face_->glyphs.try_emplace(key);
  Glyph& g = it->second;
  if (!added) return g;
  const Face::Source s = face_->source(code_point, pixels);
  g.face = s.which;
  // Metrics come from the same hinted load the bitmap uses, so measured and drawn widths agree.
  if (FT_Load_Glyph(s.face, s.index, s.flags) == 0) {
    const float advance = static_cast<float>(s.face->glyph->advance.x) / 64.0f;
    g.advance = s.scale == 1.0f ? advance : std::round(advance * s.scale);
  }
  return g;
}

const Glyph& Font::glyph(char32_t code_point, int pixels) {
  return entry(code_point, std::clamp(pixels, kMinPixels, kMaxPixels));
}

const Glyph* Font::rasterise(char32_t code_point, int pixels) {
  pixels = std::clamp(pixels, kMinPixels, kMaxPixels);
  Glyph& g = entry(code_point, pixels);
  if (g.rasterised) return &g;
  const Face::Source s = face_->source(code_point, pixels);
  if (FT_Load_Glyph(s.face, s.index, s.flags | FT_LOAD_RENDER) != 0) {
    // A glyph FreeType cannot render draws as nothing but keeps its advance.
    g.width = g.height = 0;
    g.rasterised = true;
    return &g;
  }
  const FT_GlyphSlot slot = s.face->glyph;
  FT_Bitmap bitmap = slot->bitmap;
  int left = slot->bitmap_left, top = slot->bitmap_top;
  std::vector<std::uint8_t> scaled;  // a colour bitmap made coverage at the size asked
  if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
    const int sw = static_cast<int>(bitmap.width), sh = static_cast<int>(bitmap.rows);
    const int tw = std::max(1, static_cast<int>(std::lround(sw * s.scale)));
    const int th = std::max(1, static_cast<int>(std::lround(sh * s.scale)));
    scaled.assign(static_cast<std::size_t>(tw) * th, 0);
    // Each target pixel averages the source pixels under it.
    for (int y = 0; y < th; ++y) {
      const int y0 = y * sh / th, y1 = std::max(y0 + 1, (y + 1) * sh / th);
      for (int x = 0; x < tw; ++x) {
        const int x0 = x * sw / tw, x1 = std::max(x0 + 1, (x + 1) * sw / tw);
        unsigned sum = 0, n = 0;
        for (int sy = y0; sy < y1; ++sy)
          for (int sx = x0; sx < x1; ++sx, ++n)
            sum += coverage_of(bitmap.buffer + static_cast<std::ptrdiff_t>(sy) * bitmap.pitch + sx * 4);
        scaled[static_cast<std::size_t>(y) * tw + x] = static_cast<std::uint8_t>(sum / std::max(n, 1u));
      }
    }
    bitmap.width = static_cast<unsigned>(tw);
    bitmap.rows = static_cast<unsigned>(th);
    bitmap.pitch = tw;
    bitmap.buffer = scaled.data();
    left = static_cast<int>(std::lround(left * s.scale));
    top = static_cast<int>(std::lround(top * s.scale));
  } else if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
    g.width = g.height = 0;  // no coverage bitmap to place
    g.rasterised = true;
    return &g;
  }
  const int w = static_cast<int>(bitmap.width), h = static_cast<int>(bitmap.rows);
  if (w > 0 && h > 0) {
    if (w + kPadding > kAtlasSize || h + kPadding > kAtlasSize) return nullptr;
    if (shelf_x_ + w + kPadding > kAtlasSize) {
      shelf_x_ = 0;
      shelf_y_ += shelf_h_;
      shelf_h_ = 0;
    }
    if (shelf_y_ + h + kPadding > kAtlasSize) return nullptr;
    for (int row = 0; row < h; ++row) {
      const std::uint8_t* src = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
      std::memcpy(&atlas_[static_cast<std::size_t>(shelf_y_ + row) * kAtlasSize + shelf_x_], src,
                  static_cast<std::size_t>(w));
    }
    g.atlas_x = shelf_x_;
    g.atlas_y = shelf_y_;
    if (dirty_begin_ == dirty_end_) {
      dirty_begin_ = shelf_y_;
      dirty_end_ = shelf_y_ + h;
    } else {
      dirty_begin_ = std::min(dirty_begin_, shelf_y_);
      dirty_end_ = std::max(dirty_end_, shelf_y_ + h);
    }
    shelf_x_ += w + kPadding;
    shelf_h_ = std::max(shelf_h_, h + kPadding);
  }
  g.left = left;
  g.top = top;
  g.width = w;
  g.height = h;
  g.rasterised = true;
  return &g;
}

float Font::width(std::string_view utf8, float size) {
  const int pixels = pixel_size(size);
  float total = 0;
  for (std::size_t i = 0; i < utf8.size();) total += entry(next_code_point(utf8, i), pixels).advance;
  return total;
}

FontMetrics Font::metrics(float size) {
  face_->set_pixels(pixel_size(size));
  const FT_Size_Metrics& m = face_->face->size->metrics;
  return {.ascender = static_cast<float>(m.ascender) / 64.0f,
          .descender = static_cast<float>(-m.descender) / 64.0f,
          .line_height = static_cast<float>(m.height) / 64.0f};
}

void Font::mark_clean() {
  dirty_begin_ = dirty_end_ = 0;
}

void Font::reset_atlas() {
  std::ranges::fill(atlas_, std::uint8_t{0});
  for (auto& [key, g] : face_->glyphs) g.rasterised = false;
  shelf_x_ = shelf_y_ = shelf_h_ = 0;
  dirty_begin_ = 0;
  dirty_end_ = kAtlasSize;
}

}  // namespace shell
