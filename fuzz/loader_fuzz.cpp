// Arbitrary bytes into the cartridge loader; an image that loads runs 60 frames with
// buttons taken from the input's own bytes, so inputs that reach deep mapper and PPU
// states keep them reproducible.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "nes/console.hpp"

// Undefined behaviour is a finding like a crash, not a line in the log.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto console = nes::Console::load(std::span<const std::uint8_t>(data, size));
  if (!console) return 0;
  // The console is large (frame buffers): keep it off the stack.
  auto running = std::make_unique<nes::Console>(std::move(*console));
  for (std::size_t frame = 0; frame < 60; ++frame) {
    running->set_buttons(0, data[(size - 1 - frame % size)]);
    if (!running->run_frame()) break;
    running->discard_audio();
  }
  return 0;
}
