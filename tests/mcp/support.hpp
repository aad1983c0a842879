#pragma once
// Shared pieces of the function server's tests: a temporary HOME and a scratch folder with
// small scripted programs in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "temp_home.hpp"

namespace mcp_test {

/// A fresh folder that is HOME while the object lives.
struct TempHome : testing_support::TempHome {
  TempHome() : testing_support::TempHome("tandry-mcp") {}
};

/// Writes `text` to `path` (folders made as needed), executable when asked.
inline void write_file(const std::filesystem::path& path, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace mcp_test
