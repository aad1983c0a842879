#pragma once
// UTF-8 checks for text that came from outside: file names, peers' lines, and the
// messages built from them. A message must be valid UTF-8 before it is passed on,
// because the JSON writer refuses (throws on) anything else.
#include <string>
#include <string_view>

namespace base {

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool utf8_valid(std::string_view text);

/// `text` with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string utf8_repaired(std::string_view text);

}  // namespace base
