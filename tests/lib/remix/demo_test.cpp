// The remix through lib::Machine on the demo cartridge Pellomar, with scripted play: challenges
// end as the game goes, painting touches only the player, restore gives the plain game back,
// and the inspection report keeps to its members.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lib/machine.hpp"
#include "nes/console.hpp"
#include "pilot.hpp"
#include "remix/patch.hpp"

namespace {

using nlohmann::json;
using remix_test::kA;
using remix_test::kLeft;
using remix_test::Pilot;

// Returns the machine by move, so each test owns a freshly loaded game and nothing carries over
// between tests.
lib::Machine demo() {
  auto m = lib::Machine::load_demo();
  EXPECT_TRUE(m) << m.error();
  return std::move(*m);
}

// Uses EXPECT because ASSERT can only be used in functions returning void. On unreadable text the
// failure is recorded and an empty patch is returned, so the test carries on without reading a
// missing value.
remix::Patch patch(std::string_view text) {
  auto p = remix::read_patch(text);
  EXPECT_TRUE(p) << p.error();
  return p ? *p : remix::Patch{};
}

// A set makes the comparison independent of member order, and a mismatch prints both sets of
// names.
std::set<std::string> keys(const json& object) {
  std::set<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
  return out;
}

// Every object at every level of the report has exactly its own members, so a member added
// later (a RAM address, a tile, picture bytes) fails here until it is looked at.
void expect_report_shape(const json& report) {
  // Attaches the whole report to a failure, since the sets of names alone do not show which entity
  // or counter was wrong.
  SCOPED_TRACE(report.dump());
  EXPECT_EQ(keys(report),
            (std::set<std::string>{"entities", "frame", "generation", "last_probe", "logic", "observations",
                                   "player", "probe", "probe_error", "remix", "rule", "semantics", "voxel"}));
  // With no entities this loop checks nothing, as in the report right after loading; tests that
  // have found the player cover the members of an entity.
  for (const json& e : report.at("entities")) {
    EXPECT_EQ(keys(e), (std::set<std::string>{"directions", "h", "id", "motion", "palettes", "parts", "role",
                                              "w", "x", "y"}));
    for (const json& d : e.at("directions")) EXPECT_TRUE(d.is_string());
    EXPECT_EQ(e.at("motion").size(), 2u);
  }
  EXPECT_EQ(keys(report.at("logic")),
            (std::set<std::string>{"contact_effect", "movement", "responsive_inputs"}));
  EXPECT_EQ(keys(report.at("observations")),
            (std::set<std::string>{"missing_after_overlap", "overlap_entries"}));
  EXPECT_EQ(keys(report.at("remix")),
            (std::set<std::string>{"art", "assist_active", "assist_hp", "custom_motif", "elapsed_frames",
                                   "entity", "goal", "hits", "objects", "points", "points_gained", "result",
                                   "reverse_left", "target"}));
  // at() throws on a missing member, while operator[] on a const json requires the member to
  // exist.
  const json& s = report.at("semantics");
  EXPECT_EQ(keys(s), (std::set<std::string>{"boss", "damage_now", "enemies", "evidence", "health", "outcome",
                                            "pending", "score", "score_gain_now"}));
  EXPECT_EQ(keys(s.at("boss")), (std::set<std::string>{"health", "id"}));
  // Health, score and the boss's health share one form. A likely counter has four members; any
  // other must be exactly status "unknown" with a null value, so a half-learned number cannot show
  // up in the report.
  for (const json* counter : {&s.at("health"), &s.at("score"), &s.at("boss").at("health")}) {
    if (counter->at("status") == "likely") {
      EXPECT_EQ(keys(*counter), (std::set<std::string>{"last_event", "status", "support", "value"}));
    } else {
      EXPECT_EQ(*counter, (json{{"status", "unknown"}, {"value", nullptr}}));
    }
  }
  for (const json& id : s.at("enemies")) EXPECT_TRUE(id.is_number_unsigned());
  // Compact, sorted and stable: the text reads back to itself.
  const std::string text = report.dump();
  // Object keys are kept sorted, so parsing the text and writing it again must give the same
  // bytes.
  EXPECT_EQ(json::parse(text).dump(), text);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// No frame has been stepped, so this fixes what the report says before anything is known: null for
// the player and the probe error, an empty entity list, and "uncertain" or "unknown" rather than
// missing members.
TEST(DemoRemix, ReportRightAfterLoading) {
  lib::Machine m = demo();
  const json report = m.inspect();
  expect_report_shape(report);
  EXPECT_EQ(report["generation"], m.generation());
  EXPECT_EQ(report["frame"], 0);
  EXPECT_TRUE(report["entities"].empty());
  EXPECT_TRUE(report["player"].is_null());
  EXPECT_EQ(report["probe"], 0);
  EXPECT_EQ(report["last_probe"], 0);
  EXPECT_TRUE(report["probe_error"].is_null());
  // The inner lists are name and value pairs, which nlohmann::json turns into an object.
  // json::array() is spelled out because empty braces would give null.
  EXPECT_EQ(report["logic"], (json{{"movement", "uncertain"},
                                   {"responsive_inputs", json::array()},
                                   {"contact_effect", "unconfirmed"}}));
  EXPECT_EQ(report["semantics"]["health"]["status"], "unknown");
  EXPECT_EQ(report["semantics"]["score"]["status"], "unknown");
  EXPECT_EQ(report["remix"]["goal"], "off");
  EXPECT_EQ(report["remix"]["target"], "player");
  EXPECT_TRUE(report["remix"]["result"].is_null());
}

// Finding the player involves at least one probe, so the report is checked first with what that
// taught and then again after one more, forced probe.
TEST(DemoRemix, ReportNamesThePlayerAndTheGemsAndIsStable) {
  lib::Machine m = demo();
  Pilot pilot{m};
  ASSERT_TRUE(pilot.find_player());
  const json report = m.inspect();
  expect_report_shape(report);
  // Two reports with no step between them must match to the byte, so inspecting may not advance a
  // counter or trigger a probe.
  EXPECT_EQ(m.inspect().dump(), report.dump()) << "inspecting changes nothing";
  ASSERT_FALSE(report["player"].is_null());
  EXPECT_EQ(report["player"], pilot.player()->id);
  EXPECT_EQ(report["logic"]["movement"], "two_axis");
  EXPECT_EQ(report["logic"]["responsive_inputs"], (json{"left", "right", "up", "down", "a", "b"}));
  EXPECT_GE(report["probe"], 1);
  // The three gems of pellomar.s: 8 x 8 objects at their fixed places.
  std::vector<std::pair<int, int>> gems;
  for (const json& e : report["entities"]) {
    if (e["role"] == "object" && e["w"] == 8 && e["h"] == 8) gems.emplace_back(e["x"], e["y"]);
  }
  // Sorting by x and then y makes the comparison independent of the order in which entities are
  // listed.
  std::ranges::sort(gems);
  EXPECT_EQ(gems, (std::vector<std::pair<int, int>>{{40, 184}, {120, 72}, {216, 176}}));

  // The forced probe of live.probe runs at once and shows in the next report.
  const auto probed = m.observer().update(m.console(), m.frame(), true);
  // update() hands back an error text when a probe fails, so an empty result means success.
  EXPECT_FALSE(probed.has_value()) << *probed;
  const json after = m.inspect();
  // Compared with the earlier report rather than a fixed number, because how many probes it takes
  // to find the player is not what is tested here.
  EXPECT_EQ(after["probe"], report["probe"].get<int>() + 1);
  EXPECT_EQ(after["last_probe"], m.frame());
  EXPECT_TRUE(after["probe_error"].is_null());
}

// One step without a search for the player leaves the collect goal nothing to work with, so the
// patch is refused. It also carries a rule, voxel and art, and none of these may stay behind: a
// patch goes in whole or not at all.
TEST(DemoRemix, RefusedPatchLeavesTheGameAsItWas) {
  lib::Machine m = demo();
  ASSERT_TRUE(m.step(0));
  const json before = m.inspect();
  const auto refused = m.apply(patch(R"({"goal":"collect","rule":4,"voxel":true,"art":2})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Goal requires a detected player and at least one object");
  EXPECT_EQ(m.inspect(), before);
  EXPECT_EQ(m.recipe().rule, 0);
  EXPECT_FALSE(m.recipe().voxel);
  EXPECT_EQ(m.remix(), remix::Remix{});
  // Comparing addresses rather than bytes shows that pixels() hands out the console's own picture
  // and made no painted copy.
  EXPECT_EQ(m.pixels().data(), m.console().view().rgba.data()) << "nothing is painted";
}

// Every object counts as something to avoid, gems included, which is why the HUD reads 0/5. The
// patch gives no seconds, so the 20.0 shown is the default time.
TEST(DemoRemix, AvoidEndsHitOnTheFirstEnemyTouch) {
  lib::Machine m = demo();
  Pilot pilot{m};
  ASSERT_TRUE(pilot.find_player());
  ASSERT_TRUE(m.apply(patch(R"({"goal":"avoid"})")));
  const std::size_t objects = m.remix().objects.size();
  EXPECT_EQ(objects, 5u) << "three gems and two beasts";
  EXPECT_EQ(m.remix().hud(), "AVOID   0/5   20.0s   Move to start");
  const observe::Entity* beast = nullptr;
  for (const observe::Entity& e : m.observer().entities) {
    if (e.w == 16 && e.x == 176) beast = &e;  // beast B, asleep at its post
  }
  ASSERT_NE(beast, nullptr);
  // The id is kept because the pointer refers to the observer's entity list, which changes as the
  // game steps.
  const std::uint64_t beast_id = beast->id;
  std::vector<std::uint64_t> entered_first;
  // Beast B's position is read once, before the walk begins. The walk is to end as soon as a
  // result exists, so the checks below see the state of that very frame.
  ASSERT_TRUE(pilot.go(beast->x + 8, beast->y + 8, 300, [&] {
    if (entered_first.empty()) entered_first = m.observer().entered;
    return m.remix().result.has_value();
  }));
  EXPECT_EQ(m.remix().result, "hit");
  EXPECT_EQ(m.remix().hits, std::vector<std::uint64_t>{beast_id});
  EXPECT_EQ(m.observer().entered, std::vector<std::uint64_t>{beast_id}) << "on the frame of the first touch";
  // The 13 characters are "AVOID", three spaces, "1/5" and two spaces; the time that follows
  // depends on the route.
  EXPECT_EQ(m.remix().hud().substr(0, 13), "AVOID   1/5  ");
  EXPECT_TRUE(m.remix().hud().ends_with("s   hit"));
  // json{beast_id} builds an array with one element, the form in which hits are reported.
  EXPECT_EQ(m.inspect()["remix"]["hits"], json{beast_id});
}

// Reversal and rule 7 each exchange Left and Right, so both together cancel out. Each case presses
// Left once during the reversal and once after it, and the player's x must move in opposite
// directions the two times.
TEST(DemoRemix, ContactReversalSwapsLeftAndRightAfterATouch) {
  // Apart from setting up the pilot, flipped decides which way Left should move the player: with
  // rule 7 it goes left during the reversal and right afterwards, without it the other way round.
  struct Case {
    const char* patch;
    bool flipped;  // rule 7 on: Left and Right are exchanged before the touch
    const char* why;
  } cases[] = {
      {R"({"reverse_frames":120})", false, "reversal alone: Left acts as Right"},
      {R"({"reverse_frames":120,"rule":7})", true,
       "reversal and Flip left-right: exchanged twice, Left is Left"},
      {R"({"reverse_frames":120,"goal":"avoid","seconds":300})", false,
       "an avoid challenge the touch has finished: the reversal still runs out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    lib::Machine m = demo();
    Pilot pilot{m};
    ASSERT_TRUE(pilot.find_player());
    ASSERT_TRUE(m.apply(patch(c.patch)));
    // Set after the patch is applied and not before, because finding the player took place with
    // the controls not yet exchanged.
    pilot.mirrored = c.flipped;
    const observe::Entity* beast = nullptr;
    for (const observe::Entity& e : m.observer().entities) {
      if (e.w == 16 && e.x == 176) beast = &e;  // beast B, asleep at its post
    }
    ASSERT_NE(beast, nullptr);
    const std::uint64_t beast_id = beast->id;
    // Stops on the touch that starts the reversal, so the full 120 frames are still left in the
    // check below.
    ASSERT_TRUE(pilot.go(beast->x + 8, beast->y + 8, 300, [&] { return m.remix().reversing(); }));
    EXPECT_EQ(m.remix().reverse_left, 120);
    EXPECT_EQ(m.observer().entered, std::vector<std::uint64_t>{beast_id});
    // Walk clear of the beast (Down is never exchanged), then press Left.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(pilot.step(remix_test::kDown));
    // Measured after the walk down, so the comparison covers only the five frames of Left.
    const int x = pilot.player()->x;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pilot.step(kLeft));
    if (c.flipped) {
      EXPECT_LT(pilot.player()->x, x);
    } else {
      EXPECT_GT(pilot.player()->x, x);
    }
    // 120 frames less 20 of Down and 5 of Left leaves 95; the count falls by one a frame whatever
    // is pressed.
    EXPECT_EQ(m.remix().reverse_left, 95);
    EXPECT_EQ(m.inspect()["remix"]["reverse_left"], 95);
    // Runs the count down to exactly 0. Down is used again so that the wait does not depend on
    // which way Left and Right work.
    for (int i = 0; i < 95; ++i) ASSERT_TRUE(pilot.step(remix_test::kDown));
    EXPECT_FALSE(m.remix().reversing());
    const int later = pilot.player()->x;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pilot.step(kLeft));
    if (c.flipped) {
      EXPECT_GT(pilot.player()->x, later) << "the reversal is over: rule 7 alone";
    } else {
      EXPECT_LT(pilot.player()->x, later) << "the reversal is over";
    }
  }
}

// The same rule 2 is tried with the goal off and with an avoid goal, whose 300 seconds keep it
// from running out during the test. The recipe shows rule 2 both times; only the relay's own state
// tells whether it ran.
TEST(DemoRemix, GemRelayRunsOnlyWhileTheGoalIsOff) {
  for (const char* text : {R"({"rule":2})", R"({"rule":2,"goal":"avoid","seconds":300})"}) {
    SCOPED_TRACE(text);
    lib::Machine m = demo();
    Pilot pilot{m};
    ASSERT_TRUE(pilot.find_player());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(m.step(0));
    ASSERT_TRUE(m.apply(patch(text)));
    EXPECT_EQ(m.recipe().rule, 2);
    // Challenges wait for the player to move, so Up is held instead of stepping with no buttons.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(pilot.step(remix_test::kUp));
    if (m.remix().patch.goal == remix::Goal::Off) {
      EXPECT_GT(m.relay().count, 0) << "the relay's clock runs once the player moves";
    } else {
      EXPECT_EQ(m.relay(), lib::Relay{}) << "the remix challenge replaces the relay's";
      // Movement starts on the first of the 30 steps, so each of them is counted.
      EXPECT_EQ(m.remix().elapsed_frames, 30u);
    }
  }
}

TEST(DemoRemix, HeartOnThePlayerChangesOnlyThePlayersPixelsAndRestoreGivesThemBack) {
  lib::Machine m = demo();
  Pilot pilot{m};
  ASSERT_TRUE(pilot.find_player());
  ASSERT_EQ(m.apply(patch(R"({"art":2})")), base::Status{});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pilot.step(remix_test::kUp));

  const auto untouched_view = m.console().view().rgba;
  // The bytes are copied because the view refers to the console's own picture; the later
  // comparison needs the picture as it was here.
  const std::vector<std::uint8_t> untouched(untouched_view.begin(), untouched_view.end());
  const auto painted = m.pixels();
  EXPECT_NE(painted.data(), untouched_view.data()) << "painting works on a copy";
  // A copy of the entity, so its box stays the one that belongs to the picture being compared.
  const observe::Entity p = *pilot.player();
  std::size_t changed = 0, heart_red = 0;
  // Each pixel takes four bytes, and rows are 256 pixels wide. Pixel 18500 is x 68, y 72, since 72
  // * 256 is 18432, and its bytes start at 74000.
  for (std::size_t i = 0; i < nes::kFramePixels; ++i) {
    const int x = static_cast<int>(i % 256), y = static_cast<int>(i / 256);
    const bool same = std::equal(painted.begin() + static_cast<std::ptrdiff_t>(i * 4),
                                 painted.begin() + static_cast<std::ptrdiff_t>(i * 4 + 4),
                                 untouched.begin() + static_cast<std::ptrdiff_t>(i * 4));
    if (same) continue;
    ++changed;
    // The box includes its left and top edges but not x + w and y + h, which already belong to the
    // neighbouring pixels.
    EXPECT_TRUE(x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h) << x << "," << y;
    EXPECT_EQ(painted[i * 4 + 3], untouched[i * 4 + 3]) << "alpha stays";
    if (painted[i * 4] == 255 && painted[i * 4 + 1] == 83 && painted[i * 4 + 2] == 121) ++heart_red;
  }
  // Lower bounds are needed here: if nothing had been painted, the checks inside the loop would
  // never run and the test would pass.
  EXPECT_GT(changed, 40u);
  EXPECT_GT(heart_red, 10u) << "digit 2 of the Heart in (255, 83, 121)";
  EXPECT_EQ(m.inspect()["remix"]["art"], 2);

  // No frame is stepped between the copy and this call, so any byte that differs below comes from
  // painting and not from the game moving on.
  m.restore();
  const auto plain = m.pixels();
  EXPECT_EQ(plain.data(), m.console().view().rgba.data()) << "no copy once nothing is painted";
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), untouched.begin()))
      << "the untouched picture, byte for byte";
  EXPECT_EQ(m.pixels().data(), plain.data());
}

// Changes everything a restore has to undo, namely a CHR tile, rule, voxel, art and a goal, and
// then separates what must go back to its default from what must stay: the frame, the generation
// and the observer's probes.
TEST(DemoRemix, RestoreReturnsThePlainGameWithoutReloading) {
  lib::Machine m = demo();
  Pilot pilot{m};
  ASSERT_TRUE(pilot.find_player());
  ASSERT_TRUE(m.replace(0x10, 2)) << "a CHR tile replaced with the Heart";
  ASSERT_TRUE(m.apply(patch(R"({"rule":3,"voxel":true,"art":1,"goal":"avoid"})")));
  EXPECT_EQ(m.recipe().rule, 3);
  EXPECT_TRUE(m.recipe().voxel);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pilot.step(remix_test::kUp));
  // Noted just before the restore. A restore that reloaded the cartridge or stepped the game would
  // change at least one of them.
  const std::uint64_t frame = m.frame(), generation = m.generation(), probes = m.observer().probes;

  m.restore();
  EXPECT_EQ(m.recipe().rule, 0);
  EXPECT_FALSE(m.recipe().voxel);
  EXPECT_EQ(m.recipe().art, 0);
  EXPECT_EQ(m.remix(), remix::Remix{});
  EXPECT_EQ(m.pixels().data(), m.console().view().rgba.data()) << "sprites unpainted";
  EXPECT_EQ(m.relay(), lib::Relay{});
  // The console's CHR is what the game draws from and m.chr() is the cartridge's own; the replaced
  // tile must no longer make them differ.
  const auto chr = m.console().chr();
  EXPECT_TRUE(std::equal(chr.begin(), chr.end(), m.chr().begin(), m.chr().end()))
      << "the cartridge's own tiles";
  EXPECT_EQ(m.frame(), frame);
  EXPECT_EQ(m.generation(), generation);
  EXPECT_EQ(m.observer().probes, probes) << "the observer keeps what it knows";
  const json report = m.inspect();
  EXPECT_EQ(report["rule"], 0);
  EXPECT_EQ(report["voxel"], false);
  EXPECT_EQ(report["remix"]["goal"], "off");
  ASSERT_TRUE(m.step(0)) << "the game keeps running";
}

// The long road of pellomar.s: get hurt twice so health is learned, take the three gems, let
// the boss touch the player once (it becomes an enemy), then shoot it from below, away from the
// beasts' paths. `at_boss` runs once the boss is recognised; `done` ends the road early.
struct Road {
  // m has to be declared before pilot, because members are initialised in declaration order and
  // the pilot is built on m.
  lib::Machine m = demo();
  Pilot pilot{m};

  // Returns void so that ASSERT can be used inside. A failed ASSERT therefore ends only this
  // function, and callers have to check the outcome themselves. The first two callbacks may be
  // empty, but done must be callable.
  void travel(const std::function<void()>& health_learned, const std::function<void()>& at_boss,
              const std::function<bool()>& done) {
    ASSERT_TRUE(pilot.find_player());
    // Each flag is set before its callback runs, so a callback fires at most once however often
    // watch is called.
    bool told_health = false, told_boss = false;
    // Passed to the pilot as its stop condition and also called directly in the loops below. It
    // reports the two moments as a side effect, which is why the loops call watch() and not
    // done().
    auto watch = [&] {
      if (!told_health && m.meaning().health.learned) {
        told_health = true;
        // Calling an empty std::function throws, so the moment nobody asked for is skipped.
        if (health_learned) health_learned();
      }
      if (!told_boss && m.meaning().boss) {
        told_boss = true;
        if (at_boss) at_boss();
      }
      return done();
    };
    // 184 is the middle of the beast that sleeps at x 176 and is 16 wide, so this walk leads into
    // the first hurt. Whether or not the walk gets there, the road goes on unless done() says to
    // stop.
    if (pilot.go(184, 120, 200, watch)) {
      if (done()) return;
    }
    // Up to 70 more frames around the same x leave time for the second hurt.
    for (int i = 0; i < 70 && !watch(); ++i) ASSERT_TRUE(pilot.step(pilot.toward(184, 150)));
    // These are the middles of the three gems. The result of go() is ignored on purpose: a walk
    // cut short is not a failure here, and done() alone decides whether to stop.
    for (auto [x, y] : {std::pair{44, 188}, {124, 76}, {220, 180}}) {
      pilot.go(x, y, 300, watch);
      if (done()) return;
    }
    bool touched = false;
    // Counts only the even frames spent clear of the beasts, and is not reset when the boss moves
    // back among them.
    int safe_frames = 0;
    for (int i = 0; i < 1500 && !watch(); ++i) {
      // The boss is looked up by its 32 x 32 size on each frame. It is null before the boss
      // appears and again once it has fallen; in both cases the player heads for a waiting place
      // at 120, 150.
      const observe::Entity* boss = pilot.sized(32, 32);
      std::uint64_t pad;
      if (boss == nullptr) {
        pad = pilot.toward(120, 150);
      } else if (!touched) {
        pad = pilot.toward(boss->x + 16, boss->y + 16);
      } else {
        // The middle of the boss. From 150 to 214 the player would stand in the beasts' way, so it
        // waits at x 120 until the boss leaves that span: with boss->x at 130 the middle is 146
        // and the player lines up under it.
        const int bx = boss->x + 16;
        const bool clear_of_beasts = bx < 150 || bx > 214;
        pad = pilot.toward(clear_of_beasts ? bx : 120, 190);
        // The order of the tests matters, because safe_frames is raised only when the first two
        // hold. The first shot comes on the 31st counted even frame, after about 60 frames clear.
        // Pressing A on even frames alone releases it in between, so each press is a new one.
        if (clear_of_beasts && i % 2 == 0 && ++safe_frames > 30) pad |= kA;
      }
      // Saved before the step, after which the boss pointer may no longer be valid. 0 stands for
      // no boss on screen.
      const std::uint64_t boss_id = boss ? boss->id : 0;
      ASSERT_TRUE(pilot.step(pad));
      // Damage and contact are read for the frame just stepped. Requiring the boss's id keeps a
      // hurt from a beast from counting as the touch that turns the boss into an enemy.
      if (m.meaning().damage_now && boss_id != 0 && m.meaning().contact.id == boss_id) touched = true;
    }
  }

  // Applies the patch `text` once the road reaches `moment`, runs `applied_check` right after,
  // and travels on until the remix ends. Returns whether the moment came and the patch went in.
  enum Moment { kHealthLearned, kAtBoss };
  // A true return does not mean that the remix ended, since the road can also run out of frames,
  // so callers check the result afterwards.
  bool challenge(Moment moment, std::string_view text, const std::function<void()>& applied_check) {
    bool applied = false;
    // Runs from inside watch, between two frames, and travel's own flags keep it from applying the
    // patch twice.
    const std::function<void()> apply = [&] {
      EXPECT_EQ(m.apply(patch(text)), base::Status{});
      applied = true;
      applied_check();
    };
    // Only the chosen moment gets the callback. The stop condition asks for applied first, so the
    // road cannot end before the patch is in.
    travel(moment == kHealthLearned ? apply : std::function<void()>{},
           moment == kAtBoss ? apply : std::function<void()>{},
           [&] { return applied && m.remix().result.has_value(); });
    return applied;
  }
};

// The goal needs a recognised boss, so the patch waits for that moment. From there the road itself
// supplies the win: it lets the boss touch the player and then shoots it from below.
TEST(DemoRemix, VictoryClearsWhenTheBossFalls) {
  Road road;
  lib::Machine& m = road.m;
  ASSERT_TRUE(road.challenge(Road::kAtBoss, R"({"goal":"victory","seconds":120})", [&] {
    EXPECT_EQ(m.inspect()["remix"]["goal"], "victory");
  })) << "the boss was never recognised";
  EXPECT_EQ(m.remix().result, "clear");
  EXPECT_EQ(m.meaning().outcome, "likely_win");
  // The road stops on the frame the result appears, so the boss must already be off the screen
  // when the victory is declared.
  EXPECT_EQ(road.pilot.sized(32, 32), nullptr) << "the boss is gone";
  EXPECT_TRUE(m.remix().hud().starts_with("DEFEAT BOSS   "));
  EXPECT_TRUE(m.remix().hud().ends_with("s   clear"));
  expect_report_shape(m.inspect());
}

// The patch goes in once health is learned, and the rest of the road brings the next hurt.
// assist_hp is set as well, to show that the assist does not hide damage from the goal.
TEST(DemoRemix, FlawlessEndsHitOnTheNextDamage) {
  Road road;
  lib::Machine& m = road.m;
  ASSERT_TRUE(road.challenge(Road::kHealthLearned, R"({"goal":"flawless","assist_hp":5})", [&] {
    expect_report_shape(m.inspect());
  })) << "health was never learned";
  EXPECT_EQ(m.remix().result, "hit");
  // damage_now describes a single frame, so this holds only because the road stops as soon as
  // there is a result.
  EXPECT_TRUE(m.meaning().damage_now) << "on the frame of the damage";
  EXPECT_TRUE(m.remix().hud().starts_with("NO DAMAGE   "));
  // The assist is still reported as active after the challenge has ended.
  EXPECT_TRUE(m.inspect()["remix"]["assist_active"]);
}

}  // namespace
