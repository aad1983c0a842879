#pragma once
// Helpers for the player's tests: a temporary HOME, fixture cartridge files and a player
// driven through the recording shell.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/demo/demo.hpp"
#include "lib/launch.hpp"
#include "main/player.hpp"
#include "shell/recorder.hpp"
#include "temp_home.hpp"

namespace app::testing {

/// A fresh folder that is HOME while the object lives, with XDG_DATA_HOME cleared.
class TempHome : public testing_support::TempHome {
 public:
  TempHome() : testing_support::TempHome("tandry-main") {}
  const std::filesystem::path& root() const { return path(); }

  /// Writes `bytes` to a file under the home folder and returns its path.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const auto file = root() / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }
};

/// The demo cartridge's image bytes.
inline std::vector<std::uint8_t> demo_bytes() {
  const auto image = lib::demo_image();
  return {image.begin(), image.end()};
}

/// A tiny NROM cartridge whose program only spins; `chr_banks` 8 KiB CHR ROM banks (0: CHR RAM).
inline std::vector<std::uint8_t> spin_cartridge(std::uint8_t chr_banks, std::uint8_t mapper = 0) {
  std::vector<std::uint8_t> rom = {'N',
                                   'E',
                                   'S',
                                   0x1A,
                                   1,
                                   chr_banks,
                                   static_cast<std::uint8_t>(mapper << 4),
                                   static_cast<std::uint8_t>(mapper & 0xF0),
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0};
  std::vector<std::uint8_t> prg(16384, 0xEA);
  prg[0] = 0x4C;  // JMP $C000 (the 16 KiB bank is mirrored there)
  prg[1] = 0x00;
  prg[2] = 0xC0;
  for (int v = 0; v < 3; ++v) {  // NMI, reset and IRQ all point at the loop
    prg[16384 - 6 + 2 * v] = 0x00;
    prg[16384 - 5 + 2 * v] = 0xC0;
  }
  rom.insert(rom.end(), prg.begin(), prg.end());
  std::vector<std::uint8_t> chr(static_cast<std::size_t>(chr_banks) * 8192);
  for (std::size_t i = 0; i < chr.size(); ++i) chr[i] = static_cast<std::uint8_t>(i * 7);
  rom.insert(rom.end(), chr.begin(), chr.end());
  return rom;
}

/// A player on the recording shell with scripted pickers and captured output.
struct Harness {
  explicit Harness(lib::Launch launch = {}, PlayerOptions options = {.live = false}) {
    Pickers pickers{
        .open =
            [this] {
              ++open_calls;
              if (while_choosing) while_choosing();
              return next_open;
            },
        .library =
            [this] {
              ++library_calls;
              if (while_choosing) while_choosing();
              return next_library;
            },
    };
    player = std::make_unique<Player>(std::move(launch), std::move(pickers), out, err, options);
  }
  /// Runs one frame; false when the player ended.
  bool step() {
    return rec.step([this](shell::Shell& s) { return player->frame(s); });
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) step();
  }
  /// A click on the centre of a button whose label is drawn this frame.
  void click_label(std::string_view label) {
    const auto t = rec.find_text(label);
    ASSERT_TRUE(t.has_value()) << label;
    rec.click(t->x + t->width / 2, t->baseline - 6);
  }
  /// The loaded cartridge's machine. A player without one fails the test with its message here
  /// (the exception ends the test body) instead of handing out a reference to nothing.
  lib::Machine& machine() {
    lib::Machine* m = player->machine();
    if (m == nullptr) throw std::runtime_error("the player has no cartridge: " + player->message());
    return *m;
  }
  std::optional<shell::RecordedText> text(std::string_view s) const { return rec.find_text(s); }
  std::optional<shell::RecordedText> text_containing(std::string_view s) const {
    return rec.find_text_containing(s);
  }

  shell::Recorder rec;
  std::ostringstream out, err;
  std::optional<std::string> next_open, next_library;
  /// Runs while a picker is open: what the user does to the player's window meanwhile.
  std::function<void()> while_choosing;
  int open_calls = 0, library_calls = 0;
  std::unique_ptr<Player> player;
};

inline lib::Launch demo_launch() {
  lib::Launch l;
  l.demo = true;
  return l;
}

}  // namespace app::testing
