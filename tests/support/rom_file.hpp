#pragma once
// Cartridge images the tests assemble at build time or find among the public test ROMs,
// read whole from their files.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

/// The bytes of the file at `path`; empty when it cannot be read, which a load then refuses.
inline std::vector<std::uint8_t> read_rom(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
