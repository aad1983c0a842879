#include "main/ui.hpp"

#include "provider/codex.hpp"

namespace app {

std::string_view first_chars(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < utf8.size() && count < n; ++count) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return utf8.substr(0, i);
}

std::string_view account_label(std::uint8_t state) {
  const std::string_view label = provider::account_label(state);
  return label.empty() ? provider::account_label(provider::account::kUnchecked) : label;
}

}  // namespace app
