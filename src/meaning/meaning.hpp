#pragma once
// meaning::Meaning: learns, without knowing the game, which work-RAM bytes behave like the
// player's health, the score and a boss's health, which objects are enemies and which is a
// boss, and whether the game was most likely won or lost. Every conclusion is a guess.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nes/constants.hpp"
#include "observe/observer.hpp"

namespace meaning {

/// Evidence of one kind (health, score or boss health) for one RAM byte.
struct Tally {
  std::array<std::uint64_t, 4> ids{};  // recent event ids, newest first
  std::uint64_t last = 0;              // frame of the last counted event; 0 none
  std::uint16_t support = 0;           // counted events (saturating)
  std::uint16_t contradictions = 0;    // behaviour that does not fit (saturating)
  bool operator==(const Tally&) const = default;
};

struct CellTally {
  Tally health, score, boss;
  bool wide = false;          // the score here is the low byte of a little-endian 16-bit word
  std::uint64_t changed = 0;  // last frame the byte changed; 0 never seen changing
  std::uint16_t changes = 0;  // frames it changed on while watched (saturating): quiet bytes win ties
  std::uint16_t timely = 0;   // score events on the very frame the pick-up went (saturating)
  std::uint16_t gain = 0;     // points of the last score event
  std::uint16_t regular = 0;  // score events that gained as much as the one before (saturating)
  std::uint8_t steps = 0;     // counted health drops since the byte last rose (saturating)
  bool operator==(const CellTally&) const = default;
};

/// One learned counter.
struct Counter {
  bool learned = false;                // one RAM address currently stands out
  std::array<std::uint64_t, 4> ids{};  // the winning tally's recent event ids, newest first
  std::uint64_t address = 0;           // RAM index (low byte of a 16-bit score)
  std::uint64_t last_event = 0;        // frame of the last counted event
  std::uint16_t value = 0;             // the byte, or the 16-bit word for a wide score
  std::uint16_t support = 0;           // counted events
  bool operator==(const Counter&) const = default;
};

struct Sighting {
  std::uint32_t frames = 0;  // consecutive frames seen (saturating)
  bool moved = false;
  bool enemy = false;
  bool operator==(const Sighting&) const = default;
};

/// A frame number that may be unset.
struct Mark {
  bool set = false;
  std::uint64_t frame = 0;
};

/// 0 loss suspected, 1 win suspected, 2 nothing pending.
inline constexpr std::uint8_t kPendingLoss = 0;
inline constexpr std::uint8_t kPendingWin = 1;
inline constexpr std::uint8_t kPendingNone = 2;

inline constexpr std::string_view kLikelyLoss = "likely_loss";
inline constexpr std::string_view kLikelyWin = "likely_win";

class Meaning {
 public:
  /// Learns from one emulated frame: `ram` is CPU $0000-$07FF after the frame, `observer` has
  /// already seen the frame, `ab_held` says whether A or B is held (after the input rule).
  void update(std::uint64_t frame, std::span<const std::uint8_t, nes::kWorkRamBytes> ram,
              const observe::Observer& observer, bool ab_held);

  /// "player", "boss?", "enemy?" or "object" for an entity of the current frame.
  std::string_view label(const observe::Entity& entity) const;

  /// {"boss","damage_now","enemies","evidence","health","outcome","pending","score","score_gain_now"}.
  nlohmann::json report() const;

  /// The sighting of an object id, or nullptr when it is not present.
  const Sighting* sighting(std::uint64_t id) const;

  struct Contact {
    bool set = false;
    std::uint64_t frame = 0;
    std::uint64_t id = 0;
    std::uint64_t since = 0;  // first frame of the touch that is still going on (or just ended)
  };

  struct Box {
    std::int16_t x = 0, y = 0, w = 0, h = 0;
  };

  Contact contact;  // last frame exactly one object touched the player
  Mark ab_press;    // last rising edge of A or B
  Mark vanish;      // last frame an object the player touched went: a pick-up
  Mark hurt;        // first frame of the player's last blink that followed no jump: a hurt response
  Mark there;       // last frame the player, or sprites where it was last seen, were on screen
  Box last_box;     // the player where it was last seen
  Counter health, score, boss_health;
  std::optional<std::uint64_t> boss;         // id of the recognised boss
  std::optional<std::uint64_t> player_seen;  // last frame with a player
  std::optional<std::uint64_t> score_gain;   // last frame the learned score rose
  std::vector<std::uint8_t> snapshot;        // work RAM as of the previous frame
  std::vector<CellTally> cells;              // one per snapshot byte
  std::vector<std::uint64_t> touching;       // objects touching the player on the previous frame
  std::uint64_t pending_since = 0;
  std::uint8_t pending = kPendingNone;
  std::vector<std::pair<std::uint64_t, Sighting>> sightings;  // ordered by id
  std::optional<std::string> outcome;                         // kLikelyLoss or kLikelyWin
  std::uint16_t score_gain_now = 0;                           // points gained this frame
  bool ab_held = false;                                       // A or B held on the previous frame
  bool damage_now = false;                                    // health dropped this frame

 private:
  Sighting* find_sighting(std::uint64_t id);
  void learn(std::uint64_t frame, std::span<const std::uint8_t, nes::kWorkRamBytes> ram,
             const observe::Observer& observer, std::optional<std::uint64_t> recent_contact, bool ab_recent,
             std::optional<std::uint64_t> boss_target, bool score_allowed, bool hurt_now, bool vanished);

  void watch_player(std::uint64_t frame, const observe::Entity* player);
  void look_for_player(std::uint64_t frame, const observe::Observer& observer);
  void settle(std::uint64_t frame);
  void note_changes(std::uint64_t frame, std::span<const std::uint8_t, nes::kWorkRamBytes> ram);

  // A change held against a byte that a later event may still explain: a drop the player's hurt
  // response follows, or a rise the pick-up's vanishing follows.
  struct Doubt {
    std::uint16_t index = 0;
    std::uint16_t amount = 0;  // points of a score rise
    std::uint64_t frame = 0;
    bool carry = false;
    bool held_against = true;  // a contradiction was counted for it
  };

  std::vector<std::pair<std::uint64_t, Sighting>> kept_;  // scratch for the sightings pass
  std::vector<std::uint64_t> touching_now_;
  std::vector<std::uint64_t> touch_since_;  // per id of `touching`: first frame of its touch
  std::vector<std::uint64_t> since_now_;
  std::vector<std::uint64_t> candidates_;
  std::vector<Doubt> drops_;           // health drops without a contact, waiting for a hurt response
  std::vector<Doubt> rises_;           // score rises without a pick-up, waiting for one
  std::uint64_t presence_ = 0;         // bit n: the player was seen n frames ago
  std::uint64_t blink_from_ = 0;       // first frame of the short absences going on; 0 none
  int blinks_ = 0;                     // short absences since blink_from_
  Box before_blink_;                   // where the player was just before blink_from_
  std::uint64_t last_player_ = 0;      // id of the player when last seen
  std::uint64_t still_since_ = 0;      // first frame the player stood where it is now
  bool health_fell_ = false;           // the learned health byte fell to 0 this frame
  std::uint16_t score_confirmed_ = 0;  // points of rises the learned score had explained this frame
};

}  // namespace meaning
