#pragma once
// The command-line decision: what the player does, from its arguments alone.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/recipe.hpp"
#include "base/result.hpp"

namespace lib {

struct Launch {
  Recipe recipe{};                    // the launch recipe, for the first cartridge only
  bool smoke = false;                 // "--smoke": the scripted self-check
  bool director = false;              // "--director": open the Director at the first cartridge
  bool demo = false;                  // "--demo": play the built-in demo with the default recipe
  std::optional<std::string> path{};  // a cartridge to load on the first frame
  bool operator==(const Launch&) const = default;
};

/// Decides from the arguments after the program name; only the first counts (and the
/// second after "--recipe"). Fails with "Missing recipe" or "Invalid recipe: " and the
/// decoder's message; the player then ends with a failure status.
base::Result<Launch> decide(std::span<const std::string_view> args);

/// The same from main's argc/argv (argv[0] is the program).
base::Result<Launch> decide(int argc, const char* const* argv);

}  // namespace lib
