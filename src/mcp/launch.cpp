#include <nlohmann/json.hpp>

#include "mcp/launch.hpp"

#include <cctype>
#include <filesystem>
#include <mutex>
#include <span>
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

using base::fail;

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

// How long a new player is watched before it counts as launched: long enough for one that
// cannot start (no display, say) to have ended with its message.
constexpr std::chrono::milliseconds kWatch{300};
// Players this server launched directly that may run at once.
constexpr std::size_t kMaxPlayers = 8;
// The player's own message when it ends at once: the last line of its standard error.
constexpr std::size_t kMessageLimit = 4096;

// The text of the last non-empty line of `text`, white space trimmed at both ends.
std::string last_line(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!line.empty()) last = line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::string(last);
}

// A player that ended within the watch: fine after a normal exit, else its failure.
base::Status judged(const base::os::Exit& exit, const base::os::Descriptor& errors) {
  if (!exit.signaled && exit.code == 0) return {};
  auto written = base::os::read_start(errors, kMessageLimit);
  std::string message = written ? last_line(*written) : std::string();
  if (!message.empty()) return std::unexpected(std::move(message));
  if (exit.signaled) return fail("Player ended by signal " + std::to_string(exit.code));
  return fail("Player exited with status " + std::to_string(exit.code));
}

// The players this server launched directly and that still run. Each is let go to the
// process's reaper once launched (so no zombie is left and the count is true); at the end of
// the server the players are left running: they outlive it.
class Players {
 public:
  base::Result<int> start(const fs::path& player, std::span<const std::string> args) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(running_, [](int pid) { return !base::os::detached_running(pid); });
      if (running_.size() + starting_ >= kMaxPlayers) {
        return fail(std::to_string(kMaxPlayers) + " players already running. Close one first");
      }
      ++starting_;
    }
    auto started = watch(player, args);
    std::lock_guard lock(mutex_);
    --starting_;
    if (!started) return std::unexpected(started.error());
    if (!started->child) return started->pid;  // ended well by itself already, and reaped
    // Without the reaper to wait for it the start is undone (dropping the child stops it).
    auto pid = started->child->detach();
    if (!pid) return std::unexpected(pid.error());
    running_.push_back(*pid);
    return *pid;
  }

 private:
  struct Watched {
    int pid = -1;
    std::optional<base::os::Child> child{};  // nothing when it has already ended well
  };

  // Starts the player and watches its first moments.
  base::Result<Watched> watch(const fs::path& player, std::span<const std::string> args) {
    auto errors = base::os::anonymous_file();
    if (!errors) return std::unexpected(errors.error());
    auto child = base::os::spawn(player.string(), args, {.err_descriptor = errors->fd()});
    if (!child) return std::unexpected(child.error());
    auto ended = child->wait_for(kWatch);
    if (!ended) return std::unexpected(ended.error());
    const int pid = child->pid();
    if (!*ended) return Watched{.pid = pid, .child = std::move(*child)};
    (void)child->release();  // reaped; its group is its own business now
    if (auto fine = judged(**ended, *errors); !fine) return std::unexpected(fine.error());
    return Watched{.pid = pid};
  }

  std::mutex mutex_;
  std::vector<int> running_;  // pids let go to the reaper
  std::size_t starting_ = 0;
};

Players& players() {
  static Players all;
  return all;
}

base::Result<json> start_directly(const fs::path& player, const std::string& recipe_text,
                                  const json& recipe) {
  const std::vector<std::string> args{"--recipe", recipe_text};
  auto pid = players().start(player, args);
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
