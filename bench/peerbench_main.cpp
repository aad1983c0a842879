// tandry-peerbench: our core in the peer comparison (../shared/peerbench), same pad script,
// warm-up, probe and output keys as the established cores' frontends, and like them it renders
// 48 kHz sound in every frame it runs (the player's own copy probe, reported beside, is silent).
//   tandry-peerbench --frames N [--checksum] [--script RULES] ROM
//   tandry-peerbench --probe [--probes P] [--warmup N] ROM
// --checksum hashes every frame's picture and every sound sample (for checking that a change
// to the core leaves its output as it was; it costs time, so it is off for timing). --script
// replaces the peer pad script with rules as ../shared/real-games/README.md writes them
// (BUTTONS,from,to,period,length joined by ';'), to reach the screens a game's own scripts do.
// A save is a Console copy and a restore is assigning it back; a state is the Console value
// (PRG ROM and untouched CHR ROM are shared between copies, not part of it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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
  std::fprintf(stderr,
               "usage: tandry-peerbench (--frames N [--checksum] [--script RULES] | --probe [--probes P] "
               "[--warmup N]) ROM\n");
  return 2;
}

// One rule of a game's script: buttons held on frame f when from <= f < to (to < 0: no end)
// and (f - from) % period < length.
struct PadRule {
  std::uint8_t buttons = 0;
  long from = 0, to = -1, period = 1, length = 1;
};

std::optional<std::vector<PadRule>> parse_script(const std::string& text) {
  std::vector<PadRule> rules;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string rule = text.substr(at, end - at);
    at = end + 1;
    const std::size_t comma = rule.find(',');
    if (comma == std::string::npos) return std::nullopt;
    PadRule r;
    for (char c : rule.substr(0, comma)) {
      switch (c) {
        case 'L': r.buttons |= nes::kButtonLeft; break;
        case 'R': r.buttons |= nes::kButtonRight; break;
        case 'U': r.buttons |= nes::kButtonUp; break;
        case 'D': r.buttons |= nes::kButtonDown; break;
        case 'A': r.buttons |= nes::kButtonA; break;
        case 'B': r.buttons |= nes::kButtonB; break;
        case 'S': r.buttons |= nes::kButtonStart; break;
        case 'T': r.buttons |= nes::kButtonSelect; break;
        default: return std::nullopt;
      }
    }
    long* fields[] = {&r.from, &r.to, &r.period, &r.length};
    const char* p = rule.c_str() + comma + 1;
    for (long* field : fields) {
      char* next = nullptr;
      *field = std::strtol(p, &next, 10);
      if (next == p || (*next != ',' && *next != '\0')) return std::nullopt;
      p = *next ? next + 1 : next;
    }
    if (*p != '\0' || r.period <= 0) return std::nullopt;
    rules.push_back(r);
  }
  return rules;
}

std::uint8_t script_buttons(const std::vector<PadRule>& rules, long frame) {
  std::uint8_t bits = 0;
  for (const PadRule& r : rules) {
    if (frame >= r.from && (r.to < 0 || frame < r.to) && (frame - r.from) % r.period < r.length) bits |= r.buttons;
  }
  return bits;
}

// The peers synthesise 48 kHz sound in every frame they run, so ours does too here.
int run_fps(nes::Console& console, long frames, bool checksum, const std::vector<PadRule>* script) {
  nes::Sound sound(48000);
  bench::Fingerprint pictures, samples;
  const Clock::time_point start = Clock::now();
  for (long f = 0; f < frames; ++f) {
    console.set_buttons(0, script ? script_buttons(*script, f) : bench::pad_script(static_cast<std::uint64_t>(f)));
    (void)console.run_frame(sound);
    if (checksum) {
      pictures.add(console.view().rgba);
      const std::span<const float> s = sound.samples();
      samples.add({reinterpret_cast<const std::uint8_t*>(s.data()), s.size_bytes()});
    }
    sound.clear_samples();
  }
  const double elapsed = seconds_since(start);
  std::printf("frames=%ld\n", frames);
  std::printf("seconds=%.6f\n", elapsed);
  std::printf("frames_per_second=%.1f\n", static_cast<double>(frames) / elapsed);
  std::printf("last_picture_hash=%016llx\n", static_cast<unsigned long long>(bench::picture_hash(console)));
  if (checksum) {
    std::printf("all_pictures_hash=%016llx\n", static_cast<unsigned long long>(pictures.hash));
    std::printf("all_samples_hash=%016llx\n", static_cast<unsigned long long>(samples.hash));
  }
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
  bool checksum = false;
  std::optional<std::vector<PadRule>> script;
  int probes = 50;
  int warmup = bench::kWarmupFrames;
  const char* rom = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::atol(argv[++i]);
    } else if (a == "--probe") {
      probe = true;
    } else if (a == "--checksum") {
      checksum = true;
    } else if (a == "--script" && i + 1 < argc) {
      script = parse_script(argv[++i]);
      if (!script) {
        std::fprintf(stderr, "bad script: %s\n", argv[i]);
        return 2;
      }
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
  return probe ? run_probe(*console, probes, warmup) : run_fps(*console, frames, checksum, script ? &*script : nullptr);
}
