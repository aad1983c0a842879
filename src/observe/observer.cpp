#include "observe/observer.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace observe {
namespace {

// Automatic probes wait until the game has drawn something and then repeat this rarely,
// and only while no player is known: each costs seven console copies and 49 frames.
constexpr std::uint64_t kFirstProbeFrame = 18;
constexpr std::uint64_t kProbeInterval = 119;
// Slot-to-slot matching radii for carrying response bits (Manhattan distance in pixels).
constexpr int kSameSlotReach = 14;
constexpr int kOtherSlotReach = 12;
constexpr int kStillReach = 5;
// Ids follow an entity whose top-left corner moved at most this far.
constexpr int kIdReach = 20;
constexpr int kSameSlotsPenalty = 10;
// A player is a character, not a wall of sprites.
constexpr int kPlayerMaxWidth = 64;
constexpr int kPlayerMaxHeight = 80;

int delta(std::uint16_t to, std::uint16_t from) {
  return static_cast<std::int16_t>(to - from);
}

int distance(const Sprite& a, const Sprite& b) {
  return std::abs(delta(a.x, b.x)) + std::abs(delta(a.y, b.y));
}

// Whether the sprite's tile draws any pixel.
bool has_pattern(const Sprite& s, const nes::SpriteSource& in) {
  const std::size_t start = nes::sprite_pattern(in, s.tile);
  const std::size_t length = static_cast<std::size_t>(nes::sprite_rows(in) / 8) * nes::kTileBytes;
  for (std::size_t i = 0; i < length; ++i) {
    if (in.patterns[start + i] != 0) return true;
  }
  return false;
}

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool strictly_overlap(const Entity& a, const Entity& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

SpriteTable sprite_table(std::span<const std::uint8_t, nes::kOamBytes> oam) {
  SpriteTable table;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const nes::OamSprite s = nes::oam_sprite(oam, slot);
    table[slot] = Sprite{.x = static_cast<std::uint16_t>(s.left),
                         .y = static_cast<std::uint16_t>(s.top),
                         .tile = s.tile,
                         .palette = static_cast<std::uint8_t>(s.palette()),
                         .visible = s.top < nes::kScreenHeight};
  }
  return table;
}

nlohmann::json Entity::to_json() const {
  nlohmann::json names = nlohmann::json::array();
  for (std::string_view name : directions) names.push_back(name);
  return nlohmann::json{{"directions", std::move(names)},
                        {"h", h},
                        {"id", id},
                        {"motion", nlohmann::json::array({motion.first, motion.second})},
                        {"palettes", palettes},
                        {"parts", parts},
                        {"role", role},
                        {"w", w},
                        {"x", x},
                        {"y", y}};
}

const Entity* Observer::player() const {
  for (const Entity& e : entities) {
    if (e.is_player()) return &e;
  }
  return nullptr;
}

std::optional<std::string> Observer::update(const nes::SpriteSource& input, std::uint64_t frame, bool force,
                                            Prober& prober) {
  if (input.sprite_height != 8 && input.sprite_height != 16) return std::nullopt;
  const SpriteTable current = sprite_table(input.oam);

  std::uint64_t live = 0;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (current[slot].visible && has_pattern(current[slot], input)) live |= std::uint64_t{1} << slot;
  }

  const bool no_player = player() == nullptr;
  const bool due = frame >= kFirstProbeFrame && live != 0 &&
                   (last_probe == 0 || (no_player && frame - last_probe > kProbeInterval));
  if (force || due) {
    last_probe = frame;
    base::Result<Responses> fresh = prober.run();
    if (!fresh) return std::move(fresh.error());
    responsive.assign(fresh->begin(), fresh->end());
    ++probes;
    probe_error.reset();
  }

  if (responsive.size() != kSlots) responsive.assign(kSlots, 0);
  const SpriteTable& before = previous ? *previous : current;

  if (!force && frame != last_probe) carry_responses(current, before, live);
  group(current, before, live, input.sprite_height);
  choose_player();
  assign_ids();
  count_contacts();

  entities.swap(built_);
  overlapping.swap(overlap_now_);
  entered.swap(entered_now_);
  previous = current;
  return std::nullopt;
}

// Games rotate sprites through OAM slots (flicker, priority cycling), so response bits follow
// the sprite that moved into a slot rather than staying with the slot.
void Observer::carry_responses(const SpriteTable& current, const SpriteTable& before, std::uint64_t live) {
  Responses copy;
  std::copy(responsive.begin(), responsive.end(), copy.begin());
  for (std::uint64_t rest = live; rest != 0; rest &= rest - 1) {
    const std::size_t s = static_cast<std::size_t>(std::countr_zero(rest));
    const Sprite& cur = current[s];
    const Sprite& prev = before[s];
    if (prev.visible && distance(prev, cur) <= kSameSlotReach && prev.tile == cur.tile) continue;

    int best = -1;
    int best_distance = 0;
    for (std::size_t t = 0; t < kSlots; ++t) {
      const Sprite& other = before[t];
      if (!other.visible || other.tile != cur.tile || other.palette != cur.palette) continue;
      const int d = distance(other, cur);
      if (d > kOtherSlotReach) continue;
      if (best < 0 || d < best_distance) {
        best = static_cast<int>(t);
        best_distance = d;
      }
    }
    if (best >= 0) {
      responsive[s] = copy[static_cast<std::size_t>(best)];
    } else if (distance(prev, cur) <= kStillReach && prev.palette == cur.palette) {
      responsive[s] = copy[s];
    } else {
      responsive[s] = 0;
    }
  }
}

void Observer::group(const SpriteTable& current, const SpriteTable& before, std::uint64_t live, int height) {
  built_.clear();
  std::uint64_t ungrouped = live;
  std::array<std::uint8_t, kSlots> members;
  for (std::uint64_t seeds = live; seeds != 0; seeds &= seeds - 1) {
    const std::size_t seed = static_cast<std::size_t>(std::countr_zero(seeds));
    if (!(ungrouped & (std::uint64_t{1} << seed))) continue;
    ungrouped &= ~(std::uint64_t{1} << seed);

    const int seed_dx = delta(current[seed].x, before[seed].x);
    const int seed_dy = delta(current[seed].y, before[seed].y);
    std::size_t count = 0;
    members[count++] = static_cast<std::uint8_t>(seed);
    for (std::size_t next = 0; next < count; ++next) {
      const Sprite& m = current[members[next]];
      for (std::uint64_t rest = ungrouped; rest != 0; rest &= rest - 1) {
        const std::size_t c = static_cast<std::size_t>(std::countr_zero(rest));
        const Sprite& cand = current[c];
        if (responsive[c] != responsive[seed]) continue;
        if (delta(cand.x, before[c].x) != seed_dx || delta(cand.y, before[c].y) != seed_dy) continue;
        const int ax = std::abs(static_cast<int>(m.x) - static_cast<int>(cand.x));
        const int ay = std::abs(static_cast<int>(m.y) - static_cast<int>(cand.y));
        if (!((ax == 8 && ay < 2) || (ax <= 1 && ay == height))) continue;
        ungrouped &= ~(std::uint64_t{1} << c);
        members[count++] = static_cast<std::uint8_t>(c);
      }
    }

    Entity e;
    e.motion = {static_cast<std::int16_t>(seed_dx), static_cast<std::int16_t>(seed_dy)};
    int x0 = 0xFFFF, y0 = 0xFFFF, x1 = 0, y1 = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const Sprite& s = current[members[k]];
      x0 = std::min<int>(x0, s.x);
      y0 = std::min<int>(y0, s.y);
      x1 = std::max<int>(x1, s.x + 8);
      y1 = std::max<int>(y1, s.y + height);
      e.slots |= std::uint64_t{1} << members[k];
      e.palette_mask |= static_cast<std::uint8_t>(1u << s.palette);
      e.tiles[k] = s.tile;
    }
    e.x = static_cast<std::int16_t>(x0);
    e.y = static_cast<std::int16_t>(y0);
    e.w = static_cast<std::int16_t>(x1 - x0);
    e.h = static_cast<std::int16_t>(y1 - y0);
    e.parts = static_cast<std::uint32_t>(count);
    e.palettes = static_cast<std::uint32_t>(std::popcount(e.palette_mask));
    e.directions = Directions(responsive[seed]);
    built_.push_back(e);
  }
}

void Observer::choose_player() {
  int best_score = 0;
  Entity* best = nullptr;
  bool tie = false;
  for (Entity& e : built_) {
    const int score = std::popcount(static_cast<unsigned>(e.directions.bits() & kAnswersDirection));
    if (score == 0 || e.w > kPlayerMaxWidth || e.h > kPlayerMaxHeight) continue;
    if (score > best_score) {
      best_score = score;
      best = &e;
      tie = false;
    } else if (score == best_score) {
      tie = true;
    }
  }
  if (best && !tie) best->role = kRolePlayer;
}

void Observer::assign_ids() {
  unmatched_.assign(entities.begin(), entities.end());
  for (Entity& e : built_) {
    std::size_t winner = unmatched_.size();
    int winner_cost = 0;
    for (std::size_t i = 0; i < unmatched_.size(); ++i) {
      const Entity& old = unmatched_[i];
      const int d = std::abs(e.x - old.x) + std::abs(e.y - old.y);
      if (d > kIdReach) continue;
      int cost = 0;
      if (std::ranges::equal(old.tile_list(), e.tile_list())) {
        cost = d;
      } else if (old.slots == e.slots && old.palette_mask == e.palette_mask) {
        cost = d + kSameSlotsPenalty;
      } else {
        continue;
      }
      if (winner == unmatched_.size() || cost < winner_cost) {
        winner = i;
        winner_cost = cost;
      }
    }
    if (winner < unmatched_.size()) {
      e.id = unmatched_[winner].id;
      unmatched_[winner] = unmatched_.back();
      unmatched_.pop_back();
    } else {
      e.id = ++last_id;
      e.motion = {0, 0};
    }
  }
}

void Observer::count_contacts() {
  overlap_now_.clear();
  entered_now_.clear();
  const Entity* hero = nullptr;
  for (const Entity& e : built_) {
    if (e.is_player()) {
      hero = &e;
      break;
    }
  }
  if (hero) {
    for (const Entity& o : built_) {
      if (o.role == kRoleObject && strictly_overlap(o, *hero)) overlap_now_.push_back(o.id);
    }
  }
  for (std::uint64_t id : overlap_now_) {
    if (!contains(overlapping, id)) entered_now_.push_back(id);
  }
  overlap_entries += entered_now_.size();
  for (const Entity& gone : unmatched_) {
    if (contains(overlapping, gone.id)) ++missing_after_overlap;
  }
}

}  // namespace observe
