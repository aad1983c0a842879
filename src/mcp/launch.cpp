#include "mcp/launch.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/process.hpp"
#include "live/wire.hpp"

namespace mcp {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kPlayerName = "tandry-console";
constexpr std::string_view kBundleBeside = "../Tandry NES.app";
constexpr std::string_view kBundleExecutable = "Contents/MacOS/tandry-console";

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// Whether `dir` ends with the components Contents/MacOS, as a bundle's executable folder does.
bool inside_bundle(const fs::path& dir) {
  fs::path trimmed = dir;
  if (!trimmed.has_filename()) trimmed = trimmed.parent_path();  // a trailing slash
  return trimmed.filename() == "MacOS" && trimmed.parent_path().filename() == "Contents";
}

base::Result<json> open_bundle(const Launcher& launcher, const fs::path& bundle,
                               const std::string& recipe_text, const json& recipe) {
  const std::vector<std::string> args{"-n", bundle.string(), "--args", "--recipe", recipe_text};
  auto child = base::os::spawn(
      launcher.opener, args,
      {.in = base::os::Stream::Null, .out = base::os::Stream::Null, .err = base::os::Stream::Inherit});
  if (!child) return std::unexpected(child.error());
  auto ended = child->wait();
  if (!ended) return std::unexpected(ended.error());
  if (ended->signaled || ended->code != 0) return fail("macOS could not open Tandry NES");
  return json{{"launched", true}, {"launcher", "LaunchServices"}, {"recipe", recipe}};
}

base::Result<json> start_directly(const fs::path& player, const std::string& recipe_text,
                                  const json& recipe) {
  const std::vector<std::string> args{"--recipe", recipe_text};
  auto child = base::os::spawn(player.string(), args, {});  // every stream on the null device
  if (!child) return std::unexpected(child.error());
  // The player outlives this call and maybe this process. Without a waiter to reap it the
  // start is undone (dropping the child stops it).
  auto pid = child->detach();
  if (!pid) return std::unexpected(pid.error());
  return json{{"launched", true}, {"pid", *pid}, {"recipe", recipe}};
}

}  // namespace

std::string Launcher::default_opener() {
#if defined(__APPLE__)
  return "/usr/bin/open";
#else
  return "";
#endif
}

base::Result<nlohmann::json> launch(const lib::Recipe& recipe, const Launcher& launcher) {
  std::string executable;
  if (launcher.executable) {
    executable = *launcher.executable;
  } else {
    auto found = base::os::executable_path();
    if (!found) return std::unexpected(found.error());
    executable = std::move(*found);
  }
  const fs::path player = fs::path(executable).replace_filename(kPlayerName);
  const fs::path dir = player.parent_path();
  if (dir.empty()) return fail("No executable directory");
  fs::path bundle;
  if (inside_bundle(dir)) {
    std::error_code error;
    bundle = fs::canonical(dir / "../..", error);
    if (error) return fail(error.message());
  } else {
    bundle = dir / kBundleBeside;
  }
  const json recipe_json = lib::to_json(recipe);
  const std::string recipe_text = live::dump(recipe_json);
  if (!launcher.opener.empty() && base::os::is_regular_file((bundle / kBundleExecutable).string())) {
    return open_bundle(launcher, bundle, recipe_text, recipe_json);
  }
  return start_directly(player, recipe_text, recipe_json);
}

}  // namespace mcp
