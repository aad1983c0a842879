// Arbitrary bytes into the cartridge loader; an image that loads runs 60 frames with
// buttons taken from the input's own bytes, so inputs that reach deep mapper and PPU
// states keep them reproducible. Halfway through, a deep copy joins and must step
// exactly like the original: a copy that drifts is a finding like a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "nes/console.hpp"

// Undefined behaviour is a finding like a crash, not a line in the log.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace {

constexpr std::size_t kFrames = 60;

bool same(const nes::View& a, const nes::View& b) {
  return std::memcmp(a.indices.data(), b.indices.data(), a.indices.size()) == 0 &&
         std::memcmp(a.ram.data(), b.ram.data(), a.ram.size()) == 0 &&
         std::memcmp(a.oam.data(), b.oam.data(), a.oam.size()) == 0 &&
         std::memcmp(a.palette.data(), b.palette.data(), a.palette.size()) == 0 && a.frame == b.frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto loaded = nes::Console::load(std::span<const std::uint8_t>(data, size));
  if (!loaded) return 0;
  // Consoles are large (frame buffers): keep them off the stack.
  auto console = std::make_unique<nes::Console>(std::move(*loaded));
  std::unique_ptr<nes::Console> copy;
  for (std::size_t frame = 0; frame < kFrames; ++frame) {
    if (frame == kFrames / 2) copy = std::make_unique<nes::Console>(*console);
    const std::uint8_t buttons = data[size - 1 - frame % size];
    console->set_buttons(0, buttons);
    const bool ran = console->run_frame().has_value();
    if (copy) {
      copy->set_buttons(0, buttons);
      if (copy->run_frame().has_value() != ran || !same(console->view(), copy->view())) std::abort();
    }
    if (!ran) break;
  }
  return 0;
}
