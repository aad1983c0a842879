#pragma once
// meaning::Meaning: learns, without knowing the game, which work-RAM bytes behave like the
// player's health, the score and a boss's health, which objects are enemies and which is a
// boss, and whether the game was most likely won or lost. Every conclusion is a guess.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meaning/experiment.hpp"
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
  bool wide = false;    // the score here is the low byte of a little-endian 16-bit word
  bool digits = false;  // the score here is the last of its digits, one per byte, most significant first
  std::uint64_t changed = 0;  // last frame the byte changed; 0 never seen changing
  std::uint16_t changes = 0;  // frames it changed on while watched (saturating): quiet bytes win ties
  std::uint16_t timely = 0;   // score events on the very frame the pick-up went (saturating)
  std::uint16_t gain = 0;     // points of the last score event
  std::uint16_t regular = 0;  // score events that gained as much as the one before (saturating)
  std::uint8_t steps = 0;     // counted health drops since the byte last rose (saturating)
  std::uint32_t trail = 0;    // a hash of the frames it changed on: copies moving in lock-step share it
  std::uint16_t answer = 0;   // what the game answered when asked about the byte (kAnswer* bits)
  std::uint64_t asked = 0;    // frame of the last trial that asked about it; 0 never
  std::uint64_t loose = 0;    // a drop with no touch that no answer has let count yet; 0 none
  bool loose_against = false; // that drop was held against the byte
  std::uint16_t paces = 0;    // small rises too quick for a held value: a pace (saturating)
  bool operator==(const CellTally&) const = default;
};

/// CellTally::answer bits. Shown: a change of the byte showed in a compact, still box of the
/// picture (a status bar). Fate: at zero the player blinked, went or the scene turned. Silent: one
/// trial saw no change at all. Refuted: the game wrote it back (a copy or scratch), a change of it
/// spread over the picture (a playfield), or two trials saw nothing: never health or score.
inline constexpr std::uint16_t kAnswerShown = 1;
inline constexpr std::uint16_t kAnswerFate = 2;
inline constexpr std::uint16_t kAnswerSilent = 4;
inline constexpr std::uint16_t kAnswerRefuted = 8;
/// A step showed in a compact, still box away from the edges: a playfield cell or a piece.
inline constexpr std::uint16_t kAnswerInside = 16;
/// Left alone, the byte fell by itself (a clock); or it held still (Still) when the game was asked.
inline constexpr std::uint16_t kAnswerTicks = 32;
inline constexpr std::uint16_t kAnswerStill = 64;
/// The game has answered some trial about the byte.
inline constexpr std::uint16_t kAnswerHeard = 128;
/// The fate at zero came where the player stood, or the whole scene turned (not a boss far off).
inline constexpr std::uint16_t kAnswerNear = 256;
/// A byte rising at a pace, shown, that stopped when the scene froze out of play and that a new
/// run set back: the run's own score (points with time or distance).
inline constexpr std::uint16_t kAnswerRun = 512;

/// What Meaning reads of the console after a frame.
struct Memory {
  std::span<const std::uint8_t, nes::kWorkRamBytes> ram;  // CPU $0000-$07FF
  std::span<const std::uint8_t> cart_ram = {};            // CPU $6000-$7FFF where the board has RAM there
  int oam_page = -1;  // the RAM page the game copies to sprite memory; -1 none seen
};

/// The CPU address of Meaning's byte `index`: work RAM first, then the cartridge RAM.
constexpr std::uint64_t address_of(std::size_t index) {
  return index < nes::kWorkRamBytes ? index : 0x6000 + (index - nes::kWorkRamBytes);
}

/// One learned counter.
struct Counter {
  bool learned = false;                // one RAM address currently stands out
  std::array<std::uint64_t, 4> ids{};  // the winning tally's recent event ids, newest first
  std::uint64_t address = 0;           // CPU address (low byte of a 16-bit score)
  std::size_t index = 0;               // Meaning's index of the byte (address_of gives the address)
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
  /// The same with the cartridge RAM and the sprite page, where the caller knows them.
  void update(std::uint64_t frame, const Memory& memory, const observe::Observer& observer, bool ab_held);
  /// The same on the console itself: it also asks the game about its strongest candidates, on
  /// copies of `console` run by the lab (see experiment.hpp), and takes the answers that came.
  void update(std::uint64_t frame, const nes::Console& console, const observe::Observer& observer,
              bool ab_held);

  /// How the lab runs its trials; set before the first console update.
  LabRun lab_run = LabRun::Worker;
  /// Makes the lab now (the first console update makes it otherwise), so that a worker's thread
  /// exists from the start of play, not from some frame in the middle of it; with `console` the
  /// lab's copies are made now too, and no trial allocates.
  void start_lab(const nes::Console* console = nullptr);
  /// Forgets everything learned (a jump in the game's time: its frames would read as fresh
  /// evidence) but keeps the lab, its thread and its copies; an answer still out is taken as usual.
  void restart();
  /// The lab, once made; nullptr before.
  const Lab* lab() const { return lab_.lab.get(); }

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
  // What the whole frame says, the same for every byte the cell evidence weighs.
  struct Moment {
    std::optional<std::uint64_t> recent_contact;  // the object that touched the player lately
    std::optional<std::uint64_t> boss_target;     // what a hit by the player's own action aims at
    bool crowd = false;      // several objects touch the player at once: which one hit is unsure
    bool ab_recent = false;  // A or B pressed lately
    bool score_allowed = false;
    bool hurt_now = false;  // the player's hurt response began to show this frame
    bool vanished = false;  // a touched object went this frame
    bool shown_only = false;  // the gate is open only for bytes the game shows: the slot was used again
    bool boss_vanished = false;
    bool pick_up = false;      // touching something, or it just went
    bool away_lately = false;  // the player was off screen within the last 32 frames
    bool long_still_touch = false;
  };

  // The few strongest bytes of one kind, as the cell evidence passes them, to ask the game about:
  // by standing, then the quieter first (scratch bytes change every frame, counters seldom).
  struct Shortlist {
    static constexpr std::size_t kLength = kQuestions / 2;
    std::array<std::size_t, kLength> index{};
    std::array<std::int64_t, kLength> standing{};
    std::size_t count = 0;
    void offer(std::size_t i, std::int64_t s) {
      std::size_t at = count < kLength ? count++ : kLength;
      while (at > 0 && standing[at - 1] < s) {
        if (at < kLength) {
          index[at] = index[at - 1];
          standing[at] = standing[at - 1];
        }
        --at;
      }
      if (at < kLength) {
        index[at] = i;
        standing[at] = s;
      }
    }
  };

  // This frame's changes that the rules held back for want of a touch or a pick-up.
  struct Unexplained {
    static constexpr std::size_t kLength = 4;
    std::array<std::size_t, kLength> index{};
    std::array<bool, kLength> life{};
    std::size_t count = 0;
    void note(std::size_t i, bool is_life) {
      if (count == kLength) return;
      index[count] = i;
      life[count++] = is_life;
    }
  };

  Sighting* find_sighting(std::uint64_t id);
  void add_question(Trial& trial, std::uint64_t frame, std::size_t i, bool life, bool clock = false);
  bool may_ask(std::uint64_t frame, std::size_t i, bool clock) const;
  bool anything_to_ask(std::uint64_t frame) const;
  void read_memory(const Memory& memory);
  void watch_player(std::uint64_t frame, const observe::Entity* player);
  void track_sightings(std::uint64_t frame, const observe::Observer& observer, const observe::Entity* player);
  bool note_vanishing(std::uint64_t frame, const observe::Observer& observer, const observe::Entity* player);
  void note_settled(std::uint64_t frame, const observe::Observer& observer);
  bool on_playfield(const Area& box) const;
  void note_gated(std::size_t i);
  void note_contact(std::uint64_t frame, Moment& moment);
  void open_score_gate(std::uint64_t frame, Moment& moment);
  void look_for_player(std::uint64_t frame, const observe::Observer& observer);
  void settle(std::uint64_t frame);
  void note_changes(std::uint64_t frame);
  // The values a byte's score evidence compares, and the carries that made them.
  struct Reading {
    bool carry = false;        // a 16-bit word's low byte wrapped while the next byte stepped on
    bool digit_carry = false;  // a digit wrapped from 9 to 0 while the digits before it stepped on
    int old_value = 0, new_value = 0;
  };
  struct Rankings;

  void learn(std::uint64_t frame, const observe::Observer& observer, const Moment& moment);
  Reading read_value(std::size_t i) const;
  void weigh_cell(std::uint64_t frame, std::size_t i, const observe::Observer& observer,
                  const Moment& moment);
  void rank_cell(std::uint64_t frame, std::size_t i, bool asking, Rankings& rank);
  void explain_late(std::uint64_t frame, const Moment& moment, const Counter& score_before);
  void weigh_health(std::uint64_t frame, std::size_t i, int old_byte, int new_byte, bool drop, bool held,
                    const Moment& moment);
  void note_pace(std::uint64_t frame, std::size_t i);
  void weigh_run_score(std::uint64_t frame, std::size_t i, int old_value, int new_value, bool carry);
  std::size_t pace_that_stopped(std::uint64_t froze) const;
  bool ended_at_touch(std::uint64_t froze) const;
  void weigh_score(std::uint64_t frame, std::size_t i, int old_value, int new_value, bool carry, bool usable,
                   bool held, const Moment& moment);
  bool shadow_coordinate(std::size_t i, int old_byte, int new_byte, const observe::Observer& observer) const;
  bool lock_step(std::size_t a, std::size_t b) const;
  void choose_counters(std::uint64_t frame, const Counter& score_before);
  void mark_enemies();
  void follow_boss(std::uint64_t frame, bool boss_vanished);
  void judge_outcome(std::uint64_t frame);
  void ask_game(std::uint64_t frame, const nes::Console& console);
  void watch_scene(std::uint64_t frame, const nes::Console& console);
  bool ask_ending(std::uint64_t frame, const nes::Console& console, Lab& lab);
  void take_answers(const Trial& trial);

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
  std::vector<std::uint8_t> current_;  // this frame's bytes: work RAM, then the cartridge RAM
  std::vector<std::uint8_t> active_;   // per byte: 1 while it has evidence to keep weighing
  int oam_page_ = -1;
  bool game_shows_ = false;         // some byte's change showed in the picture
  bool candidate_changed_ = false;  // a byte with counted events changed this frame
  bool cart_seen_ = false;          // the cartridge RAM is watched (from its first use on)
  bool wrapped_ = false;            // the learned health stepped below zero and wrapped this frame
  bool vanish_reused_ = false;      // every touched object that went at `vanish` had its slot used again
  bool came_to_rest_ = false;       // an object the player touched turned into background this frame
  bool taken_back_ = false;         // ... seen late: the vanishing it made was taken back this frame
  int wrap_value_ = -1;             // what it wrapped to, while it still holds that; -1 none
  std::uint64_t next_ask_ = 0;      // earliest frame of the next trial
  // The scene holding still: the picture (one row in four) as of the last frame, the frames it
  // has held still, which of the last 64 frames it changed on, and how often it changed in the
  // 63 frames before it froze.
  std::vector<std::uint8_t> rows_;
  std::uint32_t still_ = 0;
  std::uint64_t look_since_ = 0;  // the frame the picture last changed (or froze) while it holds still
  Area blink_box_;                // where it changed since it froze (a blinking prompt); w 0 nowhere
  std::uint64_t motion_ = 0;
  int moved_before_ = 0;
  Mark pause_press_;                // last press of Start or Select: a pause freezes a scene too
  std::uint8_t buttons_held_ = 0;   // player one's buttons on the last frame
  bool ending_asked_ = false;       // the game was asked whether this freeze ended the run
  bool run_ended_ = false;          // it answered yes, and the scene still holds still
  bool ended_life_ = false;         // the counter a new run set afresh was the health (else the score)
  std::uint8_t loss_evidence_ = 0;  // what the loss rests on (kEvidence* in meaning.cpp)
  // The lab belongs to one Meaning: a copy starts without one (and makes its own when it is
  // first updated on a console); a trial out for the original stays the original's.
  struct OwnLab {
    std::unique_ptr<Lab> lab;
    OwnLab() = default;
    OwnLab(const OwnLab&) {}
    OwnLab(OwnLab&&) noexcept = default;
    OwnLab& operator=(const OwnLab& other) {
      if (this != &other) lab.reset();
      return *this;
    }
    OwnLab& operator=(OwnLab&&) noexcept = default;
  };
  // Where things came to rest as background: one bit per 8x8 cell of the screen, rows of 32.
  static constexpr std::size_t kPlayfieldCells = nes::kScreenWidth / 8 * (nes::kScreenHeight / 8);
  std::array<std::uint64_t, kPlayfieldCells / 64> playfield_{};
  // The touched objects whose going opened the score gate at `vanish`, and the score events the
  // open gate let count since: both taken back when one of them shows in the background late.
  static constexpr std::size_t kGated = 8;
  std::array<std::uint64_t, 4> vanished_ids_{};
  std::array<std::uint16_t, kGated> gated_{};
  std::size_t gated_count_ = 0;
  Shortlist ask_health_, ask_score_;  // this frame's candidates for a trial
  Unexplained unexplained_;
  // Life questions waiting for the next trial: bytes that dropped with nothing touching the player
  // (only the answer lets such drops count; `clock`: whether it falls by itself matters too), and
  // the learned health on reaching zero (no loss before the game has answered for it). Such a
  // change may come while the lab is busy or just after a trial.
  struct Waiting {
    static constexpr std::size_t kLength = 4;
    std::array<std::size_t, kLength> index{};
    std::array<bool, kLength> clock{};
    std::size_t count = 0;
    void note(std::size_t i, bool is_clock) {
      if (count == kLength || std::find(index.begin(), index.begin() + count, i) != index.begin() + count) return;
      clock[count] = is_clock;
      index[count++] = i;
    }
  };
  Waiting waiting_;
  // Bytes rising at a pace this frame, to ask whether the game shows them; and those it showed,
  // candidates for the score of a run once a run ends.
  Unexplained pace_;
  std::array<std::size_t, 4> paces_shown_{};
  std::size_t paces_shown_count_ = 0;
  std::size_t ending_pace_ = std::numeric_limits<std::size_t>::max();  // the byte a run's end was asked about
  OwnLab lab_;
};

}  // namespace meaning
