#pragma once
// The game screen's status line: the remix's heads-up text, the contact notice, the gem relay's
// text or the player's message, whichever comes first. Composed in a fixed buffer, since the
// line is drawn every frame.
#include <string_view>

#include "lib/machine.hpp"
#include "main/ui.hpp"

namespace app {

/// The status line for `machine` with the player's `message` (whole: the player wraps it to
/// the line's width); the view lives until the next use of `scratch`. Never allocates.
std::string_view status_text(const lib::Machine& machine, std::string_view message, Scratch& scratch);

/// Relay::status's text, written into `scratch`.
std::string_view relay_text(const lib::Relay& relay, Scratch& scratch);

/// Remix::hud's text, written into `scratch`.
std::string_view hud_text(const remix::Remix& remix, Scratch& scratch);

}  // namespace app
