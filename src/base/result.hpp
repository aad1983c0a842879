#pragma once
// The result of every fallible operation in every area: a value, or the message that is
// shown to the user or an agent unchanged.
#include <expected>
#include <string>

namespace base {
template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;
}  // namespace base
