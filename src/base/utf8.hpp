#pragma once
// UTF-8, decoded in one place: checks for text that came from outside (file names, peers'
// lines and the messages built from them), and the characters of text drawn glyph by glyph.
// A message must be valid UTF-8 before it is passed on, because the JSON writer refuses
// (throws on) anything else.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

/// One decoded character: its code point and how many bytes it takes.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

/// The character whose UTF-8 sequence starts at byte `at` (below text.size()); nothing when
/// no well-formed one starts there (a stray continuation byte, a cut-off end, an overlong
/// form, a surrogate or a value past U+10FFFF).
constexpr std::optional<CodePoint> utf8_decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t length = 0;
  char32_t point = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    point = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (next & 0x3F);
  }
  constexpr std::array<char32_t, 5> kShortest{0, 0, 0x80, 0x800, 0x10000};
  if (point < kShortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{point, length};
}

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool utf8_valid(std::string_view text);

/// The functions below count characters for cutting and stepping through drawn text: a
/// character is a lead byte and the continuation bytes after it (any byte that is not 10xxxxxx
/// starts one), so a cut never splits a sequence, whether or not it is well-formed.

/// Where the character after the one starting at byte `at` starts (at most text.size()).
std::size_t utf8_next(std::string_view text, std::size_t at);

/// Where the last character of `text` starts; 0 when there is none.
std::size_t utf8_last_start(std::string_view text);

/// How many characters `text` holds, counted up to `limit` at most.
std::size_t utf8_count(std::string_view text, std::size_t limit);

/// How many bytes the first `characters` characters of `text` take.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t characters);

/// `text` with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string utf8_repaired(std::string_view text);

}  // namespace base
