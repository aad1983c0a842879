#include "panel/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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
  std::size_t end = input.size();
  while (end > 0 && (static_cast<unsigned char>(input[end - 1]) & 0xC0) == 0x80) --end;
  input.resize(end > 0 ? end - 1 : 0);
}

void wrap(shell::Shell& shell, std::string_view text, float limit, std::vector<std::string>& out) {
  out.clear();
  Wrapper wrapper(shell, limit, out);
  for (;;) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    wrapper.line(line);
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
