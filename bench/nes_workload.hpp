#pragma once
// The workloads the core benchmarks and tandry-peerbench share: the peer comparison's pad
// script, the observer's probe (seven throw-away copies, seven frames each) and a state
// fingerprint for checking that a restore really restores.
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "nes/console.hpp"

namespace bench {

inline constexpr int kProbeFrames = 7;
inline constexpr int kWarmupFrames = 120;

// The probe's buttons in the peer comparison's order: none, Right, Left, Up, Down, A, B.
inline constexpr std::array<std::uint8_t, 7> kProbeButtons = {
    0, nes::kButtonRight, nes::kButtonLeft, nes::kButtonUp, nes::kButtonDown, nes::kButtonA, nes::kButtonB};

/// The pad on frame `frame` (0-based): Start on frames 60..70, then Right held, with A added
/// on frames where frame % 32 >= 20.
inline std::uint8_t pad_script(std::uint64_t frame) {
  if (frame < 60) return 0;
  if (frame <= 70) return nes::kButtonStart;
  std::uint8_t bits = nes::kButtonRight;
  if (frame % 32 >= 20) bits |= nes::kButtonA;
  return bits;
}

/// One scripted frame as the player runs it with sound off: pad set, frame run.
inline void scripted_frame(nes::Console& console, std::uint64_t frame) {
  console.set_buttons(0, pad_script(frame));
  (void)console.run_frame();
}

/// The observer's probe: for each button, a copy of `base` (colour conversion off: the game
/// sees the same PPU) runs kProbeFrames frames with that button held. `trial` is reused
/// storage, so a probe allocates nothing. Returns a value that depends on every trial.
inline std::uint32_t probe(const nes::Console& base, nes::Console& trial) {
  std::uint32_t mix = 0;
  for (std::uint8_t buttons : kProbeButtons) {
    trial = base;
    trial.set_render_rgba(false);
    trial.set_buttons(0, buttons);
    for (int f = 0; f < kProbeFrames; ++f) {
      (void)trial.run_frame();
    }
    const auto oam = trial.view().oam;
    mix = mix * 31u + oam[3] + (static_cast<std::uint32_t>(oam[0]) << 8);
  }
  return mix;
}

// FNV-1a over byte spans.
struct Fingerprint {
  std::uint64_t hash = 1469598103934665603ull;
  void add(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  }
  template <typename T>
  void add_value(const T& v) {
    add({reinterpret_cast<const std::uint8_t*>(&v), sizeof v});
  }
};

/// The last picture's hash.
inline std::uint64_t picture_hash(const nes::Console& c) {
  Fingerprint f;
  f.add(c.view().rgba);
  return f.hash;
}

/// What a save state would hold, as far as the outside can see: CPU registers and cycle
/// count, work RAM, OAM, palette, the picture, the PPU position, cartridge RAM and $4015.
inline std::uint64_t state_hash(const nes::Console& c) {
  Fingerprint f;
  const nes::View v = c.view();
  const nes::CpuState s = c.cpu_state();
  f.add_value(s.pc);
  f.add_value(s.a);
  f.add_value(s.x);
  f.add_value(s.y);
  f.add_value(s.p);
  f.add_value(s.s);
  f.add_value(s.cycles);
  f.add(v.ram);
  f.add(v.oam);
  f.add(v.palette);
  f.add(v.indices);
  f.add(v.rgba);
  f.add_value(v.frame);
  const int scanline = c.scanline(), dot = c.dot();
  f.add_value(scanline);
  f.add_value(dot);
  for (std::uint32_t a = 0x6000; a < 0x8000; ++a) f.add_value(c.peek(static_cast<std::uint16_t>(a)));
  f.add_value(c.peek(0x4015));
  return f.hash;
}

inline std::vector<std::uint8_t> read_file(const char* path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

}  // namespace bench
