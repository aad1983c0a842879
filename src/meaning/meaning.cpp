#include "meaning/meaning.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "nes/console.hpp"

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

// Visits the 8x8 cells of the screen (the nametable's grid) that pixels x0..x1-1, y0..y1-1 fall
// in, clipped to the screen, until `visit` returns true; whether it did.
template <class Visit>
bool any_cell(int x0, int y0, int x1, int y1, Visit visit) {
  constexpr int kColumns = nes::kScreenWidth / 8;
  x0 = std::clamp(x0, 0, nes::kScreenWidth);
  x1 = std::clamp(x1, 0, nes::kScreenWidth);
  y0 = std::clamp(y0, 0, nes::kScreenHeight);
  y1 = std::clamp(y1, 0, nes::kScreenHeight);
  for (int cy = y0 / 8; cy * 8 < y1; ++cy) {
    for (int cx = x0 / 8; cx * 8 < x1; ++cx) {
      if (visit(static_cast<std::size_t>(cy * kColumns + cx))) return true;
    }
  }
  return false;
}

// The best-standing index of one kind. A byte the game showed in its status bar outranks every
// byte it did not (the game's own answer beats a correlation); it still needs the evidence of two
// events, since a game shows more than its counters (a letter of a game-over text, say).
// Of two with equal standing the quieter byte, the one that changed on fewer frames, stands out
// (a life counter beside a HUD queue or a timer), then the one whose events came on time (a
// score that rose on the very frame the pick-up went), then the one that gained the same amount
// again (points, not the new place of a moved object); equal in all is a tie, kept with the
// bytes it ties with so that copies moving in lock-step can still be learned as one counter;
// the counter already learned stays until another byte does better.
struct Ranking {
  static constexpr std::size_t kTwins = 4;
  std::size_t incumbent = std::numeric_limits<std::size_t>::max();
  bool shown = false;
  int best = 1;
  std::uint16_t changes = 0;
  std::uint16_t timely = 0;
  std::uint16_t regular = 0;
  std::size_t index = 0;
  bool found = false;
  bool tie = false;
  std::uint16_t value = 0;
  std::array<std::size_t, kTwins> tied{};
  std::size_t ties = 0;

  void offer(bool s_shown, int s, std::uint16_t c, std::uint16_t t, std::uint16_t r, std::size_t i,
             std::uint16_t v) {
    if (s < 2) return;
    const bool better =
        !found || (s_shown && !shown) ||
        (s_shown == shown &&
         (s > best ||
          (s == best && (c < changes || (c == changes && (t > timely || (t == timely && r > regular)))))));
    if (better) {
      shown = s_shown;
      best = s;
      changes = c;
      timely = t;
      regular = r;
      index = i;
      found = true;
      tie = false;
      ties = 0;
      value = v;
    } else if (s_shown == shown && s == best && c == changes && t == timely && r == regular) {
      if (i == incumbent) {
        index = i;
        value = v;
        tie = false;
        ties = 0;
      } else if (index != incumbent) {
        tie = true;
        if (ties < kTwins) {
          tied[ties++] = i;
        } else {
          tied[kTwins - 1] = std::numeric_limits<std::size_t>::max();  // too many to be copies
        }
      }
    }
  }
};

}  // namespace

struct Meaning::Rankings {
  Ranking health, score, boss;
};

namespace {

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
                 .address = address_of(r.index),
                 .index = r.index,
                 .last_event = t.last,
                 .value = r.value,
                 .support = t.support};
}

nlohmann::json counter_report(const Counter& c) {
  if (!c.learned) return nlohmann::json{{"status", "unknown"}, {"value", nullptr}};
  return nlohmann::json{
      {"last_event", c.last_event}, {"status", "likely"}, {"support", c.support}, {"value", c.value}};
}

// A trial no sooner than this after the last one: a second of play asks at most twice, and the
// copies run well within the frames between (about 0.2 s of one core per trial).
constexpr std::uint64_t kAskGap = 30;
// A byte is asked about again only this long after its last trial (a silent one may be drawn
// only when it next changes; the retry waits for such a change).
constexpr std::uint64_t kAskAgain = 240;
// A trial with no candidate that just changed waits this much longer.
constexpr std::uint64_t kAskIdle = 90;
// A wrap past zero: the byte went from this or less to kLifeWrapped or more in one step.
constexpr int kWrapFrom = 1;
// A scene frozen this long, after it had changed on this many of the 63 frames before, with no
// press of Start or Select within kPauseBefore frames before it froze (a pause), is asked whether
// the run ended. One row of the picture in kRowStep is compared.
constexpr std::uint32_t kFrozen = 30;
constexpr int kMovedBefore = 8;
constexpr std::uint64_t kPauseBefore = 64;
constexpr int kRowStep = 4;
constexpr std::uint64_t kBlinkHold = 6;
// What a loss rests on.
constexpr std::uint8_t kEvidenceAbsent = 0;  // health depleted and the player gone
constexpr std::uint8_t kEvidenceFrozen = 1;  // health depleted, the scene frozen until a new run
constexpr std::uint8_t kEvidenceReset = 2;   // the scene frozen until a new run sets the score back
// The cartridge RAM is looked at for first use this often while it is still all zeros.
constexpr std::uint64_t kCartLook = 64;
// A pace: a byte rising by at most this much at a time, quicker than a value holds. Time or
// distance points rise so, and so do frame counters, scroll positions and a song's tick: only
// the game's answers tell them apart. A byte that rose so this often may be a run's score.
constexpr int kPaceStep = 16;
constexpr std::uint16_t kPaces = 8;

void note_change(CellTally& c, std::uint64_t frame) {
  c.changed = frame;
  add(c.changes);
  c.trail = c.trail * 31u + static_cast<std::uint32_t>(frame);
}

bool shown(const CellTally& c) {
  return (c.answer & kAnswerShown) != 0;
}
bool refuted(const CellTally& c) {
  return (c.answer & kAnswerRefuted) != 0;
}
// The game answered for the byte with its picture: a step of it showed (along an edge or not),
// or at zero the player's fate changed.
bool pictured(const CellTally& c) {
  return (c.answer & (kAnswerShown | kAnswerInside | kAnswerFate)) != 0;
}

// Whether the game may be asked about a byte now: not answered for good, not asked lately.
bool askable(const CellTally& c, std::uint64_t frame) {
  return !shown(c) && !refuted(c) && (c.asked == 0 || frame - c.asked >= kAskAgain);
}
// A life the game itself vouches for: a step of it shows in a status bar, at zero the player's fate
// changes where the player stands (a foe far away that goes at zero is not the player), and left
// alone it holds still (a clock shown in the bar that ends the game at zero falls by itself). Its
// drops count though nothing touched the player and it did not blink: spikes, a pit or a hazard
// drawn in the background hurt with no sprite to see.
bool vouched_life(const CellTally& c) {
  constexpr std::uint16_t kAll = kAnswerShown | kAnswerNear | kAnswerStill;
  return (c.answer & kAll) == kAll && (c.answer & (kAnswerTicks | kAnswerRefuted)) == 0;
}

// Counts the drop with no touch that waited for the game's answer, as a hit on its own frame.
void credit_loose(CellTally& c) {
  if (c.loose == 0) return;
  if (c.loose_against) revoke(c.health.contradictions);
  const std::uint64_t apart = c.loose > c.health.last ? c.loose - c.health.last : c.health.last - c.loose;
  if (c.health.last == 0 || apart >= kRepeatWindow) {
    add(c.health.support);
    push(c.health, 0);
    c.health.last = std::max(c.health.last, c.loose);
    if (c.steps != 255) ++c.steps;
  }
  c.loose = 0;
}

bool has_evidence(const CellTally& c) {
  return c.wide || (c.answer & kAnswerRun) != 0 || c.digits || c.health.support > 1 || c.score.support > 1 || c.boss.support > 1 || shown(c);
}

// Digits of a score kept one per byte, as numbers or as the tile codes of '0'..'9'.
constexpr int kTileZero = 48;
constexpr std::size_t kDigits = 4;
constexpr int kDigitsTop = 10000;
bool is_tile_digit(int b) {
  return b >= kTileZero && b <= kTileZero + 9;
}
// A life's value: the byte, or the digit a tile code ('0'-'9') stands for.
std::uint16_t life_value(int b) {
  return static_cast<std::uint16_t>(is_tile_digit(b) ? b - kTileZero : b);
}
bool digit_steps(int value, std::uint8_t& low, std::uint8_t& high) {
  if (value >= kTileZero && value <= kTileZero + 9) {
    low = kTileZero;
    high = kTileZero + 9;
    return true;
  }
  if (value <= 9) {
    low = 0;
    high = 9;
    return true;
  }
  return false;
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
  update(frame, Memory{.ram = ram}, observer, ab_held_now);
}

void Meaning::update(std::uint64_t frame, const nes::Console& console, const observe::Observer& observer,
                     bool ab_held_now) {
  const nes::Header& header = console.header();
  const std::span<const std::uint8_t> cart = console.cart_ram();
  // Boards with battery-backed RAM, or RAM a NES 2.0 header declares, keep counters there; others
  // only once the game has written to it (the core always maps it, a real board may not have it;
  // an iNES 1 header says 8 KiB whatever the board).
  const bool declared = header.battery || (header.nes2 && header.prg_ram_bytes != 0);
  if (!cart_seen_ && !cart.empty() && (declared || frame % kCartLook == 0)) {
    cart_seen_ = declared || std::any_of(cart.begin(), cart.end(), [](std::uint8_t b) { return b != 0; });
  }
  watch_scene(frame, console);
  const nes::View view = console.view();
  update(frame,
         Memory{.ram = view.ram,
                .cart_ram = cart_seen_ ? cart : std::span<const std::uint8_t>{},
                .oam_page = console.oam_dma_page()},
         observer, ab_held_now);
  ask_game(frame, console);
}

void Meaning::update(std::uint64_t frame, const Memory& memory, const observe::Observer& observer,
                     bool ab_held_now) {
  const Entity* player = observer.player();
  if (player) player_seen = frame;
  if (ab_held_now && !ab_held) ab_press = {.set = true, .frame = frame};
  ab_held = ab_held_now;
  const std::uint64_t hurt_before = hurt.set ? hurt.frame : 0;
  watch_player(frame, player);

  Moment moment;
  moment.hurt_now = hurt.set && hurt.frame != hurt_before;
  track_sightings(frame, observer, player);
  look_for_player(frame, observer);
  note_settled(frame, observer);
  moment.vanished = note_vanishing(frame, observer, player);
  moment.boss_vanished = boss && !sighting(*boss);
  note_contact(frame, moment);
  read_memory(memory);
  open_score_gate(frame, moment);

  damage_now = false;
  candidate_changed_ = false;
  health_fell_ = false;
  wrapped_ = false;
  score_gain_now = 0;
  if (snapshot.empty()) {
    cells.assign(current_.size(), CellTally{});
    active_.assign(current_.size(), 0);
    drops_.reserve(kDoubts);
    rises_.reserve(kDoubts);
  } else if (player_seen && frame - *player_seen <= kPlayerWindow) {
    learn(frame, observer, moment);
  } else {
    note_changes(frame);
  }
  settle(frame);
  snapshot.assign(current_.begin(), current_.end());

  mark_enemies();
  follow_boss(frame, moment.boss_vanished);
  judge_outcome(frame);
}

// This frame's bytes in one row: work RAM, then the cartridge RAM once it is watched. The
// cartridge part joins later than the first frame; it starts with no evidence and no change.
void Meaning::read_memory(const Memory& memory) {
  const std::size_t size = memory.ram.size() + memory.cart_ram.size();
  if (current_.size() < size) current_.resize(size);
  std::copy(memory.ram.begin(), memory.ram.end(), current_.begin());
  std::copy(memory.cart_ram.begin(), memory.cart_ram.end(),
            current_.begin() + static_cast<std::ptrdiff_t>(memory.ram.size()));
  if (!snapshot.empty() && snapshot.size() < current_.size()) {
    snapshot.insert(snapshot.end(), current_.begin() + static_cast<std::ptrdiff_t>(snapshot.size()),
                    current_.end());
    cells.resize(current_.size());
    active_.resize(current_.size(), 0);
  }
  oam_page_ = memory.oam_page;
}

// Sightings of the current objects, the objects touching the player and the boss candidates.
void Meaning::track_sightings(std::uint64_t frame, const observe::Observer& observer, const Entity* player) {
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
    if (!player) continue;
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
    if (s.frames >= kBossFrames && o.parts >= kBossParts && area >= std::max(kBossMinArea, 2 * player_area)) {
      candidates_.push_back(o.id);
    }
  }
  std::sort(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sightings.swap(kept_);
}

// A touched object is gone: a pick-up, when it goes soon after the touch began. One that goes
// long after (the scene stood frozen on a game over, then started afresh) was no pick-up. A
// player that blinks (it often does for a while after a hit) still holds on to what it touched
// while it is off for a frame: the touches carry over the gap and a vanishing in it counts. A
// first absence may be the player going for good, and carries nothing.
bool Meaning::note_vanishing(std::uint64_t frame, const observe::Observer& observer, const Entity* player) {
  const bool blinked_off = !player && blinks_ > 0 && (presence_ & (std::uint64_t{1} << 1)) != 0;
  // One that stays on screen as background came to rest (a landed piece): nobody took it.
  const auto rests = [&](std::uint64_t id) {
    return std::any_of(observer.settled.begin(), observer.settled.end(),
                       [&](const observe::Settled& s) { return s.id == id && s.gone == frame; });
  };
  bool vanished = false, plain = false;
  std::size_t ids = 0;
  if (player || blinked_off) {
    for (std::size_t k = 0; k < touching.size(); ++k) {
      const bool fresh = k >= touch_since_.size() || frame - touch_since_[k] <= kContactRun;
      if (sighting(touching[k]) || !fresh) continue;
      if (rests(touching[k])) {
        came_to_rest_ = true;
        continue;
      }
      vanished = true;
      plain = plain || std::find(observer.reused.begin(), observer.reused.end(), touching[k]) == observer.reused.end();
      if (ids < vanished_ids_.size()) vanished_ids_[ids++] = touching[k];
    }
  }
  if (vanished) {
    vanish = {.set = true, .frame = frame};
    vanish_reused_ = !plain;
    std::fill(vanished_ids_.begin() + static_cast<std::ptrdiff_t>(ids), vanished_ids_.end(), 0);
    gated_count_ = 0;
  }
  if (blinked_off) {
    for (std::size_t k = 0; k < touching.size(); ++k) {
      if (!sighting(touching[k])) continue;
      touching_now_.push_back(touching[k]);
      since_now_.push_back(k < touch_since_.size() ? touch_since_[k] : frame);
    }
  }
  return vanished;
}

// Things that came to rest as background mark the playfield. One that shows there only a frame
// or two after it went (the game draws the background from a queue) was taken for a pick-up when
// it went: that vanishing is taken back, and so are the points its open gate let count.
void Meaning::note_settled(std::uint64_t frame, const observe::Observer& observer) {
  came_to_rest_ = false;
  taken_back_ = false;
  for (const observe::Settled& s : observer.settled) {
    any_cell(s.x, s.y, s.x + s.w, s.y + s.h, [&](std::size_t cell) {
      playfield_[cell / 64] |= std::uint64_t{1} << (cell % 64);
      return false;
    });
    if (s.gone == frame || !vanish.set || vanish.frame != s.gone) continue;
    const auto it = std::find(vanished_ids_.begin(), vanished_ids_.end(), s.id);
    if (it == vanished_ids_.end()) continue;
    *it = 0;
    if (std::any_of(vanished_ids_.begin(), vanished_ids_.end(), [](std::uint64_t id) { return id != 0; }))
      continue;  // another touched object that went still stands for the points
    vanish.set = false;
    for (std::size_t k = 0; k < gated_count_; ++k) {
      CellTally& c = cells[gated_[k]];
      revoke(c.score.support);
      add(c.score.contradictions);
      active_[gated_[k]] = has_evidence(c) ? 1 : 0;
    }
    came_to_rest_ = true;  // the bytes it let count are asked about now, like a landing seen at once
    taken_back_ = true;
  }
}

// A score event the vanishing's open gate let count, kept until the next vanishing.
void Meaning::note_gated(std::size_t i) {
  if (gated_count_ < gated_.size()) gated_[gated_count_++] = static_cast<std::uint16_t>(i);
}

// A box the game drew a byte in that lies on (or next to) a place where things came to rest as
// background is a playfield cell: its rises come as pieces land, however near an edge it sits.
bool Meaning::on_playfield(const Area& box) const {
  constexpr int kNear = 8;
  return any_cell(box.x - kNear, box.y - kNear, box.x + box.w + kNear, box.y + box.h + kNear,
                  [&](std::size_t cell) { return ((playfield_[cell / 64] >> (cell % 64)) & 1u) != 0; });
}

// Contact and recent events. Two objects touching at once leave the last single contact
// standing: the hit still came from a touch, only which object dealt it is unsure. A crowd
// touching now is a contact too, with no object to blame: bullets and swarms hit in numbers.
void Meaning::note_contact(std::uint64_t frame, Moment& moment) {
  if (touching_now_.size() == 1) {
    contact = {.set = true, .frame = frame, .id = touching_now_.front(), .since = since_now_.front()};
  }
  moment.crowd = touching_now_.size() > 1 || (touching.size() > 1 && touching_now_.empty());
  touching.swap(touching_now_);
  touch_since_.swap(since_now_);
  if (contact.set && frame - contact.frame < kContactWindow) moment.recent_contact = contact.id;
  if (!moment.recent_contact && moment.crowd) moment.recent_contact = 0;
  moment.ab_recent = ab_press.set && frame - ab_press.frame < kPressWindow;
  if (candidates_.size() == 1) {
    moment.boss_target = candidates_.front();
  } else if (moment.boss_vanished) {
    moment.boss_target = boss;
  }
  moment.long_still_touch = frame - contact.since > kContactRun && frame - still_since_ > kContactRun;
  moment.pick_up = moment.recent_contact || (vanish.set && frame - vanish.frame <= kScoreWindow);
  moment.away_lately = (presence_ & kRecent) != kRecent;
}

// Score gate: points come from a touched object vanishing (within a few frames), or from the
// player's own action on a boss while something drops elsewhere in RAM.
void Meaning::open_score_gate(std::uint64_t frame, Moment& moment) {
  moment.score_allowed = vanish.set && frame - vanish.frame <= kScoreWindow;
  // A touched object whose slot showed a new one of its look at once may have been a shot spent
  // on the player as well as a pick-up put back: a byte rising then counts only when the game
  // shows it, and is asked about otherwise (a shot counter steps with every such going).
  moment.shown_only = moment.score_allowed && vanish_reused_;
  if (moment.score_allowed || moment.recent_contact || !moment.ab_recent) return;
  const Sighting* target = moment.boss_target ? sighting(*moment.boss_target) : nullptr;
  if (!(moment.boss_vanished || (target && target->enemy)) || snapshot.size() > current_.size()) return;
  for (std::size_t i = 0; i < snapshot.size() && !moment.score_allowed; ++i) {
    if (!in_stack(i) && is_drop(snapshot[i], current_[i])) moment.score_allowed = true;
  }
}

void Meaning::mark_enemies() {
  if (!health.learned) return;
  for (std::uint64_t id : health.ids) {
    Sighting* s = find_sighting(id);
    if (!s) continue;
    if (s->moved || std::count(health.ids.begin(), health.ids.end(), id) >= 2) s->enemy = true;
  }
}

// A boss that went: a win if its health ran out just before and points came with it. Then the
// boss is recognised afresh: an enemy hit twice in a row by the player's action.
void Meaning::follow_boss(std::uint64_t frame, bool boss_vanished) {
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
  boss.reset();
  const std::uint64_t newest = boss_health.ids[0];
  const Sighting* newest_sighting = newest != 0 ? sighting(newest) : nullptr;
  if (boss_health.learned && newest != 0 && newest_sighting && newest_sighting->enemy &&
      boss_health.ids[1] == newest) {
    boss = newest;
  } else {
    boss_health.learned = false;
  }
}

// A loss needs health stepped down to 0 in counted hits, at least two in a row (a flag that
// falls from 1 to 0 has taken one step), or past 0 (a game that checks its lives only after the
// step wraps 1 or 0 to 255), and the player really gone: not on screen, and nothing drawn where
// it was last seen (a player that changed shape or is not recognised for a while is still
// there). Once health is known, its fall to 0 depletes it even when nothing showed the hit,
// after at least one counted step before; a byte the game answered to with the player's fate
// needs no more. A byte the game refuted is never learned, so never gives a loss: the learned
// health is asked about when it runs out, and a refutation that comes during the quiet wait (or
// after) unlearns it, which ends the suspicion and takes back a loss already said.
void Meaning::judge_outcome(std::uint64_t frame) {
  const CellTally* c = health.learned && health.index < cells.size() ? &cells[health.index] : nullptr;
  const int steps = c ? c->steps : 0;
  const bool fate = c && (c->answer & kAnswerFate) != 0;
  const bool at_zero = health.learned && (health.value == 0 || wrapped_);
  const bool depleted = at_zero && ((damage_now && (steps >= 2 || fate)) ||
                                    ((health_fell_ || wrapped_) && (steps >= 1 || fate)));
  if (depleted) {
    outcome.reset();
    pending = kPendingLoss;
    pending_since = frame;
  } else if (pending == kPendingLoss) {
    // A wrapped counter stays high; it still stands at its zero while it has not risen since.
    if (wrap_value_ >= 0 && (!health.learned || health.value != wrap_value_)) wrap_value_ = -1;
    const bool still_out = health.learned && (health.value == 0 || wrap_value_ >= 0);
    if (!still_out) {
      pending = kPendingNone;
      outcome.reset();
    } else if (frame - pending_since > kOutcomeWait) {
      // A game over that keeps the player drawn: the frozen scene waits for a new run.
      const bool absent = !there.set || frame - there.frame >= kLossAbsence;
      const bool frozen_out = run_ended_ && ended_life_;
      if (absent || frozen_out) {
        outcome = std::string(kLikelyLoss);
        loss_evidence_ = absent ? kEvidenceAbsent : kEvidenceFrozen;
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
  // A run that ended with the player still drawn and no health known: the game froze, waits for
  // a button, and a new run takes the learned score back down. It holds while the scene does.
  if (run_ended_ && !ended_life_ && !outcome) {
    outcome = std::string(kLikelyLoss);
    loss_evidence_ = kEvidenceReset;
  } else if (!run_ended_ && loss_evidence_ == kEvidenceReset) {
    if (outcome == kLikelyLoss) outcome.reset();
    loss_evidence_ = kEvidenceAbsent;
  }
}

// Whether the scene holds still: the picture compared with the last frame's, one row in
// kRowStep; and the presses of Start and Select, which pause a game. A screen that waits may
// blink a prompt or a cursor: a change inside one small box, after the look before it held
// kBlinkHold frames, keeps the freeze going (an object moving in play changes its look far
// oftener, or soon outgrows the box; the game is asked whether it only cycles).
void Meaning::watch_scene(std::uint64_t frame, const nes::Console& console) {
  const auto picture = console.view().indices;
  constexpr std::size_t kRows = nes::kScreenHeight / kRowStep;
  constexpr std::size_t kWidth = nes::kScreenWidth;
  bool same = !rows_.empty();
  if (rows_.empty()) rows_.resize(kRows * kWidth);
  // Where it changed is needed only while a change could still be a blink (in play the picture
  // changes on most frames: no time is spent on it there).
  bool boxed = still_ > 0 && frame - look_since_ >= kBlinkHold;
  Area change = blink_box_;
  for (std::size_t r = 0; r < kRows; ++r) {
    const auto from = picture.subspan(r * kRowStep * kWidth, kWidth);
    const auto kept = std::span(rows_).subspan(r * kWidth, kWidth);
    if (boxed) {
      const int y = static_cast<int>(r) * kRowStep;
      if (!grow_by_row(change, from, kept, y, y + kRowStep - 1)) continue;
      boxed = small_change(change);
    } else if (std::equal(from.begin(), from.end(), kept.begin())) {
      continue;
    }
    same = false;
    std::copy(from.begin(), from.end(), kept.begin());
  }
  motion_ = motion_ << 1 | (same ? 0 : 1);
  const bool blink = !same && boxed;
  if (same) {
    if (++still_ == 1) {
      moved_before_ = std::popcount(motion_ >> 1);
      look_since_ = frame;
      blink_box_ = {};
    }
  } else if (blink) {
    ++still_;
    look_since_ = frame;
    blink_box_ = change;
  } else {
    still_ = 0;
    ending_asked_ = false;
    run_ended_ = false;
  }
  const std::uint8_t buttons = console.buttons(0);
  const std::uint8_t pressed = buttons & ~buttons_held_;
  if ((pressed & (nes::kButtonStart | nes::kButtonSelect)) != 0) pause_press_ = {.set = true, .frame = frame};
  buttons_held_ = buttons;
}

// Asks, once a frozen scene has held still a while, whether the run ended: only where the scene
// froze out of play (not on a press of Start or Select, a pause), with the player still there,
// and with a counter a new run would set afresh: the health run out, or else the learned score.
bool Meaning::ask_ending(std::uint64_t frame, const nes::Console& console, Lab& lab) {
  if (ending_asked_ || still_ < kFrozen || moved_before_ < kMovedBefore || !lab.idle()) return false;
  const std::uint64_t froze = frame - still_ + 1;
  if (pause_press_.set && pause_press_.frame + kPauseBefore >= froze) return false;
  if (!there.set || there.frame < froze) return false;
  Ending ending{.asked = true};
  if (pending == kPendingLoss && health.learned && (health.value == 0 || wrap_value_ >= 0)) {
    ending.life = true;
    ending.address = static_cast<std::uint16_t>(health.address);
  } else if (score.learned && score.value > 0 && score.index < cells.size() && !cells[score.index].digits) {
    ending.address = static_cast<std::uint16_t>(score.address);
    ending.wide = cells[score.index].wide;
  } else if (const std::size_t i = score.learned || !ended_at_touch(froze) ? cells.size() : pace_that_stopped(froze);
             i < cells.size()) {
    // No score known: a pace the game shows that stopped with the freeze. If a new run sets it
    // back, it is the run's score; one that goes on from where it stood, or one no picture shows,
    // is not. A race's clock stops at the finish and starts afresh too, but nothing was run into
    // there: the freeze must come as the player touched something.
    ending.address = static_cast<std::uint16_t>(address_of(i));
    ending_pace_ = i;
  } else {
    return false;
  }
  Trial* trial = lab.start(console);
  if (!trial) return false;
  ending_asked_ = true;
  trial->frame = frame;
  trial->buttons = 0;
  trial->ending = ending;
  lab.submit();
  return true;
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
    if (!covers_part(e, last_box) || std::abs(e.x - last_box.x) + std::abs(e.y - last_box.y) > kStillThere)
      continue;
    const Sighting* s = sighting(e.id);
    if (e.id == last_player_ || (s && s->frames <= away)) {
      there.frame = frame;
      return;
    }
  }
}

void Meaning::note_changes(std::uint64_t frame) {
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    if (snapshot[i] != current_[i]) note_change(cells[i], frame);
  }
}

// Doubts whose explanation did not come stay held against their bytes. A rise waits for a
// vanishing until the third frame after it; the learning pass of that frame still sees it.
void Meaning::settle(std::uint64_t frame) {
  std::erase_if(drops_, [frame](const Doubt& d) { return frame - d.frame > kDoubtLife; });
  std::erase_if(rises_, [frame](const Doubt& d) { return frame - d.frame >= kScoreWindow; });
}

// Explanations that came late: the player blinked after a drop (damage from something no
// sprite shows, spikes say), or the pick-up's sprite went after the points came.
void Meaning::explain_late(std::uint64_t frame, const Moment& moment, const Counter& score_before) {
  if (moment.hurt_now) {
    std::erase_if(drops_, [&](const Doubt& d) {
      if (d.frame + kHurtBefore < hurt.frame || d.frame > hurt.frame + 1) return false;
      CellTally& c = cells[d.index];
      if (d.held_against) revoke(c.health.contradictions);
      if (support_once(c.health, frame, 0) && c.steps != 255) ++c.steps;
      if (c.loose == d.frame) c.loose = 0;
      active_[d.index] = has_evidence(c) ? 1 : 0;
      return true;
    });
  }
  if (moment.vanished) {
    for (const Doubt& d : rises_) {
      CellTally& c = cells[d.index];
      if (moment.shown_only && !shown(c)) {
        unexplained_.note(d.index, false);
        continue;
      }
      revoke(c.score.contradictions);
      if (support_once(c.score, frame, 0)) {
        gained(c, d.amount);
        note_gated(d.index);
      }
      if (d.carry) c.wide = true;
      active_[d.index] = has_evidence(c) ? 1 : 0;
      if (score_before.learned && score_before.index == d.index) score_confirmed_ += d.amount;
    }
    rises_.clear();
  }
}

// Bytes of the page the game copies to sprite memory follow the sprites; they are positions,
// not counters. Sprite memory takes them a frame late, so the old value may be the one on
// screen. Other pages hold no sprite copy, and a counter there may equal a coordinate by chance.
bool Meaning::shadow_coordinate(std::size_t i, int old_byte, int new_byte,
                                const observe::Observer& observer) const {
  if (oam_page_ < 0 || i >= nes::kWorkRamBytes || static_cast<int>(i >> 8) != oam_page_) return false;
  bool coordinate = false;
  if (i % 4 == 3) {
    for (const Entity& e : observer.entities) coordinate = coordinate || e.x == new_byte || e.x == old_byte;
  } else if (i % 4 == 0) {
    for (const Entity& e : observer.entities)
      coordinate = coordinate || e.y == new_byte + 1 || e.y == old_byte + 1;
  }
  return coordinate;
}

// A health byte drops after a touch (or while a crowd touches), once its value had stood. A rise
// fits health as a refill from 0 before any hit or when the player comes back (a new life), or,
// once two hits were counted, as a pick-up the player is touching or just took; anything else
// does not. Only a change of the byte itself is weighed: a neighbour's change says nothing.
void Meaning::weigh_health(std::uint64_t frame, std::size_t i, int old_byte, int new_byte, bool drop,
                           bool held, const Moment& moment) {
  CellTally& c = cells[i];
  // A byte that first drops long into a still touch is the game's own clock, stepped when it
  // puts the player back, say; a byte that already answered this touch still counts again, and
  // so does one the game shows in its status bar (damage over time while the player pushes on).
  const bool late = moment.long_still_touch && c.health.last < contact.since && !shown(c);
  if (drop && held && late) {
    unexplained_.note(i, true);
    candidate_changed_ = true;
  }
  if (drop && moment.recent_contact && held && !late) {
    if (support_once(c.health, frame, *moment.recent_contact) && c.steps != 255) ++c.steps;
    add(c.boss.contradictions);
    return;
  }
  // A drop with nothing touching and no press of the player's own (ammo, magic spent): a hit by
  // the background, which only the game's answer can tell from a clock or scratch.
  const bool untouched = drop && held && !moment.recent_contact && !moment.ab_recent && !late;
  if (untouched && vouched_life(c)) {
    if (support_once(c.health, frame, 0) && c.steps != 255) ++c.steps;
    add(c.boss.contradictions);
    return;
  }
  const bool refill = old_byte == 0 && (c.health.support == 0 || moment.away_lately);
  // The known health running out (or wrapping past 0) is no evidence against it, whatever dealt the blow.
  const bool ran_out = health.learned && health.index == i && (health_fell_ || wrapped_);
  if (new_byte > old_byte && !ran_out) c.steps = 0;
  const bool against = !ran_out && (new_byte <= old_byte || new_byte > kDropFrom ||
                                    (!refill && (old_byte == 0 || c.health.support < 2 || !moment.pick_up)));
  if (against) add(c.health.contradictions);
  if (untouched && (c.answer & kAnswerTicks) == 0) {
    c.loose = frame;
    c.loose_against = against;
    waiting_.note(i, true);
  }
  // A drop nothing touched for may still be a hit the player's hurt response shows.
  if (drop && held && !moment.recent_contact && (against || ran_out) && drops_.size() < kDoubts) {
    drops_.push_back({.index = static_cast<std::uint16_t>(i), .frame = frame, .held_against = against});
  }
  if (drop && moment.ab_recent && moment.boss_target && !moment.recent_contact) {
    if (c.boss.support != 0 && c.boss.ids[0] != *moment.boss_target) c.boss = Tally{};
    support_once(c.boss, frame, *moment.boss_target);
  } else {
    add(c.boss.contradictions);
  }
}

// Points rise by a little after a pick-up, or, for a byte the game showed in its status bar, by
// themselves: overtaking, a rally won or a graze make points with nothing vanishing. Points or
// coins taken away by a hit say nothing against a score; a flag that falls back a frame after
// it rose is no score, nor is a rise from a value that just came, nor a digit's first step from
// nothing to its '0' tile (a status bar being drawn).
void Meaning::weigh_score(std::uint64_t frame, std::size_t i, int old_value, int new_value, bool carry,
                          bool usable, bool held, const Moment& moment) {
  CellTally& c = cells[i];
  if ((c.answer & kAnswerRun) != 0) {
    weigh_run_score(frame, i, old_value, new_value, carry);
    return;
  }
  const bool taken_away = new_value < old_value && moment.recent_contact && held;
  const bool drawn = old_value == 0 && new_value == kTileZero;
  if (taken_away || drawn) return;
  if (new_value <= old_value || new_value - old_value > kScoreRiseMost || !usable || !held) {
    add(c.score.contradictions);
    if (usable && !held && new_value > old_value && new_value - old_value <= kPaceStep) note_pace(frame, i);
    return;
  }
  if (!moment.score_allowed && !shown(c)) {
    // A byte that stood still and rose may be points the pick-up's vanishing explains soon.
    add(c.score.contradictions);
    unexplained_.note(i, false);
    candidate_changed_ = true;
    if (rises_.size() < kDoubts) {
      rises_.push_back({.index = static_cast<std::uint16_t>(i),
                        .amount = static_cast<std::uint16_t>(new_value - old_value),
                        .frame = frame,
                        .carry = carry});
    }
    return;
  }
  if (moment.shown_only && !shown(c)) {
    unexplained_.note(i, false);
    candidate_changed_ = true;
    return;
  }
  if (support_once(c.score, frame, 0)) {
    if (moment.vanished) add(c.timely);
    gained(c, static_cast<std::uint16_t>(new_value - old_value));
    if (!shown(c)) note_gated(i);
  }
  if (carry) c.wide = true;  // a carry marks the word even when the rise is a repeat
}

// A quick small rise: asked whether the game shows the byte (once a while, as any byte), so that
// a run's end can ask about it. The rise itself still counts against it: most paces are clocks.
void Meaning::note_pace(std::uint64_t frame, std::size_t i) {
  CellTally& c = cells[i];
  add(c.paces);
  if (c.paces < kPaces || !askable(c, frame)) return;
  if (std::find(pace_.index.begin(), pace_.index.begin() + static_cast<std::ptrdiff_t>(pace_.count), i) !=
      pace_.index.begin() + static_cast<std::ptrdiff_t>(pace_.count))
    return;
  pace_.note(i, false);
  candidate_changed_ = true;
}

// The score of a run, as the game answered for it: each rise is points, however quick (no repeat
// window: the points come at a pace), and a new run setting it back to 0 is what it does; any
// other fall counts against it.
void Meaning::weigh_run_score(std::uint64_t frame, std::size_t i, int old_value, int new_value, bool carry) {
  CellTally& c = cells[i];
  if (new_value > old_value && new_value - old_value <= kScoreRiseMost) {
    add(c.score.support);
    push(c.score, 0);
    c.score.last = frame;
    gained(c, static_cast<std::uint16_t>(new_value - old_value));
    if (carry) c.wide = true;
  } else if (new_value != 0) {
    add(c.score.contradictions);
  }
}

// The scene froze at `froze` as the player touched something (the touch began by then and went on
// until a few frames before, or still does): a run that ended by a crash.
bool Meaning::ended_at_touch(std::uint64_t froze) const {
  return contact.set && contact.since <= froze && contact.frame + kContactWindow >= froze;
}

// Of the paces the game showed, one that stood still from the freeze on and is above zero: what
// a new run would set back if it is the run's score. A frame counter or a song's tick goes on
// through a frozen game over.
std::size_t Meaning::pace_that_stopped(std::uint64_t froze) const {
  for (std::size_t k = 0; k < paces_shown_count_; ++k) {
    const std::size_t i = paces_shown_[k];
    const CellTally& c = cells[i];
    if (!refuted(c) && shown(c) && (c.answer & kAnswerRun) == 0 && c.changed < froze && current_[i] > 0) return i;
  }
  return std::numeric_limits<std::size_t>::max();
}

// Two bytes that changed on the very same frames every time, with the same evidence, are one
// counter the game keeps twice (a copy, or the value plus an offset): not a tie.
bool Meaning::lock_step(std::size_t a, std::size_t b) const {
  if (a >= cells.size() || b >= cells.size()) return false;
  const CellTally& x = cells[a];
  const CellTally& y = cells[b];
  return x.changes == y.changes && x.trail == y.trail && x.health.support == y.health.support &&
         x.score.support == y.score.support && x.health.last == y.health.last && x.score.last == y.score.last;
}

namespace {

// The number a digit byte ends: it and the digits stored before it, most significant first, one per
// byte (as numbers 0-9, or as the tile codes of '0'-'9'), at most four of them.
int digit_number(std::span<const std::uint8_t> bytes, std::size_t i) {
  const bool tiles = is_tile_digit(bytes[i]);
  int number = 0, scale = 1;
  for (std::size_t k = 0; k < kDigits && k <= i; ++k) {
    const int b = bytes[i - k];
    if (tiles ? !is_tile_digit(b) : b > 9) break;
    number += (tiles ? b - kTileZero : b) * scale;
    scale *= 10;
  }
  return number;
}

}  // namespace

// The value a byte's score evidence compares: the byte; the 16-bit word it is the low byte of, once
// it carried into the next byte from its upper half; or the number of digits it is the last of,
// once it wrapped from 9 to 0 while the digit before it stepped on.
Meaning::Reading Meaning::read_value(std::size_t i) const {
  const CellTally& c = cells[i];
  const std::size_t size = snapshot.size();
  const int old_byte = snapshot[i], new_byte = current_[i];
  const bool next = i + 1 < size && (i >= nes::kWorkRamBytes || i + 1 < nes::kWorkRamBytes);
  Reading r{.carry =
                next && old_byte >= 0x80 && new_byte < old_byte && current_[i + 1] == snapshot[i + 1] + 1};
  const bool before = i > 0 && i != nes::kWorkRamBytes;
  const bool plain_wrap = old_byte == 9 && new_byte == 0;
  const bool tile_wrap = old_byte == kTileZero + 9 && new_byte == kTileZero;
  r.digit_carry = before && (plain_wrap || tile_wrap) && current_[i - 1] != snapshot[i - 1] &&
                  digit_number(current_, i - 1) == (digit_number(snapshot, i - 1) + 1) % kDigitsTop;
  if ((c.wide || r.carry) && next) {
    r.old_value = old_byte | snapshot[i + 1] << 8;
    r.new_value = new_byte | current_[i + 1] << 8;
  } else if ((c.digits || r.digit_carry) && (is_tile_digit(new_byte) || new_byte <= 9)) {
    r.old_value = digit_number(snapshot, i);
    r.new_value = digit_number(current_, i);
  } else {
    r.old_value = old_byte;
    r.new_value = new_byte;
  }
  return r;
}

// One byte's evidence this frame. Health and boss health weigh the byte alone (a neighbour's
// change says nothing about it); the score weighs its value, which a carry may make a word or a
// number of digits.
void Meaning::weigh_cell(std::uint64_t frame, std::size_t i, const observe::Observer& observer,
                         const Moment& moment) {
  CellTally& c = cells[i];
  const int old_byte = snapshot[i], new_byte = current_[i];
  const std::uint64_t stood = c.changed == 0 ? kHold : frame - c.changed;
  if (old_byte != new_byte) note_change(c, frame);
  const Reading r = read_value(i);
  if (r.old_value == r.new_value || refuted(c)) return;
  const bool coordinate = shadow_coordinate(i, old_byte, new_byte, observer);
  const bool held = stood >= kHold;
  if (old_byte != new_byte) {
    const bool drop = is_drop(old_byte, new_byte) && !r.carry && !r.digit_carry && !coordinate;
    weigh_health(frame, i, old_byte, new_byte, drop, held, moment);
  }
  weigh_score(frame, i, r.old_value, r.new_value, r.carry, !coordinate, held, moment);
  if (r.digit_carry && c.score.last == frame) c.digits = true;
}

// Offers a byte to this frame's rankings, and to the game's next trial.
void Meaning::rank_cell(std::uint64_t frame, std::size_t i, bool asking, Rankings& rank) {
  const CellTally& c = cells[i];
  const int old_byte = snapshot[i], new_byte = current_[i];
  if (old_byte != new_byte && (c.health.support != 0 || c.score.support != 0) && !shown(c)) {
    candidate_changed_ = true;
  }
  if (asking && askable(c, frame)) {
    const auto key = [&](const Tally& t) { return std::int64_t{standing(t)} * 65536 - c.changes; };
    if (c.health.support != 0 && standing(c.health) >= 0) ask_health_.offer(i, key(c.health));
    if (c.score.support != 0 && standing(c.score) >= 0) ask_score_.offer(i, key(c.score));
  }
  const bool on_show = shown(c);
  rank.health.offer(on_show, standing(c.health), c.changes, 0, 0, i, life_value(new_byte));
  // The byte that stands out as health is not the score too.
  if (standing(c.score) > standing(c.health)) {
    const Reading r = read_value(i);
    rank.score.offer(on_show, standing(c.score), c.changes, c.timely, c.regular, i,
                     static_cast<std::uint16_t>(std::clamp(r.new_value, 0, 0xFFFF)));
  }
  rank.boss.offer(false, standing(c.boss), c.changes, 0, 0, i, static_cast<std::uint16_t>(new_byte));
}

void Meaning::learn(std::uint64_t frame, const observe::Observer& observer, const Moment& moment) {
  const Counter score_before = score;
  score_confirmed_ = 0;
  if (health.learned && health.index < snapshot.size()) {
    const int was = snapshot[health.index], now = current_[health.index];
    health_fell_ = now == 0 && is_drop(was, now);
    wrapped_ = was <= kWrapFrom && now >= kLifeWrapped && health.support >= 1;
    if (wrapped_) wrap_value_ = now;
    // The byte that ran out is asked about now if not lately: a loss must not rest on a byte the
    // game would refute.
    if (health_fell_ || wrapped_) waiting_.note(health.index, false);
  }
  unexplained_.count = 0;
  pace_.count = 0;
  explain_late(frame, moment, score_before);

  ask_health_.count = 0;
  ask_score_.count = 0;
  if (came_to_rest_) {
    // The rises that waited for this going came as the piece came to rest (the game wrote the
    // byte a frame before the sprite left the picture): no vanishing will explain them; the
    // game is asked about them now.
    for (const Doubt& d : rises_) {
      unexplained_.note(d.index, false);
    }
    rises_.clear();
    for (std::size_t k = 0; taken_back_ && k < gated_count_; ++k) unexplained_.note(gated_[k], false);
    if (taken_back_) gated_count_ = 0;
  }
  const bool asking = lab_.lab && lab_.lab->idle() && frame >= next_ask_;
  Rankings rank;
  if (health.learned) rank.health.incumbent = health.index;
  if (score.learned) rank.score.incumbent = score.index;
  if (boss_health.learned) rank.boss.incumbent = boss_health.index;
  const std::size_t size = snapshot.size();
  for (std::size_t i = 0; i < size; ++i) {
    // Eight quiet bytes at a time are passed over at once: most of RAM holds still.
    if (i % 8 == 0 && i + 8 <= size && std::equal(&snapshot[i], &snapshot[i] + 8, &current_[i]) &&
        std::all_of(&active_[i], &active_[i] + 8, [](std::uint8_t a) { return a == 0; })) {
      i += 7;
      continue;
    }
    if (in_stack(i) || (snapshot[i] == current_[i] && !active_[i])) continue;
    weigh_cell(frame, i, observer, moment);
    active_[i] = has_evidence(cells[i]) ? 1 : 0;
    if (!refuted(cells[i])) rank_cell(frame, i, asking, rank);
  }
  // Copies moving in lock-step are one counter: the first of them is learned, unless another is
  // the one the game draws or acts on (a twin nothing draws or reads steps along by chance: the
  // game answered it with silence).
  for (Ranking* r : {&rank.health, &rank.score}) {
    if (!r->tie || r->ties == 0) continue;
    bool copies = true;
    for (std::size_t k = 0; k < r->ties; ++k) copies = copies && lock_step(r->index, r->tied[k]);
    if (!copies) continue;
    r->tie = false;
    for (std::size_t k = 0; k < r->ties && !pictured(cells[r->index]); ++k) {
      const std::size_t i = r->tied[k];
      if (i >= cells.size() || !pictured(cells[i])) continue;
      r->index = i;
      r->value = r == &rank.health ? life_value(current_[i])
                                   : static_cast<std::uint16_t>(std::clamp(read_value(i).new_value, 0, 0xFFFF));
    }
  }
  health = counter_from(rank.health, cells[rank.health.index].health);
  score = counter_from(rank.score, cells[rank.score.index].score);
  boss_health = counter_from(rank.boss, cells[rank.boss.index].boss);
  choose_counters(frame, score_before);
}

// What the learned counters say about this frame: damage, and the points gained.
void Meaning::choose_counters(std::uint64_t frame, const Counter& score_before) {
  damage_now = health.learned && health.last_event == frame;
  if (!score.learned || score.last_event != frame) return;
  score_gain = frame;
  if (!score_before.learned || score_before.index != score.index) return;
  if (score.value > score_before.value)
    score_gain_now = static_cast<std::uint16_t>(score.value - score_before.value);
  score_gain_now = static_cast<std::uint16_t>(score_gain_now + score_confirmed_);
}

// Asks the game about the strongest candidates of health and score that it has not answered
// for yet: on a frame where one of them just changed (a status bar redraws after a change, and
// a score drawn only when points come shows a poke only then), at most every kAskGap frames.
void Meaning::start_lab(const nes::Console* console) {
  if (!lab_.lab) lab_.lab = std::make_unique<Lab>(lab_run, console);
}

void Meaning::restart() {
  Meaning fresh;
  fresh.lab_run = lab_run;
  fresh.lab_.lab = std::move(lab_.lab);
  *this = std::move(fresh);
}

void Meaning::ask_game(std::uint64_t frame, const nes::Console& console) {
  start_lab(&console);
  Lab& lab = *lab_.lab;
  if (const Trial* answered = lab.take()) take_answers(*answered);
  if (ask_ending(frame, console, lab)) return;
  // A candidate that has not changed for a while is asked about too, later: its status bar may
  // hold still, and the answer may be that it shows nothing.
  // A byte that rose as a touched piece came to rest is asked about on that very frame, ahead
  // of the rationing: it is the playfield cell the game wrote at that moment, or points that
  // came with the landing, and only the answer tells.
  const bool waiting = candidate_changed_ || waiting_.count != 0;
  const bool landed = came_to_rest_ && unexplained_.count != 0;
  if (!lab.idle() || (!landed && (frame < next_ask_ || (!waiting && frame < next_ask_ + kAskIdle)))) return;
  // With every byte worth asking asked lately there is no trial, and a change on the next frame
  // may still be asked about at once: only trials that run are spaced.
  if (!anything_to_ask(frame)) {
    if (!waiting) next_ask_ = frame + kAskGap;
    return;
  }
  next_ask_ = frame + kAskGap;
  Trial* trial = lab.start(console);
  if (!trial) return;
  trial->frame = frame;
  trial->buttons = console.buttons(0);
  if (there.set && frame - there.frame <= kPlayerWindow) {
    trial->player = {last_box.x, last_box.y, last_box.w, last_box.h};
  }
  for (std::size_t k = 0; k < ask_health_.count; ++k) add_question(*trial, frame, ask_health_.index[k], true);
  for (std::size_t k = 0; k < ask_score_.count; ++k) add_question(*trial, frame, ask_score_.index[k], false);
  // Changes the rules held back for want of a touch or a pick-up have no counted event yet; only
  // the game's answer can let them count (points with nothing vanishing, a hit long into a still
  // touch), so they are asked about too.
  for (std::size_t k = 0; k < unexplained_.count; ++k) {
    add_question(*trial, frame, unexplained_.index[k], unexplained_.life[k]);
  }
  for (std::size_t k = 0; k < waiting_.count; ++k) {
    add_question(*trial, frame, waiting_.index[k], true, waiting_.clock[k]);
  }
  for (std::size_t k = 0; k < pace_.count; ++k) add_question(*trial, frame, pace_.index[k], false);
  waiting_.count = 0;
  if (trial->count == 0) return;
  lab.submit();
}

// A byte the game may be asked about now, and a shown byte also when whether it falls by itself
// is still unknown (asked once for that).
bool Meaning::may_ask(std::uint64_t frame, std::size_t i, bool clock) const {
  const CellTally& c = cells[i];
  if (askable(c, frame)) return true;
  const bool clock_unknown = clock && (c.answer & (kAnswerTicks | kAnswerStill)) == 0;
  return clock_unknown && shown(c) && !refuted(c) && (c.asked == 0 || frame - c.asked >= kAskAgain);
}

bool Meaning::anything_to_ask(std::uint64_t frame) const {
  bool any = false;
  for (std::size_t k = 0; k < ask_health_.count; ++k) any = any || may_ask(frame, ask_health_.index[k], false);
  for (std::size_t k = 0; k < ask_score_.count; ++k) any = any || may_ask(frame, ask_score_.index[k], false);
  for (std::size_t k = 0; k < unexplained_.count; ++k) any = any || may_ask(frame, unexplained_.index[k], false);
  for (std::size_t k = 0; k < waiting_.count; ++k) any = any || may_ask(frame, waiting_.index[k], waiting_.clock[k]);
  for (std::size_t k = 0; k < pace_.count; ++k) any = any || may_ask(frame, pace_.index[k], false);
  return any;
}

// One question of a trial: a byte not asked about lately, once; a life candidate also at zero.
void Meaning::add_question(Trial& trial, std::uint64_t frame, std::size_t i, bool life, bool clock) {
  CellTally& c = cells[i];
  if (trial.count == kQuestions || !may_ask(frame, i, clock)) return;
  Question question{.cell = static_cast<std::uint16_t>(i),
                    .address = static_cast<std::uint16_t>(address_of(i)),
                    .clock = clock && (c.answer & (kAnswerTicks | kAnswerStill)) == 0};
  digit_steps(current_[i], question.low, question.high);
  if (life) {
    question.zero = true;
    question.zero_value = question.low == kTileZero ? kTileZero : 0;
  }
  trial.questions[trial.count++] = question;
  c.asked = frame;
}

// The game's answers. A byte it showed is confirmed; a byte it wrote back to the unchanged
// copy's value is a copy or scratch, and one whose step changed a large part of the picture is a
// playfield or a state: neither is ever learned. Silence says less: a game that draws none of its
// counters (or draws one only when it next changes) is silent about its true counters too, so a
// byte is refuted for silence only in a game that has shown some byte, and only the second time.
// A byte drawn as a compact box away from the edges is a playfield cell (a landed piece's block)
// once the game has shown a number along an edge: a game with a status bar keeps its numbers
// there. Without one the box may be the game's only way of showing a counter, so it waits. A
// box where things came to rest as background is the playfield wherever it lies, near an edge
// too: never a number the game shows.
void Meaning::take_answers(const Trial& trial) {
  if (trial.ending.asked) {
    run_ended_ = still_ > 0 && trial.ending.waits && trial.ending.restarts;
    ended_life_ = trial.ending.life;
    if (ending_pace_ < cells.size() && trial.ending.waits && trial.ending.restarts) {
      // The game answered for the pace as its run's score: it rose while the run went on, it
      // shows, it stopped when the run ended and a new run sets it back. Its quick rises held
      // against it were the pace itself.
      CellTally& c = cells[ending_pace_];
      c.answer |= kAnswerRun;
      c.score = Tally{.last = trial.frame, .support = 2};
      active_[ending_pace_] = 1;
    }
    ending_pace_ = std::numeric_limits<std::size_t>::max();
  }
  const bool showed_before = game_shows_;
  const auto on_show = [&](const Answer& a) { return a.shown && !on_playfield(a.box); };
  for (std::size_t q = 0; q < trial.count; ++q) game_shows_ = game_shows_ || on_show(trial.answers[q]);
  if (game_shows_ && !showed_before) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if ((cells[i].answer & kAnswerInside) == 0 || shown(cells[i])) continue;
      cells[i].answer |= kAnswerRefuted;
      active_[i] = has_evidence(cells[i]) ? 1 : 0;
    }
  }
  for (std::size_t q = 0; q < trial.count; ++q) {
    const Answer& a = trial.answers[q];
    if (a.cell >= cells.size()) continue;
    CellTally& c = cells[a.cell];
    // A byte shown before was asked again only whether it falls by itself: a picture that did
    // not show it this time (the bar was not drawn then) takes nothing back.
    const bool shown_before = shown(c);
    c.answer |= kAnswerHeard;
    if (a.fate) c.answer |= kAnswerFate;
    if (a.player_fate) c.answer |= kAnswerNear;
    if (trial.questions[q].clock) c.answer |= a.ticks ? kAnswerTicks : kAnswerStill;
    const bool silent_again = a.silent && game_shows_ && (c.answer & kAnswerSilent) != 0;
    if (a.inside && !shown_before) c.answer |= kAnswerInside;
    if (shown_before || on_show(a)) {
      c.answer |= kAnswerShown;
    } else if (a.shown || (a.inside && game_shows_) || a.derived || a.spread || (silent_again && !(c.answer & kAnswerFate))) {
      c.answer |= kAnswerRefuted;
    } else if (a.silent && !(c.answer & kAnswerFate)) {
      c.answer |= kAnswerSilent;
    }
    if (vouched_life(c)) credit_loose(c);
    if (shown(c) && c.paces >= kPaces && paces_shown_count_ < paces_shown_.size() &&
        std::find(paces_shown_.begin(), paces_shown_.begin() + static_cast<std::ptrdiff_t>(paces_shown_count_),
                  a.cell) == paces_shown_.begin() + static_cast<std::ptrdiff_t>(paces_shown_count_)) {
      paces_shown_[paces_shown_count_++] = a.cell;
    }
    active_[a.cell] = has_evidence(c) ? 1 : 0;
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
    constexpr const char* kLossSaid[] = {"health depleted and player absent",
                                         "health depleted and scene frozen until a restart",
                                         "scene frozen until a restart resets the score"};
    evidence = *outcome == kLikelyLoss ? kLossSaid[loss_evidence_] : "boss depleted, disappeared and score increased";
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
