#include "meaning/meaning.hpp"

#include <algorithm>
#include <cstdlib>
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
// A player at 0 health may play on through a death animation or a last stand before the game
// over clears the screen; five seconds of it is no loss.
constexpr std::uint64_t kLossGiveUp = 300;
// A counter byte that drops by a hit: from at most 128, by 1 to 32.
constexpr int kDropFrom = 128;
constexpr int kDropMost = 32;
constexpr int kScoreRiseMost = 1000;
// A value must have stood this long before its drop counts as a hit: hit flags, redraw queues
// and timers hold a value for a frame or a few, health holds it between hits.
constexpr std::uint64_t kHold = 10;
// How long a touch is fresh, and how long the player may stand still in it.
constexpr std::uint64_t kContactRun = 30;
// A pick-up's points may come a few frames before or after its sprite leaves sprite memory.
constexpr std::uint64_t kScoreWindow = 3;
// The player's hurt response: it blinks (short absences, each of at most kBlinkGap frames,
// kBlinks of them) after being steadily on screen for kBlinkSteady frames, without jumping
// away (a respawn). A drop from kHurtBefore frames before the first absence to one after counts.
constexpr std::uint64_t kBlinkGap = 3;
constexpr int kBlinks = 2;
constexpr int kBlinkSteady = 8;
constexpr int kBlinkJump = 32;
constexpr std::uint64_t kHurtBefore = 8;
// The player was away within the last 32 frames unless all these presence bits are set.
constexpr std::uint64_t kRecent = 0xFFFFFFFF;
// Sprites this close to where the player was last seen are the player, unrecognised for now.
constexpr int kStillThere = 16;
// Doubts wait this long for their explanation; at most kDoubts wait at once.
constexpr std::uint64_t kDoubtLife = 16;
constexpr std::size_t kDoubts = 64;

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

// Shares area with `b`: no margin, unlike a touch, since what stands on the player's last
// place must cover part of it to be taken for the player itself.
bool covers_part(const Entity& e, const Meaning::Box& b) {
  return e.x < b.x + b.w && b.x < e.x + e.w && e.y < b.y + b.h && b.y < e.y + e.h;
}

// The best-standing index of one kind. Of two with equal standing the quieter byte, the one
// that changed on fewer frames, stands out (a life counter beside a HUD queue or a timer), then
// the one whose events came on time (a score that rose on the very frame the pick-up went), then
// the one that gained the same amount again (points, not the new place of a moved object);
// equal in all is a tie and nothing stands out, unless one of them is the counter already
// learned: it stays until another byte does better.
struct Ranking {
  std::size_t incumbent = std::numeric_limits<std::size_t>::max();
  int best = 1;
  std::uint16_t changes = 0;
  std::uint16_t timely = 0;
  std::uint16_t regular = 0;
  std::size_t index = 0;
  bool found = false;
  bool tie = false;
  std::uint16_t value = 0;

  void offer(int s, std::uint16_t c, std::uint16_t t, std::uint16_t r, std::size_t i, std::uint16_t v) {
    const bool better =
        s > best || (found && s == best &&
                     (c < changes || (c == changes && (t > timely || (t == timely && r > regular)))));
    if (better) {
      best = s;
      changes = c;
      timely = t;
      regular = r;
      index = i;
      found = true;
      tie = false;
      value = v;
    } else if (s > 1 && s == best && c == changes && t == timely && r == regular) {
      if (i == incumbent) {
        index = i;
        value = v;
        tie = false;
      } else if (index != incumbent) {
        tie = true;
      }
    }
  }
};

// Counts a score event of `amount` points; the same amount as the last one is regular.
void gained(CellTally& c, std::uint16_t amount) {
  if (amount == c.gain) add(c.regular);
  c.gain = amount;
}

void revoke(std::uint16_t& n) {
  if (n != 0 && n != std::numeric_limits<std::uint16_t>::max()) --n;
}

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
  // 1. Player and buttons; the player's presence, its blinking and where it was last seen.
  const Entity* player = observer.player();
  if (player) player_seen = frame;
  if (ab_held_now && !ab_held) ab_press = {.set = true, .frame = frame};
  ab_held = ab_held_now;
  const std::uint64_t hurt_before = hurt.set ? hurt.frame : 0;
  watch_player(frame, player);
  const bool hurt_now = hurt.set && hurt.frame != hurt_before;

  // 2. Sightings of the current objects; touching and boss candidates.
  kept_.clear();
  touching_now_.clear();
  since_now_.clear();
  candidates_.clear();
  for (const Entity& o : observer.entities) {
    if (o.role != observe::kRoleObject) continue;
    const Sighting* before = sighting(o.id);
    Sighting s = before ? *before : Sighting{};
    if (s.frames != std::numeric_limits<std::uint32_t>::max()) ++s.frames;
    if (s.frames >= 2 && (o.motion.first != 0 || o.motion.second != 0)) s.moved = true;
    kept_.emplace_back(o.id, s);
    if (player) {
      if (touches(o, *player)) {
        std::uint64_t since = frame;
        for (std::size_t k = 0; k < touching.size(); ++k) {
          if (touching[k] == o.id && k < touch_since_.size()) since = touch_since_[k];
        }
        touching_now_.push_back(o.id);
        since_now_.push_back(since);
      }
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
  look_for_player(frame, observer);

  // 3. A touched object is gone: a pick-up, when it goes soon after the touch began. One that
  // goes long after (the scene stood frozen on a game over, then started afresh) was no pick-up.
  // A player that blinks (it often does for a while after a hit) still holds on to what it
  // touched while it is off for a frame: the touches carry over the gap and a vanishing in it
  // counts. A first absence may be the player going for good, and carries nothing.
  const bool blinked_off = !player && blinks_ > 0 && (presence_ & (std::uint64_t{1} << 1)) != 0;
  bool vanished = false;
  if (player || blinked_off) {
    for (std::size_t k = 0; k < touching.size(); ++k) {
      const bool fresh = k >= touch_since_.size() || frame - touch_since_[k] <= kContactRun;
      if (!sighting(touching[k]) && fresh) vanished = true;
    }
  }
  if (vanished) vanish = {.set = true, .frame = frame};
  if (blinked_off) {
    for (std::size_t k = 0; k < touching.size(); ++k) {
      if (!sighting(touching[k])) continue;
      touching_now_.push_back(touching[k]);
      since_now_.push_back(k < touch_since_.size() ? touch_since_[k] : frame);
    }
  }

  // 4. The recognised boss is gone.
  const bool boss_vanished = boss && !sighting(*boss);

  // 5. Contact and recent events. Two objects touching at once leave the last single contact
  // standing: the hit still came from a touch, only which object dealt it is unsure.
  if (touching_now_.size() == 1) {
    contact = {.set = true, .frame = frame, .id = touching_now_.front(), .since = since_now_.front()};
  }
  touching.swap(touching_now_);
  touch_since_.swap(since_now_);
  std::optional<std::uint64_t> recent_contact;
  if (contact.set && frame - contact.frame < kContactWindow) {
    recent_contact = contact.id;
  }
  const bool ab_recent = ab_press.set && frame - ab_press.frame < kPressWindow;

  // 6. Which object a hit by the player's own action would be aimed at.
  std::optional<std::uint64_t> boss_target;
  if (candidates_.size() == 1) {
    boss_target = candidates_.front();
  } else if (boss_vanished) {
    boss_target = boss;
  }

  // 7. Score gate: points come from a touched object vanishing (within a few frames), or from
  // the player's own action on a boss while something drops elsewhere in RAM.
  bool score_allowed = vanish.set && frame - vanish.frame <= kScoreWindow;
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
  health_fell_ = false;
  score_gain_now = 0;
  if (snapshot.empty()) {
    cells.assign(ram.size(), CellTally{});
    drops_.reserve(kDoubts);
    rises_.reserve(kDoubts);
  } else if (player_seen && frame - *player_seen <= kPlayerWindow) {
    learn(frame, ram, observer, recent_contact, ab_recent, boss_target, score_allowed, hurt_now, vanished);
  } else {
    note_changes(frame, ram);
  }
  settle(frame);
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

  // 15. Outcome. A loss needs health stepped down to 0 in counted hits, at least two in a row
  // (a flag that falls from 1 to 0 has taken one step), and the player really gone: not on
  // screen, and nothing drawn where it was last seen (a player that changed shape or is not
  // recognised for a while is still there).
  // Once health is known, its fall to 0 depletes it even when nothing showed the hit (the
  // player was not recognised in its last moments), after at least one counted step before.
  const int steps = health.learned && health.address < cells.size() ? cells[health.address].steps : 0;
  const bool depleted =
      health.learned && health.value == 0 && ((damage_now && steps >= 2) || (health_fell_ && steps >= 1));
  if (depleted) {
    outcome.reset();
    pending = kPendingLoss;
    pending_since = frame;
  } else if (pending == kPendingLoss) {
    if (!health.learned || health.value != 0) {
      pending = kPendingNone;
      outcome.reset();
    } else if (frame - pending_since > kOutcomeWait) {
      if (!there.set || frame - there.frame >= kLossAbsence) {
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

void Meaning::watch_player(std::uint64_t frame, const observe::Entity* player) {
  const bool was_seen = (presence_ & 1) != 0;
  presence_ = presence_ << 1 | (player ? 1 : 0);
  constexpr std::uint64_t kSteady = (std::uint64_t{1} << kBlinkSteady) - 1;
  if (player) {
    if (!was_seen && blink_from_ != 0) {
      // Back after a short absence: one more blink. The second makes it a hurt response,
      // unless the player came back somewhere else (a respawn blinks too).
      if (++blinks_ == kBlinks) {
        const int jump = std::abs(player->x - before_blink_.x) + std::abs(player->y - before_blink_.y);
        if (jump <= kBlinkJump) hurt = {.set = true, .frame = blink_from_};
      }
    } else if ((presence_ & kSteady) == kSteady) {
      blink_from_ = 0;
      blinks_ = 0;
    }
    if (player->x != last_box.x || player->y != last_box.y || !was_seen) still_since_ = frame;
    last_box = {player->x, player->y, player->w, player->h};
    last_player_ = player->id;
    there = {.set = true, .frame = frame};
    return;
  }
  if (was_seen) {
    // The first absence of a blink follows a steady stretch on screen.
    if (blink_from_ == 0 && ((presence_ >> 1) & kSteady) == kSteady) {
      blink_from_ = frame;
      before_blink_ = last_box;
    }
  } else if (blink_from_ != 0 && (presence_ & ((std::uint64_t{1} << (kBlinkGap + 1)) - 1)) == 0) {
    blink_from_ = 0;  // away for longer than a blink
    blinks_ = 0;
  }
}

// Sprites that showed where the player was after it went, or the player's own id as an object,
// are the player not recognised for now (changed shape, say); the objects that were already
// there, the enemy that hit it among them, are not.
void Meaning::look_for_player(std::uint64_t frame, const observe::Observer& observer) {
  if (!there.set || there.frame == frame || !player_seen) return;
  const std::uint64_t away = frame - *player_seen;
  for (const Entity& e : observer.entities) {
    if (!covers_part(e, last_box) || std::abs(e.x - last_box.x) + std::abs(e.y - last_box.y) > kStillThere) continue;
    const Sighting* s = sighting(e.id);
    if (e.id == last_player_ || (s && s->frames <= away)) {
      there.frame = frame;
      return;
    }
  }
}

void Meaning::note_changes(std::uint64_t frame, std::span<const std::uint8_t, nes::kWorkRamBytes> ram) {
  for (std::size_t i = 0; i < ram.size(); ++i) {
    if (snapshot[i] == ram[i]) continue;
    cells[i].changed = frame;
    add(cells[i].changes);
  }
}

// Doubts whose explanation did not come stay held against their bytes. A rise waits for a
// vanishing until the third frame after it; the learning pass of that frame still sees it.
void Meaning::settle(std::uint64_t frame) {
  std::erase_if(drops_, [frame](const Doubt& d) { return frame - d.frame > kDoubtLife; });
  std::erase_if(rises_, [frame](const Doubt& d) { return frame - d.frame >= kScoreWindow; });
}

void Meaning::learn(std::uint64_t frame, std::span<const std::uint8_t, nes::kWorkRamBytes> ram,
                    const observe::Observer& observer, std::optional<std::uint64_t> recent_contact,
                    bool ab_recent, std::optional<std::uint64_t> boss_target, bool score_allowed,
                    bool hurt_now, bool vanished) {
  const Counter score_before = score;
  score_confirmed_ = 0;
  if (health.learned && health.address < ram.size()) {
    const int was = snapshot[health.address], now = ram[health.address];
    health_fell_ = now == 0 && is_drop(was, now);
  }

  // Explanations that came late: the player blinked after a drop (damage from something no
  // sprite shows, spikes say), or the pick-up's sprite went after the points came.
  if (hurt_now) {
    std::erase_if(drops_, [&](const Doubt& d) {
      if (d.frame + kHurtBefore < hurt.frame || d.frame > hurt.frame + 1) return false;
      CellTally& c = cells[d.index];
      if (d.held_against) revoke(c.health.contradictions);
      if (support_once(c.health, frame, 0) && c.steps != 255) ++c.steps;
      return true;
    });
  }
  if (vanished) {
    for (const Doubt& d : rises_) {
      CellTally& c = cells[d.index];
      revoke(c.score.contradictions);
      if (support_once(c.score, frame, 0)) gained(c, d.amount);
      if (d.carry) c.wide = true;
      if (score_before.learned && score_before.address == d.index) score_confirmed_ += d.amount;
    }
    rises_.clear();
  }

  Ranking health_rank, score_rank, boss_rank;
  if (health.learned) health_rank.incumbent = health.address;
  if (score.learned) score_rank.incumbent = score.address;
  if (boss_health.learned) boss_rank.incumbent = boss_health.address;
  // What the byte rules below ask of this frame, the same for every byte. Damage answers the
  // start of a touch, or comes while the player moves about in it: a touch the player has stood
  // still in for long (the game paused after a hit) is a clock running out, not a hit.
  const bool long_still_touch = frame - contact.since > kContactRun && frame - still_since_ > kContactRun;
  const bool pick_up = recent_contact || (vanish.set && frame - vanish.frame <= kScoreWindow);
  const bool away_lately = (presence_ & kRecent) != kRecent;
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
    const std::uint64_t stood = c.changed == 0 ? kHold : frame - c.changed;
    if (old_byte != new_byte) {
      c.changed = frame;
      add(c.changes);
    }

    // A low byte wrapping while the next byte rises by one is a 16-bit score carrying.
    const bool carry = i + 1 < size && new_byte < old_byte && ram[i + 1] == snapshot[i + 1] + 1;
    const bool word = (c.wide || carry) && i + 1 < size;
    const int old_value = word ? old_byte | snapshot[i + 1] << 8 : old_byte;
    const int new_value = word ? new_byte | ram[i + 1] << 8 : new_byte;

    if (old_value != new_value) {
      // Bytes of a shadow OAM follow the sprites; they are positions, not counters. Sprite
      // memory takes them a frame late, so the old value may be the one on screen.
      bool coordinate = false;
      if (i % 4 == 3) {
        for (const Entity& e : observer.entities)
          coordinate = coordinate || e.x == new_byte || e.x == old_byte;
      } else if (i % 4 == 0) {
        for (const Entity& e : observer.entities) {
          coordinate = coordinate || e.y == new_byte + 1 || e.y == old_byte + 1;
        }
      }
      const bool drop = is_drop(old_byte, new_byte) && !carry && !coordinate;
      const bool held = stood >= kHold;

      // A byte that first drops long into such a touch is the game's own clock, stepped when it
      // puts the player back, say; a byte that already answered this touch still counts again.
      const bool late = long_still_touch && c.health.last < contact.since;
      if (drop && recent_contact && held && !late) {
        if (support_once(c.health, frame, *recent_contact) && c.steps != 255) ++c.steps;
        add(c.boss.contradictions);
      } else {
        // A rise fits health as a refill from 0 before any hit or when the player comes back
        // (a new life), or, once two hits were counted, as a pick-up the player is touching or
        // just took; anything else does not.
        const bool refill = old_byte == 0 && (c.health.support == 0 || away_lately);
        // The known health running out is no evidence against it, whatever dealt the blow.
        const bool ran_out = health.learned && health.address == i && health_fell_;
        if (new_byte > old_byte) c.steps = 0;
        const bool against = !ran_out && (new_byte <= old_byte || new_byte > kDropFrom ||
                                          (!refill && (old_byte == 0 || c.health.support < 2 || !pick_up)));
        if (against) add(c.health.contradictions);
        // A drop nothing touched for may still be a hit the player's hurt response shows.
        if (drop && held && !recent_contact && (against || ran_out) && drops_.size() < kDoubts) {
          drops_.push_back({.index = static_cast<std::uint16_t>(i), .frame = frame, .held_against = against});
        }
        if (drop && ab_recent && boss_target && !recent_contact) {
          if (c.boss.support != 0 && c.boss.ids[0] != *boss_target) c.boss = Tally{};
          support_once(c.boss, frame, *boss_target);
        } else {
          add(c.boss.contradictions);
        }
      }

      // Points or coins taken away by a hit say nothing against a score; a flag that falls back
      // a frame after it rose is no score, nor is a rise from a value that just came.
      const bool taken_away = new_value < old_value && recent_contact && held;
      if (taken_away) {
        // neither for nor against
      } else if (new_value <= old_value || new_value - old_value > kScoreRiseMost || coordinate || !held) {
        add(c.score.contradictions);
      } else if (!score_allowed) {
        // A byte that stood still and rose may be points the pick-up's vanishing explains soon.
        add(c.score.contradictions);
        if (rises_.size() < kDoubts) {
          rises_.push_back({.index = static_cast<std::uint16_t>(i),
                            .amount = static_cast<std::uint16_t>(new_value - old_value),
                            .frame = frame,
                            .carry = carry});
        }
      } else {
        if (support_once(c.score, frame, 0)) {
          if (vanished) add(c.timely);
          gained(c, static_cast<std::uint16_t>(new_value - old_value));
        }
        if (carry) c.wide = true;  // a carry marks the word even when the rise is a repeat
      }
    }

    health_rank.offer(standing(c.health), c.changes, 0, 0, i, static_cast<std::uint16_t>(new_byte));
    score_rank.offer(standing(c.score), c.changes, c.timely, c.regular, i,
                     static_cast<std::uint16_t>(new_value));
    boss_rank.offer(standing(c.boss), c.changes, 0, 0, i, static_cast<std::uint16_t>(new_byte));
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
    if (score_before.learned && score_before.address == score.address) {
      score_gain_now = static_cast<std::uint16_t>(score_gain_now + score_confirmed_);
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
