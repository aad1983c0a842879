// Proposals: the summary line and icon the panel shows, and the check against the running
// machine before a proposal may be applied.
#include "director/proposal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/machine.hpp"
#include "remix/patch.hpp"

namespace {

using director::Icon;
using director::Proposal;

remix::Patch patch(std::string_view text) {
  auto p = remix::read_patch(text);
  EXPECT_TRUE(p) << p.error();
  return p ? *p : remix::Patch{};
}

constexpr std::string_view kStar =
    R"(["00000000","00011000","00111100","01111110","01111110","00111100","00011000","00000000"])";

struct SummaryCase {
  std::string_view patch;
  std::string_view summary;
  std::string_view why;
};

constexpr SummaryCase kSummaries[] = {
    {R"({"target":"objects","art":2,"goal":"collect","seconds":30,"voxel":true})",
     "3D / Objects  / Heart / Collect / 30s / Original", "no entity leaves two spaces before the slash"},
    {R"({"target":"entity","entity":7,"goal":"score","points":500,"rule":1,"reverse_frames":120})",
     "2D / Entity 7 / Original / Score / 20s / S / Swap A + B +500 pts flip 120f", "every optional part"},
    {R"({})", "2D / Player  / Original / Off / 20s / Original", "all defaults: seconds unset reads 20"},
    {R"({"goal":"score","points":1})", "2D / Player  / Original / Score / 20s / Original +1 pts",
     "points 1 is still shown"},
    {R"({"reverse_frames":0,"assist_hp":3,"rule":7})",
     "2D / Player  / Original / Off / 20s / R / Flip left-right slow HP 3",
     "no flip part at 0 frames; the assist"},
    {R"({"target":"boss","art":3,"goal":"victory","seconds":300,"rule":2})",
     "2D / Boss  / Leaf / Victory / 300s / C / Relay or turbo", "the relay rule's own name"},
    {R"({"target":"enemies","art":1,"goal":"avoid","rule":6})",
     "2D / Enemies  / Spark / Avoid / 20s / E / No diagonals", "enemies"},
    {R"({"target":"player","art":0,"goal":"flawless","motif":["00000000","00011000","00111100","01111110","01111110","00111100","00011000","00000000"]})",
     "2D / Player  / Custom sprite / Flawless / 20s / Original", "a motif names a custom sprite"},
};

TEST(Proposal, SummaryNamesEveryPart) {
  for (const SummaryCase& c : kSummaries) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Proposal::apply(patch(c.patch), 1).summary(), c.summary);
  }
  EXPECT_EQ(Proposal::reset(1).summary(), "Restore original graphics and rules");
}

TEST(Proposal, IconComesFromTheMotifOrTheArt) {
  EXPECT_EQ(Proposal::reset(1).icon(), std::nullopt) << "a reset has no icon";
  EXPECT_EQ(Proposal::apply(patch(R"({"art":0})"), 1).icon(), std::nullopt) << "original art, no motif";

  const Icon heart = {"01100110", "13311331", "13222221", "12222221",
                      "01222210", "00122100", "00011000", "00000000"};
  EXPECT_EQ(Proposal::apply(patch(R"({"art":2})"), 1).icon(), heart);
  EXPECT_EQ(Proposal::apply(patch(R"({"art":1})"), 1).icon()->at(3), "12233221") << "spark";
  EXPECT_EQ(Proposal::apply(patch(R"({"art":3})"), 1).icon()->at(0), "00000111") << "leaf";

  const Icon star = {"00000000", "00011000", "00111100", "01111110",
                     "01111110", "00111100", "00011000", "00000000"};
  const std::string with_motif = std::string(R"({"art":0,"motif":)") + std::string(kStar) + "}";
  EXPECT_EQ(Proposal::apply(patch(with_motif), 1).icon(), star) << "art 0 with a motif shows the motif";
  const std::string heart_motif = std::string(R"({"art":2,"motif":)") + std::string(kStar) + "}";
  EXPECT_EQ(Proposal::apply(patch(heart_motif), 1).icon(), star) << "the motif wins over the art";
}

TEST(Proposal, ValidateAgainstTheRunningMachine) {
  auto loaded = lib::Machine::load_demo();
  ASSERT_TRUE(loaded) << loaded.error();
  lib::Machine& m = *loaded;
  const std::uint64_t now = m.generation();

  EXPECT_EQ(Proposal::reset(now).validate(m), base::Status{});
  EXPECT_EQ(Proposal::reset(now + 1).validate(m), std::unexpected(std::string("Scene changed")))
      << "even a reset is refused for another cartridge";
  EXPECT_EQ(Proposal::apply(patch("{}"), now - 1).validate(m), std::unexpected(std::string("Scene changed")));
  EXPECT_EQ(Proposal::apply(patch(R"({"goal":"flawless"})"), now).validate(m),
            std::unexpected(std::string("Health is still unknown")));
  EXPECT_EQ(Proposal::apply(patch(R"({"points":50})"), now).validate(m),
            std::unexpected(std::string("points is only used by score")))
      << "a patch with the goal off is checked too";
  EXPECT_EQ(Proposal::apply(patch(R"({"reverse_frames":601})"), now).validate(m),
            std::unexpected(std::string("Contact reversal limit is 600 frames")));

  // A collect challenge needs the player and objects, which the probe finds once the game runs.
  const Proposal collect = Proposal::apply(
      patch(R"({"target":"objects","art":2,"goal":"collect","seconds":30,"voxel":true})"), now);
  EXPECT_FALSE(collect.validate(m)) << "nothing is known before the first frame";
  for (int i = 0; i < 120 && !collect.validate(m); ++i) ASSERT_TRUE(m.step(0));
  EXPECT_EQ(collect.validate(m), base::Status{});
  EXPECT_FALSE(m.recipe().voxel) << "validating changes nothing";
  EXPECT_EQ(m.remix().patch, remix::Patch{});
}

}  // namespace
