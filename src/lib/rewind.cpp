#include "lib/rewind.hpp"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "nes/console.hpp"
#include "nes/state.hpp"

namespace lib {

namespace {

// out = a ^ b, eight bytes at a time: two states of consecutive frames are mostly equal, so
// the difference is mostly zeros, which LZ4 packs to almost nothing.
void exclusive_or(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(out + i, &x, 8);
  }
  for (; i < n; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace

void Rewind::start(std::size_t state_bytes) {
  state_bytes_ = state_bytes;
  const auto bound = static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(state_bytes)));
  head_.assign(state_bytes, 0);
  next_.assign(state_bytes, 0);
  delta_.assign(state_bytes, 0);
  packed_.assign(bound, 0);
  entries_.assign(frames_ + 1, Entry{});
  const std::size_t fixed = 3 * state_bytes + bound + entries_.size() * sizeof(Entry);
  ring_.assign(budget_ > fixed ? budget_ - fixed : 0, 0);
  clear();
}

void Rewind::clear() {
  first_ = count_ = write_ = packed_total_ = 0;
}

std::size_t Rewind::used_bytes() const {
  if (state_bytes_ == 0) return 0;
  return packed_total_ + 3 * state_bytes_ + packed_.size() + entries_.size() * sizeof(Entry);
}

std::size_t Rewind::held_bytes() const {
  return head_.size() + next_.size() + delta_.size() + packed_.size() + ring_.size() +
         entries_.size() * sizeof(Entry);
}

void Rewind::capture(const nes::Console& console, std::uint8_t buttons) {
  const std::size_t size = nes::state_size(console, nes::Picture::Without);
  if (size != state_bytes_) start(size);
  if (count_ == 0) {
    nes::save_state(console, nes::Picture::Without, head_);
    head_buttons_ = buttons;
    count_ = 1;
    return;
  }
  nes::save_state(console, nes::Picture::Without, next_);
  exclusive_or(head_.data(), next_.data(), delta_.data(), size);
  const int packed = LZ4_compress_default(reinterpret_cast<const char*>(delta_.data()),
                                          reinterpret_cast<char*>(packed_.data()), static_cast<int>(size),
                                          static_cast<int>(packed_.size()));
  // The bound makes room for any input, so LZ4 never fails here; if it ever did, the older
  // frames could not be reached from this one and go.
  if (packed <= 0) {
    clear();
  } else {
    push(static_cast<std::uint32_t>(packed), head_buttons_);
  }
  head_.swap(next_);
  head_buttons_ = buttons;
  if (count_ == 0) count_ = 1;
}

void Rewind::drop_oldest() {
  packed_total_ -= at(0).size;
  first_ = (first_ + 1) % entries_.size();
  --count_;
}

// Differences go one after another and start again at the front when one does not fit before
// the end; the oldest make way until the new one has room.
void Rewind::push(std::uint32_t size, std::uint8_t buttons) {
  if (size > ring_.size()) {  // one difference larger than the whole budget: nothing older is reachable
    clear();
    count_ = 1;
    return;
  }
  const auto entries = [&] { return count_ - 1; };
  if (entries() == entries_.size()) drop_oldest();
  std::size_t offset = write_;
  if (offset + size > ring_.size()) offset = 0;
  // The oldest go until none is under the new one. Back at the front, the ones there are
  // newer than those near the end, which go first: a difference kept after an older one
  // was overwritten could not be reached.
  const auto overlaps_any = [&] {
    for (std::size_t i = 0; i < entries(); ++i) {
      const Entry& e = at(i);
      if (e.offset < offset + size && offset < std::size_t{e.offset} + e.size) return true;
    }
    return false;
  };
  while (entries() > 0 && overlaps_any()) drop_oldest();
  if (entries() == 0) offset = 0;
  std::memcpy(ring_.data() + offset, packed_.data(), size);
  at(entries()) = Entry{.offset = static_cast<std::uint32_t>(offset), .size = size, .buttons = buttons};
  ++count_;
  packed_total_ += size;
  write_ = offset + size;
}

void Rewind::unpack_newest() {
  const Entry& newest = at(count_ - 2);
  LZ4_decompress_safe(reinterpret_cast<const char*>(ring_.data() + newest.offset),
                      reinterpret_cast<char*>(delta_.data()), static_cast<int>(newest.size),
                      static_cast<int>(state_bytes_));
}

base::Result<bool> Rewind::step_back(nes::Console& console) {
  // Showing the frame before the newest needs the state before that one, to run it again.
  if (count_ < 3) return false;
  // The head goes one frame back.
  unpack_newest();
  exclusive_or(head_.data(), delta_.data(), head_.data(), state_bytes_);
  const Entry newest = at(count_ - 2);
  head_buttons_ = newest.buttons;
  packed_total_ -= newest.size;
  write_ = newest.offset;
  --count_;
  // The state before it, run again with the buttons its frame had, makes its picture.
  unpack_newest();
  exclusive_or(head_.data(), delta_.data(), next_.data(), state_bytes_);
  if (auto loaded = nes::load_state(console, next_); !loaded) return std::unexpected(loaded.error());
  console.set_buttons(0, head_buttons_);
  if (auto ran = console.run_frame(); !ran) return std::unexpected(ran.error());
  return true;
}

}  // namespace lib
