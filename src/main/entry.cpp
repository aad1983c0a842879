#include "main/entry.hpp"

#include <fmt/format.h>

#include <ostream>

#include "main/player.hpp"
#include "shell/window.hpp"

namespace app {

const std::string_view kUsage =
    "Usage: tandry-console [OPTION] [CARTRIDGE.nes]\n"
    "Plays a local NES cartridge in a window.\n"
    "\n"
    "  CARTRIDGE.nes                open this cartridge file at once\n"
    "  --demo                       play the built-in demo cartridge\n"
    "  --director [CARTRIDGE.nes]   open the AI Director with the first cartridge\n"
    "  --recipe JSON                start the first cartridge as the launch recipe says\n"
    "  --smoke                      run the scripted self-check and exit\n"
    "  --mcp                        serve the MCP function server on standard input and output\n"
    "  --help                       show this help and exit\n"
    "  --version                    show the version and exit\n";

namespace {

// The switches that exist; anything else beginning with a hyphen is refused.
constexpr std::string_view kSwitches[] = {"--demo", "--director", "--recipe", "--smoke", "--mcp", "--help",
                                          "--version"};

bool known(std::string_view arg) {
  for (std::string_view s : kSwitches)
    if (arg == s) return true;
  return false;
}

Answer unknown_option(std::string_view arg) {
  return {.status = 2, .text = fmt::format("tandry-console: unknown option '{}'\n{}", arg, kUsage),
          .to_error = true};
}

}  // namespace

base::Result<lib::Launch> player_launch(std::span<const std::string_view> args) {
  auto launch = lib::decide(args);
  if (launch && !args.empty() && args[0] == "--recipe" && !launch->recipe.picker) launch->demo = true;
  return launch;
}

std::variant<lib::Launch, Answer> command_line(std::span<const std::string_view> args) {
  if (!args.empty()) {
    const std::string_view first = args[0];
    if (first == "--help") return Answer{.status = 0, .text = std::string(kUsage)};
    if (first == "--version") return Answer{.status = 0, .text = fmt::format("tandry-console {}\n", kVersion)};
    // "--" ends the options, so a cartridge whose name begins with a hyphen can be given.
    if (first == "--") {
      lib::Launch launch;
      if (args.size() > 1) launch.path = std::string(args[1]);
      return launch;
    }
    if (first.starts_with('-') && !known(first)) return unknown_option(first);
  }
  auto launch = player_launch(args);
  if (!launch) return Answer{.status = 1, .text = launch.error() + "\n", .to_error = true};
  if (launch->director && args.size() > 1) {
    if (args[1].starts_with('-')) return unknown_option(args[1]);
    launch->path = std::string(args[1]);
  }
  return *launch;
}

int run_player(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  auto decided = command_line(args);
  if (const Answer* answer = std::get_if<Answer>(&decided)) {
    (answer->to_error ? err : out) << answer->text;
    return answer->status;
  }
  PlayerOptions options;
  options.settings = base::SettingsFile::open(base::settings_path());
  Player player(std::move(std::get<lib::Launch>(decided)), system_pickers(), out, err, std::move(options));
  const shell::Config config;  // the player's window is the shell's default
  if (auto ran = shell::run(config, [&](shell::Shell& shell) { return player.frame(shell); }); !ran) {
    err << ran.error() << '\n';
    return 1;
  }
  return player.exit_code().value_or(player.closed_status());
}

}  // namespace app
