/*
 * Picks the line by returning at the first test that holds, so at most one text is composed in the
 * caller's buffer.
 */
#include "main/status.hpp"

#include "lib/rules.hpp"

namespace app {

std::string_view relay_text(const lib::Relay& relay, Scratch& scratch) {
  return relay.status(scratch.span());
}

std::string_view hud_text(const remix::Remix& remix, Scratch& scratch) {
  return remix.hud(scratch.span());
}

std::string_view status_text(const lib::Machine& machine, std::string_view message, Scratch& scratch) {
  if (machine.remix().patch.goal != remix::Goal::Off) return hud_text(machine.remix(), scratch);
  // A goal other than Off hides this notice, even while reversing.
  if (machine.remix().reversing()) return "Contact!   Controls reversed";
  if (machine.demo() && machine.recipe().rule == lib::kRuleRelay) return relay_text(machine.relay(), scratch);
  // Handed back uncopied, so the caller's text must outlive the view.
  return message;
}

}  // namespace app
