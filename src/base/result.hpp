#pragma once
// The result of every fallible operation in every area: a value, or the message that is
// shown to the user or an agent unchanged.
#include <expected>
#include <string>
#include <string_view>

namespace base {
template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

/// The failure with `message`, for any Result or Status.
inline std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}
}  // namespace base
