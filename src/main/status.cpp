#include "main/status.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "lib/rules.hpp"

namespace app {

// These two mirror lib's Relay::status and remix's Remix::hud word for word; the player's
// tests compare them over every state that shapes the text, so the two cannot drift apart.

std::string_view relay_text(const lib::Relay& relay, Scratch& scratch) {
  if (relay.collected == lib::Relay::kAllCollected)
    return scratch.format("Relay clear!    {:.1f}s    /    Restart to retry", relay.count / 60.0);
  if (relay.count >= lib::Relay::kLimit) return "Time up    /    Restart to retry";
  return scratch.format("Collect all three    {} / 3    {:.1f}s", std::popcount(relay.collected),
                        (lib::Relay::kLimit - relay.count) / 60.0);
}

#if TANDRY_HAVE_REMIX
std::string_view hud_text(const remix::Remix& remix, Scratch& scratch) {
  using remix::Goal;
  const Goal goal = remix.patch.goal;
  std::string_view label;
  switch (goal) {
    case Goal::Collect:
      label = "COLLECT";
      break;
    case Goal::Avoid:
      label = "AVOID";
      break;
    case Goal::Score:
      break;  // "GAIN {}/{}", written below
    case Goal::Flawless:
      label = "NO DAMAGE";
      break;
    case Goal::Victory:
      label = "DEFEAT BOSS";
      break;
    case Goal::Off:
      break;
  }
  const bool touching_goal = goal == Goal::Collect || goal == Goal::Avoid;
  std::string_view status;
  if (remix.result) {
    status = *remix.result;
  } else if (touching_goal && remix.reverse_left > 0) {
    status = "REVERSED";
  } else if (remix.elapsed_frames == 0) {
    status = "Move to start";
  }
  const std::int64_t left = std::int64_t{remix.limit()} - std::int64_t{remix.elapsed_frames};
  const double seconds = static_cast<double>(std::max<std::int64_t>(left, 0)) / 60.0;
  if (touching_goal)
    return scratch.format("{}   {}/{}   {:.1f}s   {}", label, remix.hits.size(), remix.objects.size(),
                          seconds, status);
  if (goal == Goal::Score)
    return scratch.format("GAIN {}/{}   {:.1f}s   {}", remix.points_gained, remix.patch.points.value_or(0),
                          seconds, status);
  return scratch.format("{}   {:.1f}s   {}", label, seconds, status);
}
#endif

std::string_view status_text(const lib::Machine& machine, std::string_view message, Scratch& scratch) {
#if TANDRY_HAVE_REMIX
  if (machine.remix().patch.goal != remix::Goal::Off) return hud_text(machine.remix(), scratch);
  if (machine.remix().reversing()) return "Contact!   Controls reversed";
#endif
  if (machine.demo() && machine.recipe().rule == lib::kRuleRelay) return relay_text(machine.relay(), scratch);
  return first_chars(message, 48);
}

}  // namespace app
