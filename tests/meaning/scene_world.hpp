#pragma once
// A scripted scene for Meaning: a player and objects placed by hand on an Observer, work RAM
// changed the way a game would change it, one frame at a time. Hits, pick-ups and a boss
// fight are the moves most tests are made of.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "meaning/meaning.hpp"

namespace meaning::testing {

class World {
 public:
  static constexpr std::uint64_t kPlayer = 1;

  std::array<std::uint8_t, nes::kWorkRamBytes> ram{};
  observe::Observer observer;
  Meaning meaning;
  std::uint64_t frame = 0;
  bool ab = false;
  int oam_page = 2;  // the game copies $0200-$02FF to sprite memory, as most do

  World() { place_player(100, 100); }
  nlohmann::json report() const { return meaning.report(); }

  void place_player(int x, int y, int side = 16) {
    remove(kPlayer);
    observe::Entity p = box(kPlayer, x, y, side, side, 4);
    p.role = observe::kRolePlayer;
    observer.entities.insert(observer.entities.begin(), p);
  }
  void remove_player() { remove(kPlayer); }
  /// Places (or moves) object `id`; its motion is set from its last position.
  void place(std::uint64_t id, int x, int y, int w = 8, int h = 8, std::uint32_t parts = 1) {
    observe::Entity e = box(id, x, y, w, h, parts);
    for (observe::Entity& old : observer.entities) {
      if (old.id == id) {
        e.motion = {static_cast<std::int16_t>(x - old.x), static_cast<std::int16_t>(y - old.y)};
        old = e;
        return;
      }
    }
    observer.entities.push_back(e);
  }
  void remove(std::uint64_t id) {
    std::erase_if(observer.entities, [id](const observe::Entity& e) { return e.id == id; });
  }
  /// Frames go by; an object's motion lasts only the frame place() moved it in.
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      ++frame;
      meaning.update(frame, Memory{.ram = ram, .oam_page = oam_page}, observer, ab);
      for (observe::Entity& e : observer.entities) e.motion = {0, 0};
    }
  }
  const observe::Entity& entity(std::uint64_t id) const {
    for (const observe::Entity& e : observer.entities) {
      if (e.id == id) return e;
    }
    throw std::out_of_range("no entity");
  }

  /// Object `enemy` walks into the player and `address` drops one frame later.
  void hit(std::uint64_t enemy, std::size_t address, int by = 1) {
    place(enemy, 110, 100);
    step();
    ram[address] = static_cast<std::uint8_t>(ram[address] - by);
    step();
    place(enemy, 160, 100);
    step();
  }
  /// The player walks into object `still`, which never moves, and `address` drops.
  void bump(std::uint64_t still, std::size_t address) {
    const observe::Entity target = entity(still);
    place_player(target.x - 10, target.y);
    step();
    --ram[address];
    step();
    place_player(target.x - 60, target.y);
    step();
  }
  /// The player touches gem `gem`, which goes, and the 16-bit word at `address` rises.
  void collect(std::uint64_t gem, std::size_t address, int points) {
    place(gem, 112, 104);
    step();
    remove(gem);
    add_points(address, points);
    step();
  }
  void add_points(std::size_t address, int points) {
    const int next = (ram[address] | ram[address + 1] << 8) + points;
    ram[address] = static_cast<std::uint8_t>(next & 0xFF);
    ram[address + 1] = static_cast<std::uint8_t>(next >> 8);
  }

 private:
  static observe::Entity box(std::uint64_t id, int x, int y, int w, int h, std::uint32_t parts) {
    observe::Entity e;
    e.id = id;
    e.x = static_cast<std::int16_t>(x);
    e.y = static_cast<std::int16_t>(y);
    e.w = static_cast<std::int16_t>(w);
    e.h = static_cast<std::int16_t>(h);
    e.parts = parts;
    return e;
  }
};

inline constexpr std::size_t kHealth = 0x40;
inline constexpr std::size_t kBossHealth = 0x50;
inline constexpr std::size_t kScore = 0x60;

/// Health learned from two hits of enemy 7, from `start` down to start - 2.
inline World with_health(std::uint8_t start = 9, std::uint8_t boss_health = 0) {
  World w;
  w.ram[kHealth] = start;
  w.ram[kBossHealth] = boss_health;
  w.place(7, 160, 100);
  w.step(3);
  w.hit(7, kHealth);
  w.step(10);
  w.hit(7, kHealth);
  EXPECT_TRUE(w.meaning.health.learned);
  return w;
}

/// A boss fight once health and score are learned: the boss (id 30, 32x32 of 16 sprites)
/// walks in and hurts the player once, then loses health to the player's A presses.
struct BossFight {
  static constexpr std::uint64_t kBoss = 30;
  World w = with_health(9, 3);

  void start() {
    w.collect(20, kScore, 10);
    w.step(10);
    w.collect(21, kScore, 10);
    EXPECT_TRUE(w.meaning.score.learned);
    w.place(kBoss, 180, 60, 32, 32, 16);
    w.step(50);
    w.place(kBoss, 110, 90, 32, 32, 16);  // into the player
    w.step();
    --w.ram[kHealth];
    w.step();
    w.place(kBoss, 180, 60, 32, 32, 16);
    w.step(12);
  }
  /// A pressed, and the boss's health drops the frame after.
  void strike(int points = 0) {
    w.ab = true;
    w.step();
    w.ab = false;
    --w.ram[kBossHealth];
    if (points) w.add_points(kScore, points);
    w.step();
  }
  /// Started and struck twice ten frames apart: the boss is recognised.
  void recognise() {
    start();
    strike();
    w.step(10);
    strike();
    w.step(10);
  }
  /// Recognised, then the last strike empties its health with points.
  void to_last_strike() {
    recognise();
    strike(50);
  }
};

}  // namespace meaning::testing
