#include "meaning/meaning.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace meaning {
namespace {

using observe::Entity;

// The stack page holds return addresses and temporaries that rise and fall with every call;
// it never holds a counter worth learning.
constexpr std::size_t kStackBegin = 0x0100;
constexpr std::size_t kStackEnd = 0x0200;
// Objects closer than this many pixels count as touching the player.
constexpr int kTouchMargin = 3;
// A boss has been on screen for a while, is built of several sprites and is big.
constexpr std::uint32_t kBossFrames = 45;
constexpr std::uint32_t kBossParts = 4;
constexpr int kBossMinArea = 512;
// Event windows, in frames.
constexpr std::uint64_t kContactWindow = 6;
constexpr std::uint64_t kPressWindow = 16;
constexpr std::uint64_t kPlayerWindow = 15;
constexpr std::uint64_t kRepeatWindow = 10;
constexpr std::uint64_t kBossGoneWindow = 12;
constexpr std::uint64_t kOutcomeWait = 59;
constexpr std::uint64_t kLossAbsence = 45;
constexpr std::uint64_t kLossGiveUp = 120;
// A counter byte that drops by a hit: from at most 128, by 1 to 32.
constexpr int kDropFrom = 128;
constexpr int kDropMost = 32;
constexpr int kScoreRiseMost = 1000;

bool in_stack(std::size_t i) {
  return i >= kStackBegin && i < kStackEnd;
}

void add(std::uint16_t& n) {
  if (n != std::numeric_limits<std::uint16_t>::max()) ++n;
}

void push(Tally& t, std::uint64_t id) {
  t.ids[3] = t.ids[2];
  t.ids[2] = t.ids[1];
  t.ids[1] = t.ids[0];
  t.ids[0] = id;
}

// Adds support for an event at `frame`, unless the byte already counted one within the
// repeat window (then the repeat is held against it).
bool support_once(Tally& t, std::uint64_t frame, std::uint64_t id) {
  if (t.last != 0 && frame - t.last < kRepeatWindow) {
    add(t.contradictions);
    return false;
  }
  add(t.support);
  push(t, id);
  t.last = frame;
  return true;
}

int standing(const Tally& t) {
  return static_cast<int>(t.support) - 2 * static_cast<int>(t.contradictions);
}

bool is_drop(int old_value, int new_value) {
  return old_value <= kDropFrom && new_value < old_value && old_value - new_value <= kDropMost;
}

bool touches(const Entity& o, const Entity& p) {
  return o.x <= p.x + p.w + kTouchMargin && p.x <= o.x + o.w + kTouchMargin &&
         o.y <= p.y + p.h + kTouchMargin && p.y <= o.y + o.h + kTouchMargin;
}

// The best-standing index of one kind; a tie at the top means nothing stands out.
struct Ranking {
  int best = 1;
  std::size_t index = 0;
  bool found = false;
  bool tie = false;
  std::uint16_t value = 0;

  void offer(int s, std::size_t i, std::uint16_t v) {
    if (s > best) {
      best = s;
      index = i;
      found = true;
      tie = false;
      value = v;
    } else if (s > 1 && s == best) {
      tie = true;
    }
  }
};

Counter counter_from(const Ranking& r, const Tally& t) {
  if (!r.found || r.tie) return Counter{};
  return Counter{.learned = true,
                 .ids = t.ids,
                 .address = r.index,
                 .last_event = t.last,
                 .value = r.value,
                 .support = t.support};
}

nlohmann::json counter_report(const Counter& c) {
  if (!c.learned) return nlohmann::json{{"status", "unknown"}, {"value", nullptr}};
  return nlohmann::json{
      {"last_event", c.last_event}, {"status", "likely"}, {"support", c.support}, {"value", c.value}};
}

}  // namespace

const Sighting* Meaning::sighting(std::uint64_t id) const {
  auto it = std::lower_bound(sightings.begin(), sightings.end(), id,
                             [](const auto& entry, std::uint64_t key) { return entry.first < key; });
  return it != sightings.end() && it->first == id ? &it->second : nullptr;
}

Sighting* Meaning::find_sighting(std::uint64_t id) {
  return const_cast<Sighting*>(std::as_const(*this).sighting(id));
}

void Meaning::update(std::uint64_t frame, std::span<const std::uint8_t, nes::kWorkRamBytes> ram,
                     const observe::Observer& observer, bool ab_held_now) {
  // 1. Player and buttons.
  const Entity* player = observer.player();
  if (player) player_seen = frame;
  if (ab_held_now && !ab_held) ab_press = {.set = true, .frame = frame};
  ab_held = ab_held_now;

  // 2. Sightings of the current objects; touching and boss candidates.
  kept_.clear();
  touching_now_.clear();
  candidates_.clear();
  for (const Entity& o : observer.entities) {
    if (o.role != observe::kRoleObject) continue;
    const Sighting* before = sighting(o.id);
    Sighting s = before ? *before : Sighting{};
    if (s.frames != std::numeric_limits<std::uint32_t>::max()) ++s.frames;
    if (s.frames >= 2 && (o.motion.first != 0 || o.motion.second != 0)) s.moved = true;
    kept_.emplace_back(o.id, s);
    if (player) {
      if (touches(o, *player)) touching_now_.push_back(o.id);
      const int area = o.w * o.h;
      const int player_area = player->w * player->h;
      if (s.frames >= kBossFrames && o.parts >= kBossParts &&
          area >= std::max(kBossMinArea, 2 * player_area)) {
        candidates_.push_back(o.id);
      }
    }
  }
  std::sort(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sightings.swap(kept_);

  // 3. A touched object is gone.
  bool vanished = false;
  if (player) {
    for (std::uint64_t id : touching) {
      if (!sighting(id)) vanished = true;
    }
  }

  // 4. The recognised boss is gone.
  const bool boss_vanished = boss && !sighting(*boss);

  // 5. Contact and recent events.
  if (touching_now_.size() == 1) {
    contact = {.set = true, .frame = frame, .id = touching_now_.front()};
  } else if (touching_now_.size() > 1) {
    contact.set = false;
  }
  touching.swap(touching_now_);
  std::optional<std::uint64_t> recent_contact;
  if (contact.set && frame - contact.frame < kContactWindow) recent_contact = contact.id;
  const bool ab_recent = ab_press.set && frame - ab_press.frame < kPressWindow;

  // 6. Which object a hit by the player's own action would be aimed at.
  std::optional<std::uint64_t> boss_target;
  if (candidates_.size() == 1) {
    boss_target = candidates_.front();
  } else if (boss_vanished) {
    boss_target = boss;
  }

  // 7. Score gate: points come from a touched object vanishing, or from the player's own
  // action on a boss while something drops elsewhere in RAM.
  bool score_allowed = vanished;
  if (!score_allowed && !recent_contact && ab_recent) {
    const Sighting* target = boss_target ? sighting(*boss_target) : nullptr;
    if ((boss_vanished || (target && target->enemy)) && snapshot.size() == ram.size()) {
      for (std::size_t i = 0; i < ram.size() && !score_allowed; ++i) {
        if (!in_stack(i) && is_drop(snapshot[i], ram[i])) score_allowed = true;
      }
    }
  }

  // 8-11. Cell evidence and counters.
  damage_now = false;
  score_gain_now = 0;
  if (snapshot.empty()) {
    cells.assign(ram.size(), CellTally{});
  } else if (player_seen && frame - *player_seen <= kPlayerWindow) {
    learn(frame, ram, observer, recent_contact, ab_recent, boss_target, score_allowed);
  }
  snapshot.assign(ram.begin(), ram.end());

  // 12. Enemies: objects whose contact hurt the player.
  if (health.learned) {
    for (std::uint64_t id : health.ids) {
      Sighting* s = find_sighting(id);
      if (!s) continue;
      if (s->moved || std::count(health.ids.begin(), health.ids.end(), id) >= 2) s->enemy = true;
    }
  }

  // 13. Boss gone: a win if its health ran out just before and points came with it.
  if (boss_vanished) {
    if (boss_health.learned && boss_health.value == 0 && frame - boss_health.last_event <= kBossGoneWindow &&
        score_gain && frame - *score_gain <= kBossGoneWindow) {
      outcome.reset();
      pending = kPendingWin;
      pending_since = frame;
    }
    boss.reset();
    boss_health.learned = false;
    for (CellTally& c : cells) c.boss = Tally{};
  }

  // 14. Boss recognition: an enemy hit twice in a row by the player's action.
  boss.reset();
  const std::uint64_t newest = boss_health.ids[0];
  const Sighting* newest_sighting = newest != 0 ? sighting(newest) : nullptr;
  if (boss_health.learned && newest != 0 && newest_sighting && newest_sighting->enemy &&
      boss_health.ids[1] == newest) {
    boss = newest;
  } else {
    boss_health.learned = false;
  }

  // 15. Outcome.
  if (damage_now && health.learned && health.value == 0) {
    outcome.reset();
    pending = kPendingLoss;
    pending_since = frame;
  } else if (pending == kPendingLoss) {
    if (!health.learned || health.value != 0) {
      pending = kPendingNone;
      outcome.reset();
    } else if (frame - pending_since > kOutcomeWait) {
      if (!player_seen || frame - *player_seen >= kLossAbsence) {
        outcome = std::string(kLikelyLoss);
      } else if (frame - pending_since > kLossGiveUp || outcome) {
        pending = kPendingNone;
        outcome.reset();
      }
    }
  } else if (pending == kPendingWin) {
    if (!candidates_.empty() || damage_now) {
      pending = kPendingNone;
      outcome.reset();
    } else if (frame - pending_since > kOutcomeWait) {
      outcome = std::string(kLikelyWin);
    }
  }
}

void Meaning::learn(std::uint64_t frame, std::span<const std::uint8_t, nes::kWorkRamBytes> ram,
                    const observe::Observer& observer, std::optional<std::uint64_t> recent_contact,
                    bool ab_recent, std::optional<std::uint64_t> boss_target, bool score_allowed) {
  const Counter score_before = score;
  Ranking health_rank, score_rank, boss_rank;
  const std::size_t size = ram.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (in_stack(i)) continue;
    const int old_byte = snapshot[i];
    const int new_byte = ram[i];
    CellTally& c = cells[i];
    if (old_byte == new_byte && !c.wide && c.health.support <= 1 && c.score.support <= 1 &&
        c.boss.support <= 1) {
      continue;
    }

    // A low byte wrapping while the next byte rises by one is a 16-bit score carrying.
    const bool carry = i + 1 < size && new_byte < old_byte && ram[i + 1] == snapshot[i + 1] + 1;
    const bool word = (c.wide || carry) && i + 1 < size;
    const int old_value = word ? old_byte | snapshot[i + 1] << 8 : old_byte;
    const int new_value = word ? new_byte | ram[i + 1] << 8 : new_byte;

    if (old_value != new_value) {
      // Bytes of a shadow OAM follow the sprites; they are positions, not counters.
      bool coordinate = false;
      if (i % 4 == 3) {
        for (const Entity& e : observer.entities) coordinate = coordinate || e.x == new_byte;
      } else if (i % 4 == 0) {
        for (const Entity& e : observer.entities) coordinate = coordinate || e.y == new_byte + 1;
      }
      const bool drop = is_drop(old_byte, new_byte) && !carry && !coordinate;

      if (drop && recent_contact) {
        support_once(c.health, frame, *recent_contact);
        add(c.boss.contradictions);
      } else {
        // A rise from 0 (a refill at start) or a rise once two hits were counted (a pick-up)
        // fits health; anything else does not.
        if (new_byte <= old_byte || new_byte > kDropFrom || (old_byte != 0 && c.health.support < 2)) {
          add(c.health.contradictions);
        }
        if (drop && ab_recent && boss_target && !recent_contact) {
          if (c.boss.support != 0 && c.boss.ids[0] != *boss_target) c.boss = Tally{};
          support_once(c.boss, frame, *boss_target);
        } else {
          add(c.boss.contradictions);
        }
      }

      if (new_value <= old_value || new_value - old_value > kScoreRiseMost || !score_allowed || coordinate) {
        add(c.score.contradictions);
      } else {
        support_once(c.score, frame, 0);
        if (carry) c.wide = true;  // a carry marks the word even when the rise is a repeat
      }
    }

    health_rank.offer(standing(c.health), i, static_cast<std::uint16_t>(new_byte));
    score_rank.offer(standing(c.score), i, static_cast<std::uint16_t>(new_value));
    boss_rank.offer(standing(c.boss), i, static_cast<std::uint16_t>(new_byte));
  }

  health = counter_from(health_rank, cells[health_rank.index].health);
  score = counter_from(score_rank, cells[score_rank.index].score);
  boss_health = counter_from(boss_rank, cells[boss_rank.index].boss);
  damage_now = health.learned && health.last_event == frame;
  if (score.learned && score.last_event == frame) {
    score_gain = frame;
    if (score_before.learned && score_before.address == score.address && score.value > score_before.value) {
      score_gain_now = static_cast<std::uint16_t>(score.value - score_before.value);
    }
  }
}

std::string_view Meaning::label(const observe::Entity& entity) const {
  if (entity.is_player()) return "player";
  if (boss && entity.id == *boss) return "boss?";
  const Sighting* s = sighting(entity.id);
  if (s && s->enemy) return "enemy?";
  return "object";
}

nlohmann::json Meaning::report() const {
  nlohmann::json enemies = nlohmann::json::array();
  for (const auto& [id, s] : sightings) {
    if (s.enemy) enemies.push_back(id);
  }
  nlohmann::json evidence = nullptr;
  if (outcome) {
    evidence = *outcome == kLikelyLoss ? "health depleted and player absent"
                                       : "boss depleted, disappeared and score increased";
  }
  return nlohmann::json{
      {"boss", {{"health", counter_report(boss_health)}, {"id", boss ? nlohmann::json(*boss) : nullptr}}},
      {"damage_now", damage_now},
      {"enemies", std::move(enemies)},
      {"evidence", std::move(evidence)},
      {"health", counter_report(health)},
      {"outcome", outcome ? *outcome : std::string("unknown")},
      {"pending", !outcome && (pending == kPendingLoss || pending == kPendingWin)},
      {"score", counter_report(score)},
      {"score_gain_now", score_gain_now},
  };
}

}  // namespace meaning
