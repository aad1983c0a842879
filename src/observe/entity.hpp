#pragma once
// Sprite records and on-screen entities: what the observer makes of OAM each frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <utility>

#include "nes/constants.hpp"

namespace observe {

inline constexpr std::size_t kSlots = 64;

/// One OAM slot as the observer reads it. Flip and priority bits are ignored.
struct Sprite {
  std::uint16_t x = 0;       // OAM byte 3
  std::uint16_t y = 0;       // OAM byte 0 plus 1: the sprite shows one line below its Y byte
  std::uint8_t tile = 0;     // OAM byte 1
  std::uint8_t palette = 0;  // attribute bits 0-1
  bool visible = false;      // Y byte below 239
  bool operator==(const Sprite&) const = default;
};

/// The 64 records in slot order.
using SpriteTable = std::array<Sprite, kSlots>;

/// A step on screen between two sprite places, taken modulo 256 on both axes: a sprite leaving
/// at x 255 enters at 0, and one leaving through the bottom (hidden from line 240 on) comes
/// back at the top.
inline int screen_step(int to, int from) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(to - from));
}

/// Builds the sprite table from the 256 OAM bytes.
SpriteTable sprite_table(std::span<const std::uint8_t, nes::kOamBytes> oam);

/// Response bits of one OAM slot: which controller inputs moved it in the probe.
inline constexpr std::uint8_t kAnswersLeft = 0x01;
inline constexpr std::uint8_t kAnswersRight = 0x02;
inline constexpr std::uint8_t kAnswersUp = 0x04;
inline constexpr std::uint8_t kAnswersDown = 0x08;
inline constexpr std::uint8_t kAnswersA = 0x10;
inline constexpr std::uint8_t kAnswersB = 0x20;
inline constexpr std::uint8_t kAnswersDirection = 0x0F;
/// Not an input name: set beside kAnswersA or kAnswersB when that button moved the sprite up or
/// down (a jump), which tells a one-button character from a sprite that only changes its pose.
inline constexpr std::uint8_t kAnswersJump = 0x40;
inline constexpr std::array<std::string_view, 6> kInputNames = {"left", "right", "up", "down", "a", "b"};

/// The inputs an entity answered, as a set of response bits that reads like a list of names
/// ("left", "right", "up", "down", "a", "b", in that order). Iterating yields std::string_view.
class Directions {
 public:
  constexpr Directions() = default;
  constexpr explicit Directions(std::uint8_t bits) : bits_(bits & 0x3F) {}

  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    constexpr iterator() = default;
    constexpr iterator(std::uint8_t bits, int at) : bits_(bits), at_(at) { skip(); }
    constexpr std::string_view operator*() const { return kInputNames[static_cast<std::size_t>(at_)]; }
    constexpr iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    constexpr iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    constexpr bool operator==(const iterator&) const = default;

   private:
    constexpr void skip() {
      while (at_ < 6 && !(bits_ & (1u << at_))) ++at_;
    }
    std::uint8_t bits_ = 0;
    int at_ = 6;
  };

  constexpr iterator begin() const { return {bits_, 0}; }
  constexpr iterator end() const { return {bits_, 6}; }
  constexpr std::uint8_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  /// Number of names in the set.
  constexpr std::size_t size() const { return static_cast<std::size_t>(__builtin_popcount(bits_)); }
  /// Whether `name` ("left" ... "b") is in the set.
  constexpr bool contains(std::string_view name) const {
    for (std::size_t i = 0; i < kInputNames.size(); ++i) {
      if (kInputNames[i] == name) return (bits_ >> i) & 1u;
    }
    return false;
  }
  constexpr bool operator==(const Directions&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

inline constexpr std::string_view kRoleObject = "object";
inline constexpr std::string_view kRolePlayer = "player";

/// One on-screen entity: a group of adjacent sprites that answer alike and move alike.
/// Plain value without heap storage, so a frame's list is copied and reused freely.
struct Entity {
  Directions directions;                     // inputs the seed sprite answered
  std::array<std::uint8_t, kSlots> tiles{};  // tile numbers in grouping order; the first `parts` count
  std::string_view role = kRoleObject;       // kRoleObject or kRolePlayer (static text)
  std::uint64_t id = 0;                      // stable, from 1, never reused while the Observer lives
  std::uint64_t slots = 0;                   // bit n: OAM slot n belongs to the entity
  std::uint32_t parts = 0;                   // number of sprites
  std::uint32_t palettes = 0;                // number of distinct palettes
  std::pair<std::int16_t, std::int16_t> motion{0, 0};  // (dx, dy) of the seed since the previous frame
  std::int16_t x = 0, y = 0;                           // top-left corner of the bounding box
  std::int16_t w = 0, h = 0;                           // bounding box size
  std::uint8_t palette_mask = 0;                       // bit p: palette p used

  /// The tile numbers of its sprites, in grouping order.
  std::span<const std::uint8_t> tile_list() const { return {tiles.data(), parts}; }
  bool is_player() const { return role == kRolePlayer; }
  /// {"directions","h","id","motion","palettes","parts","role","w","x","y"}; tiles, slots and
  /// palette_mask stay internal.
  nlohmann::json to_json() const;
  bool operator==(const Entity&) const = default;
};

}  // namespace observe
