#pragma once
// What the tests of the real program's window share: shell commands run for their output, the
// program started as a child that is ended with the test, and screenshots read back as pixels.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace test_support {

// Runs a shell command and returns its standard output (the command's own text only).
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), p)) out += buffer.data();
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// `program` started with `args` in this process's environment; stopped with SIGTERM and waited
// for when the object goes. pid() is 0 when it could not start.
class Child {
 public:
  Child(const char* program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program, nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// The window of a running child whose title holds `name` (an X id as xdotool prints it), waited
// for up to ten seconds; empty when it never showed.
inline std::string find_window(const Child& child, const std::string& name) {
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = output_of("xdotool search --pid " + std::to_string(child.pid()) + " --name '" + name +
                       "' 2>/dev/null | head -1");
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return window;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool near(Rgb o, int tolerance = 3) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};

// A screenshot as a binary PPM read back.
struct Shot {
  int w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  Rgb at(int x, int y) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
  // The leftmost and rightmost columns in the band that hold `colour`, or nothing.
  std::optional<std::pair<int, int>> extent(Rgb colour, int x0, int x1, int y0, int y1) const {
    std::optional<std::pair<int, int>> out;
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
        if (!at(x, y).near(colour, 40)) continue;
        if (!out) out = {x, x};
        out->first = std::min(out->first, x);
        out->second = std::max(out->second, x);
      }
    return out;
  }
};

// The window `window` (an X id) through ImageMagick's import, written to `path` and read back.
// import can wedge on a busy X server now and then: each try is bounded, and three are made.
inline std::optional<Shot> screenshot(const std::string& window, const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::remove(path.c_str());  // never read an older picture
    std::system(("timeout 10 import -window " + window + " -depth 8 ppm:" + path + " 2>/dev/null").c_str());
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Shot s;
    int max = 0;
    if (!(in >> magic >> s.w >> s.h >> max) || magic != "P6" || max != 255) continue;
    in.get();
    s.pixels.resize(static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h) * 3);
    in.read(reinterpret_cast<char*>(s.pixels.data()), static_cast<std::streamsize>(s.pixels.size()));
    if (in) return s;
  }
  return std::nullopt;
}

}  // namespace test_support
