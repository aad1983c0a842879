#pragma once
// lib::Rewind: the last seconds of play, to be played backwards. After each frame the console's
// state (without its picture) is taken; what is kept of it is the newest state whole and, for
// every older frame, the difference to the frame after it, compressed with LZ4. Everything
// lives in buffers sized once per cartridge, within a fixed budget: when the differences do
// not fit, the oldest go, so memory stays bounded whatever the game does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.hpp"

namespace nes {
class Console;
}

namespace lib {

class Rewind {
 public:
  /// 10 seconds at 60 frames a second, and what they may take.
  static constexpr std::size_t kFrames = 600;
  static constexpr std::size_t kBudgetBytes = 2 * 1024 * 1024;

  explicit Rewind(std::size_t budget_bytes = kBudgetBytes, std::size_t frames = kFrames)
      : budget_(budget_bytes), frames_(frames) {}

  /// Takes the console's state after a frame it ran with `buttons` given to pad 1 (as given,
  /// before the opposite-direction rule). Allocates only for the first state of a cartridge.
  void capture(const nes::Console& console, std::uint8_t buttons);

  /// Takes the console one frame back: it is then exactly as it was after the frame before
  /// the newest kept, showing that frame's picture (the frame is run again from the state
  /// before it). False, with the console unchanged, when no older frame is kept. Fails with the
  /// core's message of that run.
  base::Result<bool> step_back(nes::Console& console);

  /// Forgets every kept frame (the buffers stay).
  void clear();

  /// How many frames step_back can still go back.
  std::size_t frames() const { return count_ < 3 ? 0 : count_ - 2; }
  /// Bytes the kept frames take: the compressed differences, the whole states and scratch.
  std::size_t used_bytes() const;
  /// Bytes held, never more than the budget once the first state was taken.
  std::size_t held_bytes() const;

 private:
  struct Entry {
    std::uint32_t offset = 0;  // into ring_
    std::uint32_t size = 0;    // compressed bytes
    std::uint8_t buttons = 0;  // what pad 1 was given for the frame that made this state
  };

  void start(std::size_t state_bytes);
  void push(std::uint32_t size, std::uint8_t buttons);
  void drop_oldest();
  Entry& at(std::size_t i) { return entries_[(first_ + i) % entries_.size()]; }
  const Entry& at(std::size_t i) const { return entries_[(first_ + i) % entries_.size()]; }
  // delta_ = the newest entry's difference, decompressed.
  void unpack_newest();

  std::size_t budget_;
  std::size_t frames_;
  std::size_t state_bytes_ = 0;
  std::vector<std::uint8_t> head_;    // the newest state, whole
  std::vector<std::uint8_t> next_;    // scratch: the state being taken or rebuilt
  std::vector<std::uint8_t> delta_;   // scratch: a difference, uncompressed
  std::vector<std::uint8_t> packed_;  // scratch: a difference, compressed
  std::vector<std::uint8_t> ring_;    // the compressed differences, oldest first, wrapping
  std::vector<Entry> entries_;        // circular, frames_ + 1: entry i is state i's difference to state i + 1
  std::size_t first_ = 0;
  std::size_t count_ = 0;  // states kept: the entries plus the head
  std::size_t write_ = 0;  // where in ring_ the next difference goes
  std::size_t packed_total_ = 0;
  std::uint8_t head_buttons_ = 0;
};

}  // namespace lib
