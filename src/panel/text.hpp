#pragma once
// Text handling of the Director panel: white space, trimming, typing and wrapping to a width.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class Shell;
}

namespace panel {

/// The text size every wrapped text of the panel is measured and drawn at.
inline constexpr float kTextSize = 17;

/// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

/// Appends the characters of `typed` to `input`, leaving out control characters (below U+0020
/// and U+007F to U+009F); each is taken only while `input` holds at most `limit` bytes.
void type_into(std::string& input, std::string_view typed, std::size_t limit);

/// Removes the last character of `input`, if any.
void erase_last(std::string& input);

/// `text` broken into lines no wider than `limit` at kTextSize: at line feeds first (a carriage
/// return before one is dropped), then between words, and inside a word only when it is wider
/// than the limit by itself. Words that stay on one line keep the white space between them (as
/// spaces); white space at the start or end of a line, or where it breaks, is dropped. Every
/// source line gives at least one line, empty ones included.
void wrap(shell::Shell& shell, std::string_view text, float limit, std::vector<std::string>& out);
std::vector<std::string> wrap(shell::Shell& shell, std::string_view text, float limit);

}  // namespace panel
