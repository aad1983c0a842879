// Core benchmarks: emulated frames per second (picture produced, sound off), the same with
// sound, the synthesis cost of a busy frame, one deep copy of the console, and the
// observer's probe workload.
//   tandry-bench [--rom PATH] [benchmark flags]   (or TANDRY_BENCH_ROM=PATH)
// adds BM_CoreFrame/rom, BM_SoundFrame/rom and BM_Probe/rom on that cartridge.
//   tandry-bench --wav OUT.wav [--rom PATH]
// writes the cartridge's first 2 seconds of sound instead, and runs no benchmark.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nes/sound.hpp"
#include "nes_workload.hpp"
#include "wav.hpp"

extern const std::uint8_t kBenchSpritesRom[];
extern const std::size_t kBenchSpritesRom_size;
extern const std::uint8_t kBenchPollingRom[];
extern const std::size_t kBenchPollingRom_size;
extern const std::uint8_t kBenchRasterRom[];
extern const std::size_t kBenchRasterRom_size;

namespace {

#ifndef TANDRY_BENCH_TEST_ROMS
#define TANDRY_BENCH_TEST_ROMS "../shared/nes-test-roms"
#endif

// A CPU-heavy ROM of the public set: every instruction, MMC1 banking, text on screen.
constexpr const char* kPublicRom = "instr_test-v5/all_instrs.nes";

std::string public_rom_path() {
  const char* dir = std::getenv("NES_TEST_ROMS");
  return std::string(dir ? dir : TANDRY_BENCH_TEST_ROMS) + "/" + kPublicRom;
}

std::vector<std::uint8_t> sprites_rom() {
  return {kBenchSpritesRom, kBenchSpritesRom + kBenchSpritesRom_size};
}

// Consoles are large (the RGBA picture alone is 240 KiB): keep them off the stack.
std::unique_ptr<nes::Console> load(benchmark::State& state, const std::vector<std::uint8_t>& image) {
  if (image.empty()) {
    state.SkipWithError("ROM not found");
    return nullptr;
  }
  auto loaded = nes::Console::load(image);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return nullptr;
  }
  auto console = std::make_unique<nes::Console>(std::move(*loaded));
  for (int f = 0; f < bench::kWarmupFrames; ++f)
    bench::scripted_frame(*console, static_cast<std::uint64_t>(f));
  return console;
}

void BM_CoreFrame(benchmark::State& state, const std::vector<std::uint8_t>& image) {
  auto console = load(state, image);
  if (!console) return;
  std::uint64_t frame = bench::kWarmupFrames;
  for (auto _ : state) {
    bench::scripted_frame(*console, frame++);
    benchmark::DoNotOptimize(console->view().rgba.data());
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DeepCopy(benchmark::State& state) {
  auto console = load(state, sprites_rom());
  if (!console) return;
  for (auto _ : state) {
    nes::Console copy = *console;
    benchmark::DoNotOptimize(&copy);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(sizeof(nes::Console));
}

void BM_Probe(benchmark::State& state, const std::vector<std::uint8_t>& image) {
  auto console = load(state, image);
  if (!console) return;
  auto trial = std::make_unique<nes::Console>(*console);
  std::uint64_t frame = bench::kWarmupFrames;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::probe(*console, *trial));
    state.PauseTiming();
    bench::scripted_frame(*console, frame++);  // each probe starts from a new state
    state.ResumeTiming();
  }
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * bench::kProbeFrames * bench::kProbeButtons.size(),
      benchmark::Counter::kIsRate);
}

// The register traffic of a game that keeps both pulses, the noise (short periods) and the
// triangle busy and the DMC looping, one frame of CPU cycles at a time, into `sound` when
// given: once without, what the console adds to each frame for audio with sound off (set
// against BM_CoreFrame), and once with, the synthesis cost of a busy frame.
void apu_frames(benchmark::State& state, nes::Sound* sound) {
  auto apu = std::make_unique<nes::Apu>();
  apu->power();
  apu->write(0x4015, 0x1F);
  apu->write(0x4010, 0x4F);  // DMC loops at its fastest rate
  apu->write(0x4013, 0x01);
  std::uint8_t n = 0;
  std::size_t samples = 0;
  for (auto _ : state) {
    apu->attach_sound(sound);
    apu->write(0x4000, 0xBF);
    apu->write(0x4002, static_cast<std::uint8_t>(0x40 + n));
    apu->write(0x4003, 0x08);
    apu->write(0x4004, 0x7F);
    apu->write(0x4006, static_cast<std::uint8_t>(0x90 - n));
    apu->write(0x4007, 0x09);
    apu->write(0x4008, 0xFF);
    apu->write(0x400A, static_cast<std::uint8_t>(0x80 + n));
    apu->write(0x400B, 0x08);
    apu->write(0x400C, 0x3F);
    apu->write(0x400E, static_cast<std::uint8_t>(n & 0x0F));
    apu->write(0x400F, 0x08);
    for (int c = 0; c < 29781; ++c) {
      apu->cpu_cycle();
      if (apu->dmc_request()) apu->dmc_fill(n);
    }
    apu->finish_sound();
    apu->attach_sound(nullptr);
    if (sound) {
      samples += sound->samples().size();
      benchmark::DoNotOptimize(sound->samples().data());
      sound->clear_samples();
    }
    ++n;
  }
  benchmark::DoNotOptimize(apu->peek_status());
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["us_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (sound) state.counters["samples_per_frame"] = static_cast<double>(samples) / state.iterations();
}

void BM_ApuFrame(benchmark::State& state) {
  apu_frames(state, nullptr);
}

void BM_Sound(benchmark::State& state) {
  nes::Sound sound(48000);
  apu_frames(state, &sound);
}

// A cartridge's frames with its sound rendered, as the player runs them with sound on; set
// against BM_CoreFrame on the same cartridge.
void BM_SoundFrame(benchmark::State& state, const std::vector<std::uint8_t>& image) {
  auto console = load(state, image);
  if (!console) return;
  nes::Sound sound(48000);
  std::uint64_t frame = bench::kWarmupFrames;
  for (auto _ : state) {
    console->set_buttons(0, bench::pad_script(frame++));
    (void)console->run_frame(sound);
    benchmark::DoNotOptimize(sound.samples().data());
    sound.clear_samples();
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  // --rom PATH and --wav PATH are ours; strip them before the library sees the flags.
  std::string rom, wav;
  if (const char* env = std::getenv("TANDRY_BENCH_ROM")) rom = env;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rom") == 0 && i + 1 < argc) {
      rom = argv[++i];
    } else if (std::strncmp(argv[i], "--rom=", 6) == 0) {
      rom = argv[i] + 6;
    } else if (std::strcmp(argv[i], "--wav") == 0 && i + 1 < argc) {
      wav = argv[++i];
    } else if (std::strncmp(argv[i], "--wav=", 6) == 0) {
      wav = argv[i] + 6;
    } else {
      args.push_back(argv[i]);
    }
  }
  // --wav: the first 2 seconds of the cartridge's sound (--rom, else the sprites cartridge)
  // at 48 kHz, and nothing else.
  if (!wav.empty()) {
    const std::vector<std::uint8_t> image = rom.empty() ? sprites_rom() : bench::read_file(rom.c_str());
    if (image.empty()) {
      std::fprintf(stderr, "tandry-bench: %s: cannot read the cartridge\n", rom.c_str());
      return 1;
    }
    auto samples = bench::record_sound(image, 2.0, 48000);
    if (!samples) {
      std::fprintf(stderr, "tandry-bench: %s\n", samples.error().c_str());
      return 1;
    }
    if (auto written = bench::write_wav(wav, *samples, 48000); !written) {
      std::fprintf(stderr, "tandry-bench: %s\n", written.error().c_str());
      return 1;
    }
    std::printf("%zu samples at 48000 Hz written to %s\n", samples->size(), wav.c_str());
    return 0;
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);

  const std::vector<std::uint8_t> own = sprites_rom();
  // A screen that polls $2002 all frame (vblank wait, sprite-0 split under a status bar),
  // and one that sets the scroll with $2006/$2005 every eight lines.
  const std::vector<std::uint8_t> polling(kBenchPollingRom, kBenchPollingRom + kBenchPollingRom_size);
  const std::vector<std::uint8_t> raster(kBenchRasterRom, kBenchRasterRom + kBenchRasterRom_size);
  const std::vector<std::uint8_t> public_rom = bench::read_file(public_rom_path().c_str());
  benchmark::RegisterBenchmark("BM_CoreFrame/sprites", BM_CoreFrame, own);
  benchmark::RegisterBenchmark("BM_CoreFrame/polling", BM_CoreFrame, polling);
  benchmark::RegisterBenchmark("BM_CoreFrame/raster", BM_CoreFrame, raster);
  benchmark::RegisterBenchmark("BM_CoreFrame/all_instrs", BM_CoreFrame, public_rom);
  benchmark::RegisterBenchmark("BM_DeepCopy", BM_DeepCopy);
  benchmark::RegisterBenchmark("BM_ApuFrame", BM_ApuFrame);
  benchmark::RegisterBenchmark("BM_Sound", BM_Sound);
  benchmark::RegisterBenchmark("BM_SoundFrame/sprites", BM_SoundFrame, own);
  benchmark::RegisterBenchmark("BM_Probe/sprites", BM_Probe, own)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Probe/polling", BM_Probe, polling)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Probe/raster", BM_Probe, raster)->Unit(benchmark::kMillisecond);
  std::vector<std::uint8_t> given;
  if (!rom.empty()) {
    given = bench::read_file(rom.c_str());
    benchmark::RegisterBenchmark("BM_CoreFrame/rom", BM_CoreFrame, given);
    benchmark::RegisterBenchmark("BM_SoundFrame/rom", BM_SoundFrame, given);
    benchmark::RegisterBenchmark("BM_Probe/rom", BM_Probe, given)->Unit(benchmark::kMillisecond);
  }

  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
