#pragma once
// observe::Observer: turns sprite memory into tracked entities every frame, finds the player
// by probing throw-away console copies with the controller, and counts contacts with it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "nes/constants.hpp"
#include "nes/sprite.hpp"
#include "observe/entity.hpp"
#include "observe/probe.hpp"

namespace nes {
class Console;
}

namespace observe {

/// Runs the controller probe when the observer decides to; the console update uses probe().
class Prober {
 public:
  /// Fresh response bits per slot, or the display text of a failed console run.
  virtual base::Result<Responses> run() = 0;

 protected:
  ~Prober() = default;
};

/// What the finished picture says of the frame's sprites. A sprite in memory draws nothing while
/// sprite rendering is off, or when every colour of its pixels is the backdrop's (a screen faded
/// to black): such sprites are absent. Left at its defaults, every sprite with pixels draws.
struct Shown {
  bool sprites = true;                    // PPUMASK bit 4
  std::span<const std::uint8_t> palette;  // the 32 palette entries; empty: colours not known
  std::span<const std::uint8_t> picture;  // the colour of every pixel (low 6 bits); empty: not known
};

/// An entity that went while its look stayed on screen where it was, drawn by the background
/// now: it came to rest as part of the playfield (a landed piece, a crater), nobody took it.
struct Settled {
  std::uint64_t id = 0;
  std::uint64_t gone = 0;  // the frame it went; the background may show it a frame or two later
  std::int16_t x = 0, y = 0, w = 0, h = 0;
};

class Observer {
 public:
  /// Starts the probe's worker threads (kept for the whole process) if they do not run yet, so
  /// that they exist from the start of play rather than from the first probe.
  Observer();

  /// Observes the frame just run. `frame` is the Machine's counter, already advanced (first frame
  /// is 1); `force` is set only for an agent's explicit probe request. Returns the display text of
  /// a failed probe run (the frame is then not observed), otherwise nothing.
  std::optional<std::string> update(const nes::Console& console, std::uint64_t frame, bool force);

  /// The same update on the frame's sprites (only read during the call); a sprite height other
  /// than 8 or 16 makes it a no-op. `prober` is asked for response bits when a probe is due.
  std::optional<std::string> update(const nes::SpriteSource& sprites, std::uint64_t frame, bool force,
                                    Prober& prober);
  /// The same with what the picture showed of them.
  std::optional<std::string> update(const nes::SpriteSource& sprites, const Shown& shown, std::uint64_t frame,
                                    bool force, Prober& prober);

  /// The first entity whose role is "player", or nullptr. Valid until the next update.
  const Entity* player() const;

  std::vector<Entity> entities;             // this frame's entities, in creation order
  std::vector<std::uint64_t> entered;       // objects that began to overlap the player this frame
  std::vector<std::uint8_t> responsive;     // response bits per OAM slot; empty before the first update
  std::vector<std::uint64_t> overlapping;   // objects overlapping the player this frame
  std::vector<Settled> settled;             // entities seen this frame to have turned into background
  std::vector<std::uint64_t> reused;        // entities that went while a new one of their look took their slot
  std::optional<std::string> probe_error;   // last failed automatic probe (the Machine writes it)
  std::optional<SpriteTable> previous;      // sprite table of the last observed frame
  std::uint64_t probes = 0;                 // successful probes
  std::uint64_t overlap_entries = 0;        // running total of entries into overlap
  std::uint64_t missing_after_overlap = 0;  // objects that vanished while overlapping the player
  std::uint64_t last_probe = 0;             // frame at which the last probe started; 0 never
  std::uint64_t last_id = 0;                // last id handed out
  ProbeRun probe_run = ProbeRun::Parallel;  // how the console update runs its trials

 private:
  // A responsive sprite as last seen, so that one that blinks or hides for a while gets its
  // response bits back when it shows again.
  struct Remembered {
    Sprite sprite;
    std::uint8_t bits = 0;
    std::uint64_t frame = 0;  // last frame it was live; 0 never
  };
  // The player as last seen: who it is, where, and what it answered.
  struct Track {
    std::uint64_t id = 0;  // 0: no player seen yet
    std::uint64_t frame = 0;
    std::int16_t x = 0, y = 0, w = 0, h = 0;
    std::pair<std::int16_t, std::int16_t> motion{0, 0};
    std::uint8_t bits = 0;
    std::uint8_t palette_mask = 0;
    std::uint64_t sized = 0;  // last frame it showed at least this big
    std::uint64_t newest_id = 0;  // last id handed out by then
  };

  // Where the player would be now, going on as it went when last seen, and how far from there
  // it may show; nothing is expected once it has been away longer than the grace period.
  struct Expectation {
    bool tracked = false;
    int x = 0, y = 0, w = 0, h = 0, margin = 0;
    bool meets(const Entity& e) const;
  };
  // The entities chosen as the player this frame (bits over built_) and their union box, taken
  // relative to the first one so that a character across the screen's edge keeps one box.
  struct Character {
    std::uint64_t members = 0;
    std::size_t head = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint8_t colours = 0;
  };
  // Why the player found this frame does not stand without a probe to confirm it.
  enum class Doubt {
    None,
    Takeover,   // an object seen before, with bits from an old probe, would take the player's place
    LookAlike,  // of new look-alikes that answer nothing, the one where the player was would continue it
  };

  void trace_sprites(const SpriteTable& current, const SpriteTable& before, std::uint64_t live,
                     std::uint64_t frame, bool carry);
  void group(const SpriteTable& current, const SpriteTable& before, std::uint64_t live, int height);
  void match_ids();
  void choose_player(std::uint64_t frame, bool confirmed);
  Expectation expectation(std::uint64_t frame) const;
  int score_candidates(const Expectation& expect, std::array<int, kSlots>& scores) const;
  int cluster_top(const std::array<int, kSlots>& scores, int best, std::array<int, kSlots>& cluster) const;
  int pick_character(const std::array<int, kSlots>& cluster, int clusters, const Expectation& expect) const;
  bool taken_over(std::uint64_t members, const Expectation& expect) const;
  std::uint64_t follow_unanswering(const Expectation& expect, bool confirmed);
  Character gather(std::uint64_t members) const;
  void add_lost_parts(Character& c, const Expectation& expect) const;
  void make_player(const Character& c);
  void hand_out_ids(std::uint64_t frame);
  void count_contacts();
  void remember(const SpriteTable& current, std::uint64_t live, std::uint64_t frame);
  void plan_probes(std::uint64_t frame, bool probed);
  bool probe_due(std::uint64_t frame) const;

  // An entity that went, as it looked on its last frame, waiting a few frames for the
  // background to show it where it was.
  static constexpr std::size_t kGoneParts = 8;
 public:
  static constexpr std::size_t kGoneKept = 8;  // entities that went, waiting at once

 private:
  struct Gone {
    std::uint64_t id = 0;  // 0: the place is free
    std::uint64_t frame = 0;
    std::int16_t x = 0, y = 0, w = 0, h = 0;
    std::array<Sprite, kGoneParts> sprites{};
    std::array<std::uint8_t, kGoneParts> flips{};  // OAM attribute bits 6 (horizontal) and 7 (vertical)
    std::size_t parts = 0;
  };
  void find_settled(const nes::SpriteSource& in, const Shown& shown, std::uint64_t frame);
  bool shows_in_background(const Gone& g, const nes::SpriteSource& in, const Shown& shown) const;

  std::array<Gone, kGoneKept> gone_{};
  std::array<std::uint8_t, kSlots> flips_{};  // per slot of the last frame: its flip bits

  // Scratch kept between calls so a frame allocates nothing once warmed up.
  std::vector<Entity> built_;
  std::vector<Entity> unmatched_;
  std::vector<std::uint64_t> overlap_now_;
  std::vector<std::uint64_t> entered_now_;
  std::vector<std::uint8_t> matched_;  // per new entity: 1 when it took an old entity's id

  std::array<Remembered, kSlots> memory_{};
  std::array<std::int8_t, kSlots> origin_{};  // per slot: the last frame's slot of the same sprite, -1 none
  // The player's bits lent to its sprites that do not answer for themselves (it changed shape,
  // or showed again after hiding), carried along like the response bits; and per slot the bits
  // that decide grouping and directions: the slot's own response bits, else the lent ones.
  Responses follow_{};
  Responses bits_{};
  Track track_;
  Doubt doubt_ = Doubt::None;  // of the last choice of the player
  std::uint64_t retry_at_ = 0;  // earliest frame of the next early probe while the player is lost
  int early_left_ = 0;          // early probes still to come for this loss
};

}  // namespace observe
