#pragma once
// Process entry: the command line decided, the window opened, the player loop run.
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "lib/launch.hpp"
#include "base/result.hpp"

namespace app {

/// The player's launch from its arguments (after the program name): the machine's decision,
/// plus the demo for a recipe that does not ask for the picker, which is how agents launch
/// "the demo or a local cartridge".
base::Result<lib::Launch> player_launch(std::span<const std::string_view> args);

/// The program's version, as --version prints it.
inline constexpr std::string_view kVersion = "0.1.0";

/// What --help prints: every option the program takes.
extern const std::string_view kUsage;

/// A command line answered without opening the window: a text for standard output (help,
/// version) or standard error (a refused command line), and the exit status.
struct Answer {
  int status = 0;
  std::string text;
  bool to_error = false;
  bool operator==(const Answer&) const = default;
};

/// The whole command line: --help and --version are answered, an option that does not exist is
/// refused (status 2) and so is an unusable recipe (status 1); anything else is the player's
/// launch. "--director" may be followed by a cartridge path.
std::variant<lib::Launch, Answer> command_line(std::span<const std::string_view> args);

/// Runs the program: decides the launch (a failure goes to `err`, status 1), opens the window
/// and runs the player until it ends or the window closes. Returns the exit status.
int run_player(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace app
