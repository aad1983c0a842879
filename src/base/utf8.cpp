#include "base/utf8.hpp"

#include <algorithm>
#include <cstddef>

namespace base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence starting at `at`, or 0 when none starts there.
std::size_t sequence_at(std::string_view text, std::size_t at) {
  const auto decoded = utf8_decode(text, at);
  return decoded ? decoded->length : 0;
}

}  // namespace

bool utf8_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_at(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_at(text, i);
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::size_t utf8_next(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && is_continuation(text[at])) ++at;
  return std::min(at, text.size());
}

std::size_t utf8_last_start(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && is_continuation(text[end - 1])) --end;
  return end > 0 ? end - 1 : 0;
}

std::size_t utf8_count(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count < limit; ++i) {
    if (!is_continuation(text[i])) ++count;
  }
  return count;
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t characters) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < characters; ++count) end = utf8_next(text, end);
  return end;
}

}  // namespace base
