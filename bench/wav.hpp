#pragma once
// tandry-bench --wav: a cartridge's first seconds of sound, written as a WAV file (16-bit
// PCM, mono), the headless proof that the player's sound is what the console plays.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "nes/console.hpp"
#include "nes/sound.hpp"

namespace bench {

/// The first `seconds` of the sound of `image` from power-up, no buttons pressed, at `rate`.
inline base::Result<std::vector<float>> record_sound(std::span<const std::uint8_t> image, double seconds,
                                                     double rate) {
  auto console = nes::Console::load(image);
  if (!console) return std::unexpected(console.error());
  nes::Sound sound(rate);
  const auto wanted = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<float> out;
  out.reserve(wanted + 1024);
  while (out.size() < wanted) {
    if (auto ran = console->run_frame(sound); !ran) return std::unexpected(ran.error());
    out.insert(out.end(), sound.samples().begin(), sound.samples().end());
    sound.clear_samples();
  }
  out.resize(wanted);
  return out;
}

/// Writes `samples` (-1..1, clipped) to `path` as a mono 16-bit WAV file at `rate`. Fails
/// with the file named and the system's message.
inline base::Status write_wav(const std::string& path, std::span<const float> samples, std::uint32_t rate) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  tag("RIFF");
  put(36 + data_bytes, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);        // format chunk size
  put(1, 2);         // PCM
  put(1, 2);         // mono
  put(rate, 4);      // samples a second
  put(rate * 2, 4);  // bytes a second
  put(2, 2);         // bytes a sample
  put(16, 2);        // bits a sample
  tag("data");
  put(data_bytes, 4);
  for (float s : samples) {
    const long v = std::lround(std::fmax(-1.0f, std::fmin(1.0f, s)) * 32767.0f);
    put(static_cast<std::uint32_t>(static_cast<std::int16_t>(v)) & 0xFFFFu, 2);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const auto failed = [&] { return std::unexpected(path + ": " + std::strerror(errno)); };
  if (!f) return failed();
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) return failed();
  return {};
}

}  // namespace bench
