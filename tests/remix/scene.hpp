#pragma once
// Scripted scenes for remix tests: the observer's and Meaning's conclusions set by hand.
#include <cstdint>
#include <initializer_list>

#include "meaning/meaning.hpp"
#include "observe/observer.hpp"

namespace remix_test {

inline observe::Entity player(std::uint64_t id, std::int16_t x, std::int16_t y, std::int16_t w = 16,
                              std::int16_t h = 16) {
  observe::Entity e;
  e.id = id;
  e.role = observe::kRolePlayer;
  e.directions = observe::Directions(observe::kAnswersDirection);
  e.x = x, e.y = y, e.w = w, e.h = h;
  return e;
}

inline observe::Entity object(std::uint64_t id, std::int16_t x, std::int16_t y, std::int16_t w = 8,
                              std::int16_t h = 8) {
  observe::Entity e;
  e.id = id;
  e.x = x, e.y = y, e.w = w, e.h = h;
  return e;
}

/// A Meaning that has learned what the flags say; sightings for `enemies` are marked enemy.
struct Learned {
  bool health = false;
  std::uint16_t health_value = 3;
  bool score = false;
  std::optional<std::uint64_t> boss{};
  std::initializer_list<std::uint64_t> enemies{};
};

inline meaning::Meaning learned(const Learned& l) {
  meaning::Meaning m;
  m.health.learned = l.health;
  m.health.value = l.health_value;
  m.score.learned = l.score;
  m.boss = l.boss;
  for (std::uint64_t id : l.enemies)
    m.sightings.push_back({id, meaning::Sighting{.frames = 60, .moved = true, .enemy = true}});
  return m;
}

}  // namespace remix_test
