#include "panel/text.hpp"

#include <unicode/ubidi.h>
#include <unicode/ushape.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>

#include "base/utf8.hpp"
#include "shell/shell.hpp"

namespace panel {
namespace {

// The code point starting at `at` and the offset after it; a malformed sequence counts as one
// byte so that every byte is stepped over.
struct Decoded {
  UChar32 c;
  std::size_t next;
};

Decoded decode(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  return {c, static_cast<std::size_t>(i)};
}

bool is_space(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

bool is_control(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

constexpr UChar32 kEscape = 0x1B, kBell = 0x07;
constexpr UChar32 kCsi = 0x9B, kOsc = 0x9D, kStringTerminator = 0x9C;

// Where a control string (OSC, DCS, SOS, PM, APC) that starts at `at` ends: after BEL or the
// string terminator (ESC \ or U+009C), or at the end of the text when it is never closed.
std::size_t skip_control_string(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const Decoded d = decode(text, at);
    if (d.c == kBell || d.c == kStringTerminator) return d.next;
    if (d.c == kEscape && d.next < text.size() && text[d.next] == '\\') return d.next + 1;
    at = d.next;
  }
  return at;
}

// Where a control sequence's parameters, intermediates and final byte starting at `at` end.
std::size_t skip_csi(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] >= 0x30 && text[at] <= 0x3F) ++at;
  while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F) ++at;
  if (at < text.size() && text[at] >= 0x40 && text[at] <= 0x7E) ++at;
  return at;
}

// Where an escape sequence whose ESC ends at `at` ends.
std::size_t skip_escape(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  const char c = text[at];
  if (c == '[') return skip_csi(text, at + 1);
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') return skip_control_string(text, at + 1);
  // Two-character escapes, and those with intermediates such as ESC ( B.
  while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F) ++at;
  if (at < text.size() && text[at] >= 0x30 && text[at] <= 0x7E) ++at;
  return at;
}

bool has_bidi_class(UChar32 c) {
  switch (u_charDirection(c)) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_POP_DIRECTIONAL_ISOLATE:
      return true;
    default:
      return false;
  }
}

// Whether the line needs the bidirectional algorithm at all: only characters of its own
// classes can make the drawn order differ from the stored one.
bool needs_reordering(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Decoded d = decode(text, at);
    if (d.c >= 0 && has_bidi_class(d.c)) return true;
    at = d.next;
  }
  return false;
}

std::u16string to_utf16(std::string_view text) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &error);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &error);
  return U_SUCCESS(error) ? out : std::u16string();
}

std::string to_utf8(std::u16string_view text) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &error);
  std::string out(static_cast<std::size_t>(length), '\0');
  error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &error);
  return U_SUCCESS(error) ? out : std::string();
}

struct BidiCloser {
  void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

// The words of one source line, then the line-filling rule.
class Wrapper {
 public:
  Wrapper(shell::Shell& shell, float limit, std::vector<std::string>& out)
      : shell_(shell), limit_(limit), out_(out) {}

  void line(std::string_view text) {
    current_.clear();
    std::size_t at = 0;
    std::size_t gap = 0;  // white space characters before the next word
    while (at < text.size()) {
      const Decoded d = decode(text, at);
      if (is_space(d.c)) {
        ++gap;
        at = d.next;
        continue;
      }
      std::size_t end = at;
      while (end < text.size()) {
        const Decoded e = decode(text, end);
        if (is_space(e.c)) break;
        end = e.next;
      }
      word(text.substr(at, end - at), gap);
      gap = 0;
      at = end;
    }
    out_.push_back(std::move(current_));
    current_.clear();
  }

 private:
  bool fits(std::string_view text) { return shell_.text_width(text, kTextSize) <= limit_; }

  // Words on one line keep the spacing they had ("Applied   /   0 restores original"), each
  // white space character drawn as a space; a line break takes the spacing's place.
  void word(std::string_view w, std::size_t gap) {
    if (!current_.empty()) {
      candidate_.assign(current_).append(gap, ' ').append(w);
      if (fits(candidate_)) {
        current_.swap(candidate_);
        return;
      }
      out_.push_back(std::move(current_));
      current_.clear();
    }
    if (fits(w)) {
      current_.assign(w);
      return;
    }
    // Wider than a whole line: broken between characters, each line taking what fits (and at
    // least one character, so a very narrow limit still makes progress).
    std::size_t at = 0;
    while (at < w.size()) {
      const std::size_t next = decode(w, at).next;
      candidate_.assign(current_).append(w.substr(at, next - at));
      if (!current_.empty() && !fits(candidate_)) {
        out_.push_back(std::move(current_));
        current_.clear();
        continue;
      }
      current_.swap(candidate_);
      at = next;
    }
  }

  shell::Shell& shell_;
  float limit_;
  std::vector<std::string>& out_;
  std::string current_;
  std::string candidate_;
};

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode(text, begin);
    if (!is_space(d.c)) break;
    begin = d.next;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Decoded d = decode(text, at);
    if (!is_space(d.c)) end = d.next;
    at = d.next;
  }
  return text.substr(begin, end - begin);
}

void type_into(std::string& input, std::string_view typed, std::size_t limit) {
  for (std::size_t at = 0; at < typed.size();) {
    const Decoded d = decode(typed, at);
    if (d.c >= 0 && !is_control(d.c) && input.size() <= limit) input.append(typed.substr(at, d.next - at));
    at = d.next;
  }
}

void erase_last(std::string& input) {
  input.resize(base::utf8_last_start(input));
}

std::string clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode(text, at);
    if (d.c < 0) {
      out += "\xEF\xBF\xBD";
      at = d.next;
    } else if (d.c == kEscape) {
      at = skip_escape(text, d.next);
    } else if (d.c == kCsi) {
      at = skip_csi(text, d.next);
    } else if (d.c == kOsc || d.c == 0x90 || d.c == 0x98 || d.c == 0x9E || d.c == 0x9F) {
      at = skip_control_string(text, d.next);
    } else {
      if (d.c == '\n') {
        out += '\n';
      } else if (d.c == '\t') {
        out += ' ';
      } else if (!is_control(d.c)) {
        out.append(text.substr(at, d.next - at));
      }
      at = d.next;
    }
  }
  return out;
}

bool right_to_left(std::string_view paragraph) {
  if (!needs_reordering(paragraph)) return false;
  const std::u16string text = to_utf16(paragraph);
  return ubidi_getBaseDirection(text.data(), static_cast<int32_t>(text.size())) == UBIDI_RTL;
}

std::string visual_order(std::string_view line, bool right_to_left) {
  if (!needs_reordering(line)) return std::string(line);
  std::u16string text = to_utf16(line);
  UErrorCode error = U_ZERO_ERROR;
  // Arabic letters take their joined forms first: the font draws one glyph a character, with
  // no shaping of its own.
  std::u16string shaped(text.size(), u'\0');
  const int32_t shaped_length =
      u_shapeArabic(text.data(), static_cast<int32_t>(text.size()), shaped.data(), static_cast<int32_t>(shaped.size()),
                    U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LENGTH_FIXED_SPACES_NEAR, &error);
  if (U_SUCCESS(error)) {
    shaped.resize(static_cast<std::size_t>(shaped_length));
    text.swap(shaped);
  }
  error = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_openSized(static_cast<int32_t>(text.size()), 0, &error));
  if (U_FAILURE(error)) return std::string(line);
  ubidi_setPara(bidi.get(), text.data(), static_cast<int32_t>(text.size()), right_to_left ? 1 : 0, nullptr,
                &error);
  // Mirroring and removing the marks never makes the text longer.
  std::u16string reordered(text.size() + 1, u'\0');
  const int32_t length =
      ubidi_writeReordered(bidi.get(), reordered.data(), static_cast<int32_t>(reordered.size()),
                           UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &error);
  if (U_FAILURE(error)) return std::string(line);
  reordered.resize(static_cast<std::size_t>(length));
  return to_utf8(reordered);
}

void wrap(shell::Shell& shell, std::string_view raw, float limit, std::vector<std::string>& out) {
  out.clear();
  const std::string cleaned = clean(raw);
  std::string_view text = cleaned;
  Wrapper wrapper(shell, limit, out);
  for (;;) {
    const std::size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    const std::size_t first = out.size();
    wrapper.line(line);
    // Broken in stored order, so that the words of a line stay the same; drawn in display order.
    if (needs_reordering(line)) {
      const bool rtl = right_to_left(line);
      for (std::size_t i = first; i < out.size(); ++i) out[i] = visual_order(out[i], rtl);
    }
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
}

std::vector<std::string> wrap(shell::Shell& shell, std::string_view text, float limit) {
  std::vector<std::string> out;
  wrap(shell, text, limit, out);
  return out;
}

}  // namespace panel
