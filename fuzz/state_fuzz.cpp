// Saved console states from an untrusted file: a valid state of a small cartridge on one of the
// boards, with bytes the input picks overwritten, goes to nes::load_state. A state it takes must
// then run without a fault (the checks before taking it are what keeps bank offsets and table
// indices in range); one it refuses must leave the console as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "nes/console.hpp"
#include "nes/state.hpp"

// Undefined behaviour is a finding like a crash, not a line in the log.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace {

constexpr std::array<std::uint8_t, 12> kMappers = {0, 1, 2, 3, 4, 7, 9, 10, 11, 66, 71, 206};

// 32 KiB of PRG that spins on a JMP with every vector at it, and 8 KiB of CHR ROM or none.
std::vector<std::uint8_t> image(std::uint8_t mapper, bool chr_ram) {
  std::vector<std::uint8_t> rom = {'N', 'E', 'S', 0x1A, 2, static_cast<std::uint8_t>(chr_ram ? 0 : 1),
                                   static_cast<std::uint8_t>(mapper << 4), static_cast<std::uint8_t>(mapper & 0xF0)};
  rom.resize(16, 0);
  std::vector<std::uint8_t> prg(32768, 0xEA);
  for (std::size_t bank = 0; bank < prg.size(); bank += 0x2000) {
    prg[bank] = 0x4C;  // JMP to the start of whichever 8 KiB bank is at $E000
    prg[bank + 1] = 0x00;
    prg[bank + 2] = 0xE0;
    for (std::size_t v = 0x1FFA; v < 0x2000; v += 2) {
      prg[bank + v] = 0x00;
      prg[bank + v + 1] = 0xE0;
    }
  }
  rom.insert(rom.end(), prg.begin(), prg.end());
  if (!chr_ram) rom.insert(rom.end(), 8192, 0x5A);
  return rom;
}

std::vector<std::uint8_t> save(const nes::Console& c) {
  std::vector<std::uint8_t> bytes(nes::state_size(c, nes::Picture::With));
  nes::save_state(c, nes::Picture::With, bytes);
  return bytes;
}

}  // namespace

// Byte 0 picks the board and CHR ROM or RAM; then each three bytes overwrite one byte of the
// state: a 16-bit offset (scaled over the whole state) and the new value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mapper = kMappers[(data[0] & 0x7F) % kMappers.size()];
  auto loaded = nes::Console::load(image(mapper, (data[0] & 0x80) != 0));
  if (!loaded) return 0;
  auto console = std::make_unique<nes::Console>(std::move(*loaded));
  for (int f = 0; f < 3; ++f) (void)console->run_frame();
  std::vector<std::uint8_t> state = save(*console);
  for (std::size_t i = 1; i + 3 <= size; i += 3) {
    const std::size_t at = ((std::size_t{data[i]} << 8 | data[i + 1]) * state.size()) >> 16;
    state[at] = data[i + 2];
  }
  // The same cartridge, another history: a refused state must leave it exactly so.
  for (int f = 0; f < 2; ++f) (void)console->run_frame();
  const std::vector<std::uint8_t> before = save(*console);
  if (nes::load_state(*console, state)) {
    for (int f = 0; f < 3; ++f) (void)console->run_frame();
  } else if (save(*console) != before) {
    std::abort();
  }
  return 0;
}
