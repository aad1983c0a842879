#include "observe/observer.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace observe {
namespace {

// Automatic probes wait until the game has drawn something and then repeat this rarely,
// and only while no player is known: each costs seven console copies and 49 frames.
constexpr std::uint64_t kFirstProbeFrame = 18;
constexpr std::uint64_t kProbeInterval = 119;
// A player that is lost gets early probes: once it has stayed away this long, whenever
// something new shows up (a player coming back after a screen change, a respawn), at most
// this often, and again this long after the last one, a few times; then the rationed interval
// applies again. A blink is over sooner than the first.
constexpr std::uint64_t kLostWait = 4;
constexpr std::uint64_t kNewcomerWait = 8;
constexpr std::uint64_t kRetryWait = 30;
constexpr int kEarlyProbes = 4;
// A player whose identity is in doubt is probed at most this often; in between the doubtful
// choice does not stand.
constexpr std::uint64_t kDoubtWait = 8;
// Slot-to-slot matching radii for carrying response bits (Manhattan distance in pixels).
constexpr int kSameSlotReach = 14;
constexpr int kOtherSlotReach = 12;
constexpr int kStillReach = 5;
// A responsive sprite that hid (blinking, a text box, sprites cycled out) is remembered this
// many frames, and may show again this much farther away for each frame it was gone.
constexpr std::uint64_t kGrace = 60;
constexpr int kMemoryReach = 12;
constexpr int kMemoryReachStep = 4;
constexpr int kMemoryReachMost = 40;
// Ids follow an entity whose top-left corner moved at most this far.
constexpr int kIdReach = 20;
constexpr int kSameSlotsPenalty = 10;
// A player is a character, not a wall of sprites.
constexpr int kPlayerMaxWidth = 64;
constexpr int kPlayerMaxHeight = 80;
// Candidates that answer alike and whose boxes touch (at most this far apart) are parts of one
// character drawn in pieces.
constexpr int kPartsGap = 1;
// A player whose sprites lost their bits (it changed shape, or showed again after hiding) is
// followed where it was expected, within a margin that grows with the frames it was away.
constexpr int kTrackMargin = 4;
constexpr int kTrackMarginStep = 4;
constexpr int kTrackMarginMost = 24;
constexpr std::uint64_t kTrackMotionFrames = 8;
constexpr std::uint64_t kSizeMemory = 30;
// An entity that went may show in the background up to this many frames later, with at least
// this many pixels that are not the backdrop's colour.
constexpr std::uint64_t kSettleFrames = 2;
constexpr int kSettleLit = 8;

int distance(const Sprite& a, const Sprite& b) {
  return std::abs(screen_step(a.x, b.x)) + std::abs(screen_step(a.y, b.y));
}

// The colours that look alike on screen count as one: the PPU's columns $xE and $xF and the
// colours $0D and $1D are all black.
int shade(std::uint8_t colour) {
  const int c = colour & 0x3F;
  return (c & 0x0F) >= 0x0E || c == 0x0D || c == 0x1D ? 0x0F : c;
}
// The colour pixel value `v` (1-3) of sprite `s` shows in, as shade() sees it: the sprite
// palettes are the upper half of palette RAM, four entries each.
int sprite_shade(std::span<const std::uint8_t> palette, const Sprite& s, std::size_t v) {
  return shade(palette[0x10 + 4 * std::size_t{s.palette} + v]);
}

// Whether the sprite shows on screen: its tile has pixels, and when the colours are known, one
// of the pixel values it uses has a colour that differs from the backdrop's.
bool draws(const Sprite& s, const nes::SpriteSource& in, std::span<const std::uint8_t> palette) {
  const std::size_t start = nes::sprite_pattern(in, s.tile);
  const std::size_t tiles = static_cast<std::size_t>(nes::sprite_rows(in) / 8);
  unsigned values = 0;  // bit v: some pixel has value v
  for (std::size_t t = 0; t < tiles; ++t) {
    for (std::size_t row = 0; row < 8; ++row) {
      const unsigned low = in.patterns[start + t * nes::kTileBytes + row];
      const unsigned high = in.patterns[start + t * nes::kTileBytes + 8 + row];
      if (low & ~high & 0xFFu) values |= 0x2u;
      if (~low & high & 0xFFu) values |= 0x4u;
      if (low & high) values |= 0x8u;
    }
  }
  if (values == 0) return false;
  if (palette.size() < nes::kPaletteBytes) return true;
  const int backdrop = shade(palette[0]);
  for (std::size_t v = 1; v < 4; ++v) {
    if ((values >> v) & 1u && sprite_shade(palette, s, v) != backdrop) return true;
  }
  return false;
}

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool strictly_overlap(const Entity& a, const Entity& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool boxes_meet(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh, int gap) {
  return ax <= bx + bw + gap && bx <= ax + aw + gap && ay <= by + bh + gap && by <= ay + ah + gap;
}

std::uint8_t raw_bits(const Entity& e, const Responses& bits) {
  return bits[static_cast<std::size_t>(std::countr_zero(e.slots))];
}

int direction_score(std::uint8_t bits) {
  return std::popcount(static_cast<unsigned>(bits & kAnswersDirection));
}

const Entity* first_player(const std::vector<Entity>& list) {
  for (const Entity& e : list) {
    if (e.is_player()) return &e;
  }
  return nullptr;
}

bool fits_player(const Entity& e) {
  return e.w <= kPlayerMaxWidth && e.h <= kPlayerMaxHeight;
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

const Entity* Observer::player() const { return first_player(entities); }

std::optional<std::string> Observer::update(const nes::SpriteSource& input, std::uint64_t frame, bool force,
                                            Prober& prober) {
  return update(input, Shown{}, frame, force, prober);
}

std::optional<std::string> Observer::update(const nes::SpriteSource& input, const Shown& shown, std::uint64_t frame,
                                            bool force, Prober& prober) {
  if (input.sprite_height != 8 && input.sprite_height != 16) return std::nullopt;
  const SpriteTable current = sprite_table(input.oam);

  std::uint64_t live = 0;
  for (std::size_t slot = 0; slot < kSlots && shown.sprites; ++slot) {
    if (current[slot].visible && draws(current[slot], input, shown.palette)) live |= std::uint64_t{1} << slot;
  }
  if (responsive.size() != kSlots) responsive.assign(kSlots, 0);
  const SpriteTable& before = previous ? *previous : current;

  const auto run_probe = [&]() -> std::optional<std::string> {
    last_probe = frame;
    base::Result<Responses> fresh = prober.run();
    if (!fresh) return std::move(fresh.error());
    responsive.assign(fresh->begin(), fresh->end());
    follow_.fill(0);  // the probe's answer replaces what was lent
    ++probes;
    probe_error.reset();
    return std::nullopt;
  };
  const auto observe = [&](bool probed_now) {
    group(current, before, live, input.sprite_height);
    match_ids();
    choose_player(frame, probed_now);
  };

  bool probed = false;
  const bool may_probe = frame >= kFirstProbeFrame && live != 0;
  if (force || (may_probe && last_probe == 0)) {
    if (auto failed = run_probe()) return failed;
    probed = true;
    trace_sprites(current, before, live, frame, false);
    observe(true);
  } else {
    // Carry the bits along first: a player that only blinked or changed slots is found again
    // without a probe. A failed probe below leaves the bits as they were.
    Responses kept;
    std::copy(responsive.begin(), responsive.end(), kept.begin());
    const Responses kept_lent = follow_;
    trace_sprites(current, before, live, frame, frame != last_probe);
    observe(false);
    if (may_probe && probe_due(frame)) {
      if (auto failed = run_probe()) {
        responsive.assign(kept.begin(), kept.end());
        follow_ = kept_lent;
        return failed;
      }
      probed = true;
      observe(true);
    }
  }
  hand_out_ids(frame);
  count_contacts();
  find_settled(input, shown, frame);
  plan_probes(frame, probed);
  remember(current, live, frame);
  for (std::size_t slot = 0; slot < kSlots; ++slot) flips_[slot] = input.oam[slot * 4 + 2] & 0xC0;

  entities.swap(built_);
  overlapping.swap(overlap_now_);
  entered.swap(entered_now_);
  previous = current;
  return std::nullopt;
}

// Automatic probes: rationed while no player is known, early ones soon after it was lost, and
// one whenever the player's identity is in doubt (even though a player exists, which is the only
// way a look-alike that answers the same buttons is told apart).
bool Observer::probe_due(std::uint64_t frame) const {
  const std::uint64_t since = frame - last_probe;
  if (doubt_ != Doubt::None && since >= kDoubtWait) return true;
  if (first_player(built_) != nullptr) return false;
  const bool newcomer = std::any_of(matched_.begin(), matched_.end(), [](std::uint8_t m) { return m == 0; });
  const bool early = early_left_ > 0 && (frame >= retry_at_ || (newcomer && since >= kNewcomerWait));
  return since > kProbeInterval || early;
}

// Games rotate sprites through OAM slots (flicker, priority cycling), so response bits follow
// the sprite that moved into a slot rather than staying with the slot; so does each sprite's
// movement, which is measured from where that sprite was (its origin), not from its slot.
void Observer::trace_sprites(const SpriteTable& current, const SpriteTable& before, std::uint64_t live,
                             std::uint64_t frame, bool carry) {
  origin_.fill(-1);
  Responses copy;
  std::copy(responsive.begin(), responsive.end(), copy.begin());
  const Responses lent = follow_;
  follow_.fill(0);
  for (std::uint64_t rest = live; rest != 0; rest &= rest - 1) {
    const std::size_t s = static_cast<std::size_t>(std::countr_zero(rest));
    const Sprite& cur = current[s];
    const Sprite& prev = before[s];
    if (prev.visible && distance(prev, cur) <= kSameSlotReach && prev.tile == cur.tile) {
      origin_[s] = static_cast<std::int8_t>(s);
      if (carry) follow_[s] = lent[s];
      continue;
    }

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
      origin_[s] = static_cast<std::int8_t>(best);
      if (carry) responsive[s] = copy[static_cast<std::size_t>(best)];
      if (carry) follow_[s] = lent[static_cast<std::size_t>(best)];
      continue;
    }
    if (distance(prev, cur) <= kStillReach && prev.palette == cur.palette) {
      if (prev.visible) origin_[s] = static_cast<std::int8_t>(s);
      if (carry) responsive[s] = copy[s];
      if (carry) follow_[s] = lent[s];
      continue;
    }
    if (!carry) continue;
    // Not in the last frame: a responsive sprite that was away for a while and is back.
    responsive[s] = 0;
    best_distance = 0;
    for (const Remembered& m : memory_) {
      if (m.bits == 0 || m.frame + 1 >= frame || frame - m.frame > kGrace) continue;
      if (m.sprite.tile != cur.tile || m.sprite.palette != cur.palette) continue;
      const int reach =
          std::min(kMemoryReach + kMemoryReachStep * static_cast<int>(frame - m.frame - 1), kMemoryReachMost);
      const int d = distance(m.sprite, cur);
      if (d > reach || (responsive[s] != 0 && d >= best_distance)) continue;
      responsive[s] = m.bits;
      best_distance = d;
    }
  }
}

void Observer::group(const SpriteTable& current, const SpriteTable& before, std::uint64_t live, int height) {
  built_.clear();
  for (std::size_t s = 0; s < kSlots; ++s) bits_[s] = responsive[s] != 0 ? responsive[s] : follow_[s];
  std::uint64_t ungrouped = live;
  std::array<std::uint8_t, kSlots> members;
  for (std::uint64_t seeds = live; seeds != 0; seeds &= seeds - 1) {
    const std::size_t seed = static_cast<std::size_t>(std::countr_zero(seeds));
    if (!(ungrouped & (std::uint64_t{1} << seed))) continue;
    ungrouped &= ~(std::uint64_t{1} << seed);

    // Movement since the last frame, from where the sprite was. A sprite that was not shown
    // then (it blinked, or animated while the game moved it to another slot) has no known
    // movement: a piece like that goes with what it touches, taking the bits of a group that
    // has them; a sprite with known movement joins it only in the same colours.
    const auto moved = [&](std::size_t slot) {
      const Sprite& was = before[origin_[slot] >= 0 ? static_cast<std::size_t>(origin_[slot]) : slot];
      return std::pair{screen_step(current[slot].x, was.x), screen_step(current[slot].y, was.y)};
    };
    const auto [seed_dx, seed_dy] = moved(seed);
    const bool seed_known = origin_[seed] >= 0;
    std::uint8_t group_bits = bits_[seed];
    std::size_t count = 0;
    members[count++] = static_cast<std::uint8_t>(seed);
    for (std::size_t next = 0; next < count; ++next) {
      const Sprite& m = current[members[next]];
      for (std::uint64_t rest = ungrouped; rest != 0; rest &= rest - 1) {
        const std::size_t c = static_cast<std::size_t>(std::countr_zero(rest));
        const Sprite& cand = current[c];
        bool joins = false;
        if (origin_[c] >= 0) {
          joins = bits_[c] == group_bits &&
                  (seed_known ? moved(c) == std::pair{seed_dx, seed_dy} : cand.palette == m.palette);
        } else if (bits_[c] == group_bits) {
          joins = group_bits != 0 || !seed_known || cand.palette == m.palette;
        } else {
          joins = (bits_[c] == 0 && cand.palette == m.palette) || (group_bits == 0 && !seed_known);
        }
        if (!joins) continue;
        const int ax = std::abs(screen_step(m.x, cand.x));
        const int ay = std::abs(static_cast<int>(m.y) - static_cast<int>(cand.y));
        if (!((ax == 8 && ay < 2) || (ax <= 1 && ay == height))) continue;
        ungrouped &= ~(std::uint64_t{1} << c);
        members[count++] = static_cast<std::uint8_t>(c);
        if (group_bits == 0) group_bits = bits_[c];
      }
    }
    for (std::size_t k = 0; k < count; ++k) bits_[members[k]] = group_bits;

    // Positions are taken relative to the seed, so a character across the screen's edge keeps
    // one box (which then reaches past x 255).
    Entity e;
    e.motion = {static_cast<std::int16_t>(seed_dx), static_cast<std::int16_t>(seed_dy)};
    const int seed_x = current[seed].x;
    int x0 = 0xFFFF, y0 = 0xFFFF, x1 = -0xFFFF, y1 = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const Sprite& s = current[members[k]];
      const int x = seed_x + screen_step(s.x, seed_x);
      x0 = std::min(x0, x);
      y0 = std::min<int>(y0, s.y);
      x1 = std::max(x1, x + 8);
      y1 = std::max<int>(y1, s.y + height);
      e.slots |= std::uint64_t{1} << members[k];
      e.palette_mask |= static_cast<std::uint8_t>(1u << s.palette);
      e.tiles[k] = s.tile;
    }
    e.x = static_cast<std::int16_t>(x0 < 0 ? x0 + 256 : x0);
    e.y = static_cast<std::int16_t>(y0);
    e.w = static_cast<std::int16_t>(x1 - x0);
    e.h = static_cast<std::int16_t>(y1 - y0);
    e.parts = static_cast<std::uint32_t>(count);
    e.palettes = static_cast<std::uint32_t>(std::popcount(e.palette_mask));
    e.directions = Directions(group_bits);
    built_.push_back(e);
  }
}

// The old entity each new one continues, by the id rules; new ids are handed out once the
// player is known, so that a player seen again after hiding keeps its own.
void Observer::match_ids() {
  // The player's extra parts went into its first part's box and slots; the new parts are
  // matched against that whole.
  unmatched_.clear();
  const Entity* hero = player();
  for (const Entity& old : entities) {
    if (!old.is_player() || &old == hero) unmatched_.push_back(old);
  }
  matched_.assign(built_.size(), 0);
  for (std::size_t k = 0; k < built_.size(); ++k) {
    Entity& e = built_[k];
    std::size_t winner = unmatched_.size();
    int winner_cost = 0;
    for (std::size_t i = 0; i < unmatched_.size(); ++i) {
      const Entity& old = unmatched_[i];
      // From where it was, or from where it would be going on as it went: two look-alikes
      // that cross (a falling piece over its landing ghost) do not swap ids.
      const int d = std::min(std::abs(screen_step(e.x, old.x)) + std::abs(screen_step(e.y, old.y)),
                             std::abs(screen_step(e.x, old.x + old.motion.first)) +
                                 std::abs(screen_step(e.y, old.y + old.motion.second)));
      if (d > kIdReach) continue;
      int cost = 0;
      if (std::ranges::equal(old.tile_list(), e.tile_list())) {
        cost = d;
      } else if (old.slots == e.slots && old.palette_mask == e.palette_mask) {
        cost = d + kSameSlotsPenalty;
      } else if (e.parts >= 2 && old.parts == e.parts && old.w == e.w && old.h == e.h &&
                 old.palette_mask == e.palette_mask) {
        // A character of several sprites that animated while the game moved its sprites to
        // other slots: the same shape in the same colours close by.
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
      matched_[k] = 1;
      unmatched_[winner] = unmatched_.back();
      unmatched_.pop_back();
    } else {
      e.id = 0;
    }
  }
}

// The player is chosen in steps, each deciding on one kind of evidence: the probe's answers
// first (score_candidates, cluster_top, pick_character), then, when nothing answers, where the
// player was expected (follow_unanswering), then its parts that lost their bits (add_lost_parts).
// A choice that rests on old answers or on looks alone is held back until a probe confirms it
// (`confirmed` is set on the frames a probe ran).
void Observer::choose_player(std::uint64_t frame, bool confirmed) {
  for (Entity& e : built_) e.role = kRoleObject;
  doubt_ = Doubt::None;
  const Expectation expect = expectation(frame);
  std::array<int, kSlots> scores{};
  const int best = score_candidates(expect, scores);
  std::array<int, kSlots> cluster;
  const int clusters = cluster_top(scores, best, cluster);
  const int chosen = pick_character(cluster, clusters, expect);

  std::uint64_t members = 0;
  if (chosen >= 0) {
    for (std::size_t i = 0; i < built_.size(); ++i) {
      if (cluster[i] == chosen) members |= std::uint64_t{1} << i;
    }
    if (!confirmed && taken_over(members, expect)) {
      doubt_ = Doubt::Takeover;
      return;
    }
  } else if (best == 0) {
    members = follow_unanswering(expect, confirmed);
  }
  if (members == 0) return;
  Character whole = gather(members);
  if (expect.tracked) add_lost_parts(whole, expect);
  if (whole.x1 - whole.x0 > kPlayerMaxWidth || whole.y1 - whole.y0 > kPlayerMaxHeight) return;
  make_player(whole);
}

bool Observer::Expectation::meets(const Entity& e) const {
  return boxes_meet(x + screen_step(e.x, x), e.y, e.w, e.h, x, y, w, h, margin);
}

Observer::Expectation Observer::expectation(std::uint64_t frame) const {
  const std::uint64_t gap = frame - track_.frame;
  Expectation expect;
  expect.tracked = track_.id != 0 && gap >= 1 && gap <= kGrace;
  const int moves = gap <= kTrackMotionFrames ? static_cast<int>(gap) : 0;
  expect.x = track_.x + track_.motion.first * moves;
  expect.y = track_.y + track_.motion.second * moves;
  expect.w = track_.w;
  expect.h = track_.h;
  expect.margin = expect.tracked
                      ? std::min(kTrackMargin + kTrackMarginStep * static_cast<int>(gap - 1), kTrackMarginMost)
                      : 0;
  return expect;
}

// Candidates answer a direction. When nothing does, a character that A or B makes jump is one
// (a one-button game), unless the player known so far walked; a sprite that only changes its
// pose on A or B never is. Returns the best score (0: no candidate).
int Observer::score_candidates(const Expectation& expect, std::array<int, kSlots>& scores) const {
  bool any_direction = false;
  for (const Entity& e : built_) {
    if (fits_player(e) && direction_score(e.directions.bits()) > 0) any_direction = true;
  }
  const bool jumpers = !any_direction && !(expect.tracked && (track_.bits & kAnswersDirection));
  int best = 0;
  for (std::size_t i = 0; i < built_.size(); ++i) {
    const Entity& e = built_[i];
    int score = 0;
    if (fits_player(e) && any_direction) score = direction_score(e.directions.bits());
    if (fits_player(e) && jumpers && (raw_bits(e, bits_) & kAnswersJump)) score = 1;
    scores[i] = score;
    best = std::max(best, score);
  }
  return best;
}

// The top candidates fall into characters: parts that answer alike and touch belong together.
// Returns the number of characters; cluster[i] is entity i's character, -1 for the others.
int Observer::cluster_top(const std::array<int, kSlots>& scores, int best, std::array<int, kSlots>& cluster) const {
  cluster.fill(-1);
  int clusters = 0;
  for (std::size_t i = 0; i < built_.size(); ++i) {
    if (best == 0 || scores[i] != best || cluster[i] >= 0) continue;
    cluster[i] = clusters;
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t j = i + 1; j < built_.size(); ++j) {
        if (cluster[j] >= 0 || scores[j] != best) continue;
        const Entity& b = built_[j];
        for (std::size_t k = i; k < built_.size(); ++k) {
          const Entity& a = built_[k];
          if (cluster[k] != clusters) continue;
          if ((a.directions.bits() & kAnswersDirection) != (b.directions.bits() & kAnswersDirection)) continue;
          if (!boxes_meet(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h, kPartsGap)) continue;
          cluster[j] = clusters;
          grew = true;
          break;
        }
      }
    }
    ++clusters;
  }
  return clusters;
}

// One character is the player; of equal characters, the only one that goes on where the player
// was. Returns the character, or -1 for none (no candidate, or a tie nothing decides).
int Observer::pick_character(const std::array<int, kSlots>& cluster, int clusters, const Expectation& expect) const {
  if (clusters == 1) return 0;
  if (clusters == 0 || !expect.tracked) return -1;
  int chosen = -1;
  for (int c = 0; c < clusters; ++c) {
    bool near = false;
    for (std::size_t i = 0; i < built_.size(); ++i) near = near || (cluster[i] == c && expect.meets(built_[i]));
    if (!near) continue;
    if (chosen >= 0) return -1;
    chosen = c;
  }
  return chosen;
}

// The answers that chose the character are old (carried along from a probe) and all of it was
// objects until now, while the player was seen lately and none of it continues the player: a
// look-alike that moves with the same buttons (a landing ghost) would take the player's place.
// A new part would not: a new entity chosen as the player takes the player's id.
bool Observer::taken_over(std::uint64_t members, const Expectation& expect) const {
  if (!expect.tracked) return false;
  for (std::uint64_t rest = members; rest != 0; rest &= rest - 1) {
    const std::size_t k = static_cast<std::size_t>(std::countr_zero(rest));
    if (!matched_[k] || built_[k].id == track_.id) return false;
  }
  return true;
}

// Nothing answers: the player may have changed shape, or shown again after hiding, with sprites
// that lost their bits. What continues it is its old entity by the id rules, or a new entity
// where it was expected that looks like it; never something else that was there. When another
// new look-alike shows elsewhere at the same time (a new falling piece beside its landing ghost)
// looks do not tell which is the player: that choice stands only when a probe ran this frame
// (and found nothing answering either).
std::uint64_t Observer::follow_unanswering(const Expectation& expect, bool confirmed) {
  if (!expect.tracked) return 0;
  // When nothing on screen goes on from the last frame the scene changed (a new room): what is
  // where the player was is not the player.
  const bool scene_changed = !entities.empty() && !built_.empty() &&
                             std::none_of(matched_.begin(), matched_.end(), [](std::uint8_t m) { return m != 0; });
  if (scene_changed) return 0;
  int follower = -1;
  int follower_distance = 0;
  int lookalikes = 0;
  const int track_area = std::max(1, track_.w * track_.h);
  for (std::size_t k = 0; k < built_.size(); ++k) {
    const Entity& e = built_[k];
    if (!fits_player(e)) continue;
    if (matched_[k]) {
      if (e.id != track_.id) continue;
      follower = static_cast<int>(k);
      follower_distance = -1;  // its own entity by the id rules
      break;
    }
    const int area = e.w * e.h;
    if (!(e.palette_mask & track_.palette_mask) || area * 4 < track_area || area > 4 * track_area) continue;
    ++lookalikes;
    if (!expect.meets(e)) continue;
    // Something else that was just there and is gone now has most likely only changed.
    const bool changed_other = std::any_of(unmatched_.begin(), unmatched_.end(), [&](const Entity& old) {
      return old.id != track_.id && (old.palette_mask & e.palette_mask) &&
             std::abs(screen_step(e.x, old.x)) + std::abs(screen_step(e.y, old.y)) <= kIdReach;
    });
    if (changed_other) continue;
    const int d = std::abs(screen_step(e.x, expect.x)) + std::abs(screen_step(e.y, expect.y));
    if (follower < 0 || d < follower_distance) {
      follower = static_cast<int>(k);
      follower_distance = d;
    }
  }
  if (follower < 0) return 0;
  if (follower_distance >= 0 && lookalikes > 1 && !confirmed) {
    doubt_ = Doubt::LookAlike;
    return 0;
  }
  built_[static_cast<std::size_t>(follower)].directions = Directions(track_.bits);
  return std::uint64_t{1} << follower;
}

Observer::Character Observer::gather(std::uint64_t members) const {
  Character c;
  c.members = members;
  c.head = static_cast<std::size_t>(std::countr_zero(members));
  const Entity& head = built_[c.head];
  c.x0 = head.x;
  c.y0 = head.y;
  c.x1 = head.x + head.w;
  c.y1 = head.y + head.h;
  for (std::uint64_t rest = members; rest != 0; rest &= rest - 1) {
    const Entity& e = built_[static_cast<std::size_t>(std::countr_zero(rest))];
    const int ex = head.x + screen_step(e.x, head.x);
    c.x0 = std::min(c.x0, ex);
    c.y0 = std::min<int>(c.y0, e.y);
    c.x1 = std::max(c.x1, ex + e.w);
    c.y1 = std::max(c.y1, e.y + e.h);
    c.colours |= e.palette_mask;
  }
  return c;
}

// Parts of the player that lost their bits (an animation frame while it blinked): new pieces
// without bits that touch it in its colours and keep it inside where it was expected, no bigger
// than it was: a piece that overlaps it from outside is something else touching it.
void Observer::add_lost_parts(Character& c, const Expectation& expect) const {
  const int head_x = built_[c.head].x;
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t k = 0; k < built_.size(); ++k) {
      const Entity& e = built_[k];
      if ((c.members >> k) & 1u || matched_[k] || (e.directions.bits() & kAnswersDirection)) continue;
      if (!(e.palette_mask & c.colours)) continue;
      const int ex = head_x + screen_step(e.x, head_x);
      if (!boxes_meet(ex, e.y, e.w, e.h, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0, kPartsGap)) continue;
      const int ux0 = std::min(c.x0, ex), uy0 = std::min<int>(c.y0, e.y);
      const int ux1 = std::max(c.x1, ex + e.w), uy1 = std::max(c.y1, e.y + e.h);
      if (ux1 - ux0 > track_.w || uy1 - uy0 > track_.h) continue;
      if (ux0 < expect.x - expect.margin || uy0 < expect.y - expect.margin ||
          ux1 > expect.x + track_.w + expect.margin || uy1 > expect.y + track_.h + expect.margin) {
        continue;
      }
      c.members |= std::uint64_t{1} << k;
      c.x0 = ux0;
      c.y0 = uy0;
      c.x1 = ux1;
      c.y1 = uy1;
      grew = true;
    }
  }
}

// The first part carries the whole character; the other parts are the player too, and the
// player's id goes with the whole character, whichever part carried it on.
void Observer::make_player(const Character& c) {
  Entity& head = built_[c.head];
  for (std::uint64_t rest = c.members; rest != 0; rest &= rest - 1) {
    const std::size_t k = static_cast<std::size_t>(std::countr_zero(rest));
    Entity& part = built_[k];
    if (k == c.head) continue;
    part.role = kRolePlayer;
    for (std::uint8_t tile : part.tile_list()) head.tiles[head.parts++] = tile;
    head.slots |= part.slots;
    head.palette_mask |= part.palette_mask;
  }
  head.role = kRolePlayer;
  for (std::uint64_t rest = c.members; rest != 0; rest &= rest - 1) {
    const std::size_t k = static_cast<std::size_t>(std::countr_zero(rest));
    Entity& part = built_[k];
    if (k == c.head || !matched_[k] || part.id != track_.id || track_.id == 0) continue;
    std::swap(part.id, head.id);
    std::swap(matched_[k], matched_[c.head]);
  }
  head.x = static_cast<std::int16_t>(c.x0 < 0 ? c.x0 + 256 : c.x0);
  head.y = static_cast<std::int16_t>(c.y0);
  head.w = static_cast<std::int16_t>(c.x1 - c.x0);
  head.h = static_cast<std::int16_t>(c.y1 - c.y0);
  head.palettes = static_cast<std::uint32_t>(std::popcount(head.palette_mask));
}

void Observer::hand_out_ids(std::uint64_t frame) {
  // The player seen again soon after it was lost keeps its id, unless something else took it;
  // also when it is found again (by a probe) in an entity that first showed while it was away,
  // whose id was handed out after the player was last seen.
  bool track_id_free = track_.id != 0 && frame - track_.frame <= kGrace;
  for (const Entity& e : built_) track_id_free = track_id_free && e.id != track_.id;
  for (std::size_t k = 0; k < built_.size(); ++k) {
    Entity& e = built_[k];
    if (matched_[k]) {
      if (e.is_player() && track_id_free && e.id > track_.newest_id) {
        e.id = track_.id;
        track_id_free = false;
      }
      continue;
    }
    if (e.is_player() && track_id_free) {
      e.id = track_.id;
      track_id_free = false;
    } else {
      e.id = ++last_id;
    }
    e.motion = {0, 0};
  }
}

void Observer::count_contacts() {
  overlap_now_.clear();
  entered_now_.clear();
  const Entity* hero = first_player(built_);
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

void Observer::plan_probes(std::uint64_t frame, bool probed) {
  const Entity* hero = first_player(built_);
  if (hero) {
    early_left_ = 0;
    // A player followed without bits of its own keeps answering what it answered before.
    const std::uint8_t raw = raw_bits(*hero, bits_);
    const bool answered = (raw & (kAnswersDirection | kAnswersJump)) != 0;
    const std::uint8_t bits = answered || track_.id != hero->id ? raw : track_.bits;
    // A character seen only in part (some sprites lost their bits, or blink apart from the
    // rest) keeps its size until it has looked smaller for a while.
    std::int16_t w = hero->w, h = hero->h;
    std::uint64_t sized = frame;
    if (track_.id == hero->id && hero->w * hero->h < track_.w * track_.h &&
        frame - track_.sized <= kSizeMemory) {
      w = track_.w;
      h = track_.h;
      sized = track_.sized;
    }
    track_ = Track{.id = hero->id,
                   .frame = frame,
                   .x = hero->x,
                   .y = hero->y,
                   .w = w,
                   .h = h,
                   .motion = hero->motion,
                   .bits = bits,
                   .palette_mask = hero->palette_mask,
                   .sized = sized,
                   .newest_id = last_id};
    // Its sprites that do not answer for themselves go on as the player's.
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      const bool mine = (hero->slots >> slot) & 1u;
      follow_[slot] = mine && responsive[slot] == 0 ? bits : 0;
    }
    return;
  }
  follow_.fill(0);
  if (track_.id != 0 && track_.frame + 1 == frame) {
    retry_at_ = frame + kLostWait;
    early_left_ = kEarlyProbes;
  } else if (probed && early_left_ > 0) {
    --early_left_;
    retry_at_ = frame + kRetryWait;
  }
}

// An entity that went while its look stayed where it was, drawn by the background now, came to
// rest as part of the playfield: a piece that landed, an explosion left as a crater. It was not
// taken away, and a game's counters do not follow it as they follow a pick-up. A game draws the
// background from a queue, so the look may show a frame or two after the sprite went; nothing
// may cover the place meanwhile, or the sprite's look could be another sprite's.
void Observer::find_settled(const nes::SpriteSource& in, const Shown& shown, std::uint64_t frame) {
  settled.clear();
  // A moving entity whose sprite slot shows a new one of the same look at once was not taken:
  // the game used the slot again (a spent bullet fired anew, a falling fruit caught and dropped
  // again). Which of the two it was only the game's counters can tell. A still one put back
  // elsewhere (food, a coin) is a pick-up as before.
  reused.clear();
  for (const Entity& old : unmatched_) {
    if (old.motion.first == 0 && old.motion.second == 0) continue;
    for (std::size_t k = 0; k < built_.size() && reused.size() < kGoneKept; ++k) {
      const Entity& e = built_[k];
      if (matched_[k] || (e.slots & old.slots) == 0 || e.palette_mask != old.palette_mask ||
          !std::ranges::equal(e.tile_list(), old.tile_list()))
        continue;
      reused.push_back(old.id);
      break;
    }
  }
  if (shown.picture.size() < nes::kFramePixels || shown.palette.size() < nes::kPaletteBytes || !previous) {
    for (Gone& g : gone_) g.id = 0;
    return;
  }
  for (const Entity& old : unmatched_) {
    if (old.parts > kGoneParts) continue;  // a wall of sprites is no piece
    Gone* place = &gone_[0];
    for (Gone& g : gone_) {
      if (g.id == 0 || g.frame < place->frame) place = &g;
      if (g.id == 0) break;
    }
    *place = Gone{.id = old.id, .frame = frame, .x = old.x, .y = old.y, .w = old.w, .h = old.h};
    for (std::uint64_t rest = old.slots; rest != 0 && place->parts < kGoneParts; rest &= rest - 1) {
      const std::size_t s = static_cast<std::size_t>(std::countr_zero(rest));
      place->sprites[place->parts] = (*previous)[s];
      place->flips[place->parts++] = flips_[s];
    }
  }
  for (Gone& g : gone_) {
    if (g.id == 0) continue;
    if (frame - g.frame > kSettleFrames) {
      g.id = 0;
      continue;
    }
    const bool covered = std::any_of(built_.begin(), built_.end(), [&](const Entity& e) {
      return e.x < g.x + g.w && g.x < e.x + e.w && e.y < g.y + g.h && g.y < e.y + e.h;
    });
    if (covered || !shows_in_background(g, in, shown)) continue;
    settled.push_back({.id = g.id, .gone = g.frame, .x = g.x, .y = g.y, .w = g.w, .h = g.h});
    g.id = 0;
  }
}

// Every pixel the sprites drew shows in the picture in the same colour, and enough of them
// differ from the backdrop that the match is a look, not an empty screen.
bool Observer::shows_in_background(const Gone& g, const nes::SpriteSource& in, const Shown& shown) const {
  const int backdrop = shade(shown.palette[0]);
  const int rows = nes::sprite_rows(in);
  int lit = 0;
  for (std::size_t k = 0; k < g.parts; ++k) {
    const Sprite& s = g.sprites[k];
    const bool flip_h = (g.flips[k] & 0x40) != 0, flip_v = (g.flips[k] & 0x80) != 0;
    for (int r = 0; r < rows; ++r) {
      const int y = s.y + r;
      if (y >= nes::kScreenHeight) break;
      const nes::TileRow planes = nes::sprite_row(in, s.tile, flip_v ? rows - 1 - r : r);
      for (int c = 0; c < 8; ++c) {
        const int x = s.x + c;
        if (x >= nes::kScreenWidth) break;
        const int v = nes::tile_pixel(planes.low, planes.high, flip_h ? 7 - c : c);
        if (v == 0) continue;
        const int colour = sprite_shade(shown.palette, s, static_cast<std::size_t>(v));
        const std::size_t at = static_cast<std::size_t>(y) * nes::kScreenWidth + static_cast<std::size_t>(x);
        if (shade(shown.picture[at]) != colour) return false;
        if (colour != backdrop) ++lit;
      }
    }
  }
  return lit >= kSettleLit;
}

void Observer::remember(const SpriteTable& current, std::uint64_t live, std::uint64_t frame) {
  for (std::uint64_t rest = live; rest != 0; rest &= rest - 1) {
    const std::size_t s = static_cast<std::size_t>(std::countr_zero(rest));
    const std::uint8_t bits = responsive[s] != 0 ? responsive[s] : follow_[s];
    if (bits != 0) memory_[s] = Remembered{.sprite = current[s], .bits = bits, .frame = frame};
  }
}

}  // namespace observe
