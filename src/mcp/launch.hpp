#pragma once
// Starting a new, independent player window with a launch recipe: through the system's
// opener when this program runs from an application bundle, else the player executable
// next to this one, started directly.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "lib/recipe.hpp"

namespace mcp {

/// Where a launch starts from. The defaults are this process's: its own executable, and
/// "/usr/bin/open" on macOS (elsewhere no opener, so a bundle is never opened).
struct Launcher {
  /// The running executable's path; nothing: looked up when a launch needs it.
  std::optional<std::string> executable{};
  /// The program that opens an application bundle; empty: none, always start directly.
  std::string opener = default_opener();

  static std::string default_opener();
};

/// Launches a player with `recipe` (already validated). Returns {launched, launcher:
/// "LaunchServices", recipe} after the opener succeeded, or {launched, pid, recipe} for a
/// direct start, whose child is reaped by a background thread. Fails with "No executable
/// directory", "macOS could not open Tandry NES" or the system's error text.
base::Result<nlohmann::json> launch(const lib::Recipe& recipe, const Launcher& launcher = {});

}  // namespace mcp
