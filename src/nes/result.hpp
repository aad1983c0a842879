#pragma once
// The core's own result type; the layers above alias the same thing in src/lib/result.hpp.
#include <expected>
#include <string>

namespace nes {
template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;
}  // namespace nes
