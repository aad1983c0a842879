#include "lib/launch.hpp"

#include <vector>

namespace lib {

base::Result<Launch> decide(std::span<const std::string_view> args) {
  Launch launch;
  if (args.empty()) return launch;
  const std::string_view first = args[0];
  if (first == "--recipe") {
    if (args.size() < 2) return std::unexpected(std::string("Missing recipe"));
    auto recipe = read_recipe(args[1]);
    if (!recipe) return std::unexpected("Invalid recipe: " + recipe.error());
    launch.recipe = *recipe;
  } else if (first == "--smoke") {
    launch.smoke = true;
  } else if (first == "--director") {
    launch.director = true;
  } else if (first == "--demo") {
    launch.demo = true;
  } else if (!first.starts_with('-')) {
    // An empty argument is a path too; loading it fails on the start screen.
    launch.path = std::string(first);
  }
  return launch;
}

base::Result<Launch> decide(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return decide(args);
}

}  // namespace lib
