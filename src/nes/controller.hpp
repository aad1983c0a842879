#pragma once
// nes::Controllers: the two standard pads behind $4016/$4017. Writing bit 0 of $4016
// high latches the buttons continuously; each read then shifts one button out, A first,
// and ones after the eighth. Only bit 0 is driven; the upper bits are CPU open bus.
#include <array>
#include <cstdint>

namespace nes {

class Controllers {
 public:
  friend struct StateAccess;  // nes/state.cpp saves and restores every member
  void set_buttons(int port, std::uint8_t bits) {
    buttons_[index(port)] = bits;
    if (strobe_) reload();
  }
  std::uint8_t buttons(int port) const { return buttons_[index(port)]; }

  void write_strobe(std::uint8_t value) {
    strobe_ = (value & 1) != 0;
    if (strobe_) reload();
  }
  /// The $4016 (port 0) or $4017 (port 1) read: bit 0 from the pad, bits 5-7 the open bus.
  std::uint8_t read(int port, std::uint8_t open_bus) {
    const std::size_t i = index(port);
    std::uint8_t bit = shift_[i] & 1;
    if (strobe_) {
      bit = buttons_[i] & 1;
    } else {
      shift_[i] = static_cast<std::uint8_t>((shift_[i] >> 1) | 0x80);
    }
    return static_cast<std::uint8_t>((open_bus & 0xE0) | bit);
  }
  std::uint8_t peek(int port, std::uint8_t open_bus) const {
    const std::size_t i = index(port);
    std::uint8_t bit = strobe_ ? (buttons_[i] & 1) : (shift_[i] & 1);
    return static_cast<std::uint8_t>((open_bus & 0xE0) | bit);
  }

 private:
  static std::size_t index(int port) { return port == 1 ? 1 : 0; }
  void reload() { shift_ = buttons_; }

  std::array<std::uint8_t, 2> buttons_{};
  std::array<std::uint8_t, 2> shift_{};
  bool strobe_ = false;
};

}  // namespace nes
