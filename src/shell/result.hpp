#pragma once
// The shell's result type: the same std::expected alias every area uses, spelt here so the
// shell needs none of the areas beside it.
#include <expected>
#include <string>

namespace shell {
template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;
}  // namespace shell
