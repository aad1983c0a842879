// The status line's texts are composed in the player's own buffer; they must read exactly as
// the relay and the remix write them, in every state that shapes the text.
#include "main/status.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/rules.hpp"

namespace {

TEST(PlayerStatusText, RelayReadsAsItsOwnStatus) {
  app::Scratch scratch;
  for (const std::uint8_t collected : {0, 1, 2, 3, 5, 6, 7}) {
    for (int count = 0; count <= lib::Relay::kLimit + 30; ++count) {
      lib::Relay relay;
      relay.targets = {4, 5, 6};
      relay.collected = collected;
      relay.count = static_cast<std::uint16_t>(count);
      ASSERT_EQ(app::relay_text(relay, scratch), relay.status())
          << "collected " << int{collected} << ", count " << count;
    }
  }
}

TEST(PlayerStatusText, RemixReadsAsItsOwnHeadsUp) {
  using remix::Goal;
  app::Scratch scratch;
  const Goal goals[] = {Goal::Collect, Goal::Avoid, Goal::Score, Goal::Flawless, Goal::Victory};
  const std::optional<std::string> results[] = {std::nullopt, "clear", "hit",
                                                "timeout",    "lost",  "tracking lost"};
  const std::optional<std::uint16_t> limits[] = {std::nullopt, 1, 7, 300};
  const std::optional<std::uint16_t> points[] = {std::nullopt, 0, 250};
  for (const Goal goal : goals)
    for (const auto& result : results)
      for (const auto seconds : limits)
        for (const auto target : points)
          for (const std::uint16_t reverse : {0, 1, 240})
            for (const std::uint32_t elapsed : {0u, 1u, 59u, 61u, 419u, 1199u, 1200u, 1201u, 18001u}) {
              remix::Remix r;
              r.patch.goal = goal;
              r.patch.seconds = seconds;
              r.patch.points = target;
              r.objects = {3, 4, 9};
              r.hits = {4};
              r.result = result;
              r.reverse_left = reverse;
              r.elapsed_frames = elapsed;
              r.points_gained = elapsed / 7;
              ASSERT_EQ(app::hud_text(r, scratch), r.hud())
                  << "goal " << int(goal) << ", elapsed " << elapsed << ", reverse " << reverse;
            }
}

}  // namespace
