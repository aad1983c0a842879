#pragma once
// Process entry: the command line decided, the window opened, the player loop run.
#include <iosfwd>
#include <span>
#include <string_view>

#include "lib/launch.hpp"
#include "base/result.hpp"

namespace app {

/// The player's launch from its arguments (after the program name): the machine's decision,
/// plus the demo for a recipe that does not ask for the picker, which is how agents launch
/// "the demo or a local cartridge".
base::Result<lib::Launch> player_launch(std::span<const std::string_view> args);

/// Runs the program: decides the launch (a failure goes to `err`, status 1), opens the window
/// and runs the player until it ends or the window closes. Returns the exit status.
int run_player(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace app
