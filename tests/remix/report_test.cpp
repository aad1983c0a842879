// The inspection report on scripted scenes: its members, the player's logic and the remix.
#include "remix/report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "scene.hpp"

namespace {

using nlohmann::json;
using remix::Goal;
using remix::Patch;
using remix::Remix;

// nlohmann's default json keeps object members sorted by key, so the names come out in
// alphabetical order, whatever order the report was built in.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Pins the report's exact shape for a scene without entities. A new top-level member has to be
// added both to the key list and to the dumped text, at its alphabetical place.
TEST(InspectReport, EmptySceneReadsAsNothingKnown) {
  const observe::Observer o;
  const meaning::Meaning m;
  // Settings left out here take their defaults, which the dump shows as voxel false and rule 0.
  const json report = remix::inspect({.generation = 17, .frame = 0}, o, m, Remix{});
  EXPECT_EQ(keys(report), (std::vector<std::string>{"entities", "frame", "generation", "last_probe", "logic",
                                                    "observations", "player", "probe", "probe_error", "remix",
                                                    "rule", "semantics", "voxel"}));
  // The semantics member is spliced in from m.report(), so a change to Meaning's own format does
  // not break this text. The rest is compared character by character, including the nulls for an
  // absent player, probe error and result.
  EXPECT_EQ(
      report.dump(),
      R"({"entities":[],"frame":0,"generation":17,"last_probe":0,)"
      R"("logic":{"contact_effect":"unconfirmed","movement":"uncertain","responsive_inputs":[]},)"
      R"("observations":{"missing_after_overlap":0,"overlap_entries":0},"player":null,"probe":0,)"
      R"("probe_error":null,"remix":{"art":0,"assist_active":false,"assist_hp":null,"custom_motif":false,)"
      R"("elapsed_frames":0,"entity":null,"goal":"off","hits":[],"objects":[],"points":null,"points_gained":0,)"
      R"("result":null,"reverse_left":0,"target":"player"},"rule":0,)"
      R"("semantics":)" +
          m.report().dump() + R"(,"voxel":false})");
}

// The movement label needs both directions of an axis: left with right is horizontal, up with down
// is vertical, both pairs are two_axis. Left with up completes neither pair and stays uncertain.
// The A and B bits appear among the inputs but leave the label alone.
TEST(InspectReport, MovementFollowsThePlayersInputs) {
  struct Case {
    std::uint8_t bits;
    std::string movement;
    std::vector<std::string> inputs;
  } cases[] = {
      {observe::kAnswersLeft | observe::kAnswersRight, "horizontal_observed", {"left", "right"}},
      {observe::kAnswersLeft | observe::kAnswersRight | observe::kAnswersA,
       "horizontal_observed",
       {"left", "right", "a"}},
      {observe::kAnswersUp | observe::kAnswersDown | observe::kAnswersB,
       "vertical_observed",
       {"up", "down", "b"}},
      {observe::kAnswersDirection, "two_axis", {"left", "right", "up", "down"}},
      {observe::kAnswersLeft | observe::kAnswersUp, "uncertain", {"left", "up"}},
      {0, "uncertain", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movement);
    observe::Observer o;
    observe::Entity p = remix_test::player(4, 1, 2);
    // remix_test::player() starts with the kAnswersDirection bits set, so they are replaced here
    // with the case's own.
    p.directions = observe::Directions(c.bits);
    // A plain object comes before the player and a second player after it, so taking the first
    // entity, or the last player, would report 3 or 9 instead of 4.
    o.entities = {remix_test::object(3, 50, 50), p, remix_test::player(9, 0, 0)};
    const json report = remix::inspect({}, o, meaning::Meaning{}, Remix{});
    EXPECT_EQ(report["player"], 4) << "the first entity with role player";
    EXPECT_EQ(report["logic"]["movement"], c.movement);
    // JSON arrays compare in order, so the inputs must be listed as left, right, up, down and then
    // the buttons.
    EXPECT_EQ(report["logic"]["responsive_inputs"], json(c.inputs));
    EXPECT_EQ(report["entities"].size(), 3u);
    EXPECT_EQ(report["entities"][1], p.to_json());
  }
}

// With five overlaps, one entity missing afterwards leaves the contact effect unconfirmed, and two
// make it possible_despawn.
TEST(InspectReport, ObserverTotalsProbeAndSettings) {
  observe::Observer o;
  o.probes = 3;
  o.last_probe = 250;
  o.probe_error = "Bad opcode";
  o.overlap_entries = 5;
  o.missing_after_overlap = 1;
  json report = remix::inspect({.generation = 1, .frame = 300, .voxel = true, .rule = 6}, o,
                               meaning::Meaning{}, Remix{});
  EXPECT_EQ(report["probe"], 3);
  EXPECT_EQ(report["last_probe"], 250);
  EXPECT_EQ(report["probe_error"], "Bad opcode");
  EXPECT_EQ(report["frame"], 300);
  EXPECT_EQ(report["voxel"], true);
  EXPECT_EQ(report["rule"], 6);
  EXPECT_EQ(report["observations"], (json{{"overlap_entries", 5}, {"missing_after_overlap", 1}}));
  EXPECT_EQ(report["logic"]["contact_effect"], "unconfirmed");
  o.missing_after_overlap = 2;
  report = remix::inspect({}, o, meaning::Meaning{}, Remix{});
  EXPECT_EQ(report["logic"]["contact_effect"], "possible_despawn");
}

// The remix member mixes what the patch asked for with the progress made. The motif's rows appear
// just as custom_motif true, and the patch's seconds, rule and voxel are not listed there.
TEST(InspectReport, RemixShowsThePatchButNotItsMotif) {
  observe::Observer o;
  o.entities = {remix_test::player(1, 0, 0), remix_test::object(2, 40, 40), remix_test::object(3, 80, 40)};
  const meaning::Meaning m = remix_test::learned({.health = true, .health_value = 2});
  auto r = Remix::create(Patch{.art = 2,
                               .motif = std::vector<std::string>(8, "01230123"),
                               .reverse_frames = 30,
                               .goal = Goal::Collect,
                               .assist_hp = 3,
                               .seconds = 90,
                               .rule = 4,
                               .voxel = true},
                         o, m);
  ASSERT_TRUE(r) << r.error();
  // Progress is set by hand after create, to values that differ from the patch: reverse_left must
  // read 7, not the 30 of reverse_frames.
  r->hits = {3};
  r->elapsed_frames = 12;
  r->reverse_left = 7;
  const json report = remix::inspect({.voxel = true, .rule = 4}, o, m, *r)["remix"];
  EXPECT_EQ(
      report.dump(),
      R"({"art":2,"assist_active":true,"assist_hp":3,"custom_motif":true,"elapsed_frames":12,"entity":null,)"
      R"("goal":"collect","hits":[3],"objects":[2,3],"points":null,"points_gained":0,"result":null,)"
      R"("reverse_left":7,"target":"player"})");
}

}  // namespace
