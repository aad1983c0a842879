#include "shell/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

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

  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  void set_pixels(int pixels) {
    if (pixels == current_pixels) return;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    current_pixels = pixels;
  }
};

base::Result<Font> Font::builtin() {
  return from_bytes({shell_font_ttf, shell_font_ttf_size});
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
  face_->set_pixels(pixels);
  FT_UInt index = FT_Get_Char_Index(face_->face, code_point);
  if (index == 0 && code_point != kReplacement) index = FT_Get_Char_Index(face_->face, kReplacement);
  // Metrics come from the same hinted load the bitmap uses, so measured and drawn widths agree.
  if (FT_Load_Glyph(face_->face, index, FT_LOAD_DEFAULT) == 0) {
    g.advance = static_cast<float>(face_->face->glyph->advance.x) / 64.0f;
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
  face_->set_pixels(pixels);
  FT_UInt index = FT_Get_Char_Index(face_->face, code_point);
  if (index == 0 && code_point != kReplacement) index = FT_Get_Char_Index(face_->face, kReplacement);
  if (FT_Load_Glyph(face_->face, index, FT_LOAD_RENDER) != 0) {
    // A glyph FreeType cannot render draws as nothing but keeps its advance.
    g.width = g.height = 0;
    g.rasterised = true;
    return &g;
  }
  const FT_GlyphSlot slot = face_->face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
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
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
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
