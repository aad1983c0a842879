#pragma once
// One result type for every fallible operation above the core: a value or the
// message text that is shown to the user or agent unchanged.
#include <expected>
#include <string>

namespace tandry {
template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;
}  // namespace tandry
