// tandry-peerbench: our core in the peer comparison (../shared/peerbench), same pad script,
// warm-up, probe and output keys as the established cores' frontends, and like them it renders
// 48 kHz sound in every frame it runs (the player's own copy probe, reported beside, is silent).
//   tandry-peerbench --frames N ROM
//   tandry-peerbench --probe [--probes P] [--warmup N] ROM
// A save is a Console copy and a restore is assigning it back; a state is the Console value
// (PRG ROM and untouched CHR ROM are shared between copies, not part of it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nes/sound.hpp"
#include "nes_workload.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int usage() {
  std::fprintf(stderr, "usage: tandry-peerbench (--frames N | --probe [--probes P] [--warmup N]) ROM\n");
  return 2;
}

// The peers synthesise 48 kHz sound in every frame they run, so ours does too here.
void sounding_frame(nes::Console& console, nes::Sound& sound, std::uint64_t frame) {
  console.set_buttons(0, bench::pad_script(frame));
  (void)console.run_frame(sound);
  sound.clear_samples();
}

int run_fps(nes::Console& console, long frames) {
  nes::Sound sound(48000);
  const Clock::time_point start = Clock::now();
  for (long f = 0; f < frames; ++f) sounding_frame(console, sound, static_cast<std::uint64_t>(f));
  const double elapsed = seconds_since(start);
  std::printf("frames=%ld\n", frames);
  std::printf("seconds=%.6f\n", elapsed);
  std::printf("frames_per_second=%.1f\n", static_cast<double>(frames) / elapsed);
  std::printf("last_picture_hash=%016llx\n", static_cast<unsigned long long>(bench::picture_hash(console)));
  return 0;
}

int run_probe(nes::Console& console, int probes, int warmup) {
  std::uint64_t frame = 0;
  for (; frame < static_cast<std::uint64_t>(warmup); ++frame) bench::scripted_frame(console, frame);

  // The probe as the peers run it (sound included): save, hold one button for 7 frames,
  // restore; 7 times.
  nes::Sound sound(48000);
  auto saved = std::make_unique<nes::Console>(console);
  std::vector<double> times;
  for (int p = 0; p < probes; ++p) {
    const Clock::time_point start = Clock::now();
    for (std::uint8_t buttons : bench::kProbeButtons) {
      *saved = console;
      console.set_buttons(0, buttons);
      for (int f = 0; f < bench::kProbeFrames; ++f) {
        (void)console.run_frame(sound);
        sound.clear_samples();
      }
      console = *saved;
    }
    times.push_back(seconds_since(start) * 1000.0);
    bench::scripted_frame(console, frame++);  // untimed: the next probe starts elsewhere
  }

  // Our own probe: seven throw-away copies with colour conversion off, the original untouched.
  auto trial = std::make_unique<nes::Console>(console);
  std::vector<double> copy_times;
  for (int p = 0; p < probes; ++p) {
    const Clock::time_point start = Clock::now();
    (void)bench::probe(console, *trial);
    copy_times.push_back(seconds_since(start) * 1000.0);
    bench::scripted_frame(console, frame++);
  }

  constexpr int kPairs = 500;
  double save_s = 0, restore_s = 0;
  for (int i = 0; i < kPairs; ++i) {
    Clock::time_point t = Clock::now();
    *saved = console;
    save_s += seconds_since(t);
    t = Clock::now();
    console = *saved;
    restore_s += seconds_since(t);
  }

  // Restore check: save, 7 frames, restore, the same 7 frames: same picture, same state.
  *saved = console;
  auto seven = [&] {
    for (int f = 0; f < bench::kProbeFrames; ++f)
      bench::scripted_frame(console, frame + static_cast<std::uint64_t>(f));
  };
  seven();
  const std::uint64_t picture_a = bench::picture_hash(console), state_a = bench::state_hash(console);
  console = *saved;
  seven();
  const bool frames_match = bench::picture_hash(console) == picture_a;
  const bool state_match = bench::state_hash(console) == state_a;

  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
  };
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  };
  std::printf("probes=%d\n", probes);
  std::printf("probe_ms=%.4f\n", mean(times));
  std::printf("probe_ms_median=%.4f\n", median(times));
  std::printf("probe_ms_min=%.4f\n", times.empty() ? 0.0 : *std::min_element(times.begin(), times.end()));
  std::printf("probe_ms_max=%.4f\n", times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()));
  std::printf("copy_probe_ms=%.4f\n", mean(copy_times));
  std::printf("copy_probe_ms_median=%.4f\n", median(copy_times));
  std::printf("save_restore_us=%.3f\n", (save_s + restore_s) / kPairs * 1e6);
  std::printf("serialize_us=%.3f\n", save_s / kPairs * 1e6);
  std::printf("unserialize_us=%.3f\n", restore_s / kPairs * 1e6);
  std::printf("state_bytes=%zu\n", sizeof(nes::Console));
  std::printf("restore_frames_match=%d\n", frames_match ? 1 : 0);
  std::printf("restore_state_match=%d\n", state_match ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = -1;
  bool probe = false;
  int probes = 50;
  int warmup = bench::kWarmupFrames;
  const char* rom = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::atol(argv[++i]);
    } else if (a == "--probe") {
      probe = true;
    } else if (a == "--probes" && i + 1 < argc) {
      probes = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--warmup" && i + 1 < argc) {
      warmup = std::max(0, std::atoi(argv[++i]));
    } else if (!a.empty() && a[0] != '-' && !rom) {
      rom = argv[i];
    } else {
      return usage();
    }
  }
  if (!rom || (!probe && frames < 0)) return usage();
  const std::vector<std::uint8_t> image = bench::read_file(rom);
  if (image.empty()) {
    std::fprintf(stderr, "cannot read %s\n", rom);
    return 1;
  }
  auto loaded = nes::Console::load(image);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  auto console = std::make_unique<nes::Console>(std::move(*loaded));
  return probe ? run_probe(*console, probes, warmup) : run_fps(*console, frames);
}
