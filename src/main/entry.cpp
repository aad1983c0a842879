#include "main/entry.hpp"

#include <ostream>

#include "main/player.hpp"
#include "shell/window.hpp"

namespace app {

base::Result<lib::Launch> player_launch(std::span<const std::string_view> args) {
  auto launch = lib::decide(args);
  if (launch && !args.empty() && args[0] == "--recipe" && !launch->recipe.picker) launch->demo = true;
  return launch;
}

int run_player(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  auto launch = player_launch(args);
  if (!launch) {
    err << launch.error() << '\n';
    return 1;
  }
  PlayerOptions options;
  options.settings = base::SettingsFile::open(base::settings_path());
  Player player(std::move(*launch), system_pickers(), out, err, std::move(options));
  const shell::Config config;  // the player's window is the shell's default
  if (auto ran = shell::run(config, [&](shell::Shell& shell) { return player.frame(shell); }); !ran) {
    err << ran.error() << '\n';
    return 1;
  }
  return player.exit_code().value_or(0);
}

}  // namespace app
