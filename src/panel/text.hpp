#pragma once
// Text handling of the Director panel: white space, trimming, typing, clean-up of what the
// agent sends, wrapping to a width and the display order of right-to-left text.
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

/// `text` fit to draw: terminal escape sequences (CSI, OSC, string and two-character escapes,
/// in their 7-bit and C1 forms) and control characters removed, tabs made spaces, line feeds
/// kept, invalid UTF-8 replaced by U+FFFD.
std::string clean(std::string_view text);

/// Whether a paragraph reads right to left: its first strongly directional character does.
bool right_to_left(std::string_view paragraph);

/// One line of a paragraph (right to left or not) in the order it is drawn from left to right:
/// Arabic letters in their joined forms, its runs reordered by the Unicode bidirectional
/// algorithm (ICU), mirrored characters such as brackets mirrored, explicit direction marks
/// removed. Text without right-to-left
/// characters comes back as it is.
std::string visual_order(std::string_view line, bool right_to_left);

/// `text` cleaned, then broken into lines no wider than `limit` at kTextSize: at line feeds first (a carriage
/// return before one is dropped), then between words, and inside a word only when it is wider
/// than the limit by itself. Words that stay on one line keep the white space between them (as
/// spaces); white space at the start or end of a line, or where it breaks, is dropped. Every
/// source line gives at least one line, empty ones included. Lines come in display order
/// (visual_order, with the source line's direction).
void wrap(shell::Shell& shell, std::string_view text, float limit, std::vector<std::string>& out);
std::vector<std::string> wrap(shell::Shell& shell, std::string_view text, float limit);

}  // namespace panel
