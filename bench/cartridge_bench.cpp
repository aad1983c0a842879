// Cartridge costs on the core's hot paths: a copy (part of every console deep copy), a
// frame's worth of PPU pattern/nametable fetches, CPU PRG reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "nes/cartridge.hpp"

namespace {

// iNES image: `prg_16k` x 16 KiB PRG, `chr_8k` x 8 KiB CHR (0: CHR RAM), bytes counting up.
std::vector<std::uint8_t> image(int mapper, int prg_16k, int chr_8k) {
  std::vector<std::uint8_t> bytes(16 + prg_16k * 16384 + chr_8k * 8192);
  bytes[0] = 'N';
  bytes[1] = 'E';
  bytes[2] = 'S';
  bytes[3] = 0x1A;
  bytes[4] = static_cast<std::uint8_t>(prg_16k);
  bytes[5] = static_cast<std::uint8_t>(chr_8k);
  bytes[6] = static_cast<std::uint8_t>((mapper & 0x0F) << 4);
  bytes[7] = static_cast<std::uint8_t>(mapper & 0xF0);
  for (std::size_t i = 16; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  return bytes;
}

nes::Cartridge load(int mapper, int prg_16k, int chr_8k) {
  return *nes::Cartridge::load(image(mapper, prg_16k, chr_8k));
}

void BM_CartridgeCopy(benchmark::State& state) {
  const nes::Cartridge original =
      load(static_cast<int>(state.range(0)), 16, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    nes::Cartridge copy = original;
    benchmark::DoNotOptimize(copy);
  }
  state.counters["bytes"] = sizeof(nes::Cartridge);
}
// NROM with CHR RAM; MMC3 with 256 KiB CHR ROM (shared until chr() is written).
BENCHMARK(BM_CartridgeCopy)->Args({0, 0})->Args({4, 32});

// One frame of rendering fetches: 240 lines x (34 tiles x 4 fetches + 8 sprites x 4).
void BM_CartridgeFrameFetches(benchmark::State& state) {
  nes::Cartridge cart = load(static_cast<int>(state.range(0)), 16, 32);
  std::uint64_t clock = 0;
  std::uint32_t sum = 0;
  for (auto _ : state) {
    for (int line = 0; line < 240; ++line) {
      for (int tile = 0; tile < 34; ++tile) {
        const auto t = static_cast<std::uint16_t>((line * 34 + tile) & 0xFF);
        sum += cart.ppu_read(static_cast<std::uint16_t>(0x2000 | (line / 8 * 32 + tile % 32)), clock);
        sum += cart.ppu_read(static_cast<std::uint16_t>(0x23C0 | (tile / 4)), clock + 2);
        sum += cart.ppu_read(static_cast<std::uint16_t>(t * 16 + (line & 7)), clock + 4);
        sum += cart.ppu_read(static_cast<std::uint16_t>(t * 16 + (line & 7) + 8), clock + 6);
        clock += 8;
      }
      for (int sprite = 0; sprite < 8; ++sprite) {
        sum += cart.ppu_read(0x2000, clock);
        sum += cart.ppu_read(0x2000, clock + 2);
        sum += cart.ppu_read(static_cast<std::uint16_t>(0x1FF0), clock + 4);
        sum += cart.ppu_read(static_cast<std::uint16_t>(0x1FF8), clock + 6);
        clock += 8;
      }
      clock += 341 - 34 * 8 - 64;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["fetches/s"] =
      benchmark::Counter(240.0 * (34 + 8) * 4, benchmark::Counter::kIsIterationInvariantRate);
}
// NROM (no bus watching), MMC3 (A12 edges), MMC2 (latch tiles).
BENCHMARK(BM_CartridgeFrameFetches)->Arg(0)->Arg(4)->Arg(9);

void BM_CartridgeCpuRead(benchmark::State& state) {
  nes::Cartridge cart = load(4, 16, 32);
  std::uint32_t sum = 0;
  std::uint16_t addr = 0x8000;
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) {
      sum += cart.cpu_read(addr, 0);
      addr = static_cast<std::uint16_t>(0x6000 | ((addr + 0x1357) & 0x9FFF));
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["reads/s"] = benchmark::Counter(1024, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CartridgeCpuRead);

}  // namespace
