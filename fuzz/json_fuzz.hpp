#pragma once
// What the JSON record fuzzers share: undefined behaviour stops the run, and the input as
// text (the readers take a string_view; libFuzzer's bytes may hold anything, NULs included).
#include <cstddef>
#include <cstdint>
#include <string_view>

// Not inline: each fuzzer is one file, and the sanitizer runtime looks the symbol up.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace fuzz {
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
}  // namespace fuzz
