#pragma once
// The player's one settings file: what the user chose and expects to find again next time
// (sound, volume, fullscreen, key bindings, recent cartridges). Read once at start; every
// change writes the whole file anew (a temporary file renamed over it), so it is never left
// half written. A missing file means the defaults; a broken one is kept aside as
// "settings.json.bad" and the defaults are used, with one message saying so.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace base {

struct Settings {
  bool sound = false;          // sound is opt-in
  std::uint32_t volume = 100;  // percent, 0 to 100
  bool fullscreen = false;
  /// Action name -> key name, as the user wrote them; which names are valid is the
  /// player's business (a bad binding keeps its default there, not a broken file here).
  std::map<std::string, std::string> keys{};
  /// Paths of the cartridges opened last, newest first, at most kRecentCartridges.
  std::vector<std::string> recent{};
  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kRecentCartridges = 5;
inline constexpr std::uint32_t kMaxVolume = 100;

/// Reads settings from JSON text: an object (or the array form) of the members above, each
/// optional. Fails with the record reader's message naming the member and its position.
base::Result<Settings> read_settings(std::string_view text);
/// The JSON text of `settings`, members in ascending order, indented for people who edit it.
std::string write_settings(const Settings& settings);

/// Where the settings file lives: "TandryGames/settings.json" under $XDG_CONFIG_HOME when that
/// is an absolute path, else under ~/.config; on macOS under ~/Library/Application Support.
/// Empty when there is no home folder to put it in.
std::string settings_path();

/// The settings of this process and the file they live in.
class SettingsFile {
 public:
  /// Settings kept in memory only (tests, or no home folder).
  SettingsFile() = default;
  /// Reads `path`: missing gives the defaults; unreadable or broken gives the defaults and
  /// problem(); a broken file is renamed to `path` + ".bad" first.
  static SettingsFile open(std::string path);

  const Settings& get() const { return settings_; }
  /// The one message about the file read at open(), if it could not be used.
  const std::optional<std::string>& problem() const { return problem_; }
  const std::string& path() const { return path_; }

  /// Applies `edit` to these settings and writes the file whole. The edit is applied to the
  /// file as it is now on the disk (when it reads well), so that another player window's
  /// changes to other settings are kept. Fails with the system's error text, with the file
  /// named; the settings in memory are changed all the same.
  base::Status change(const std::function<void(Settings&)>& edit);

 private:
  std::string path_;  // empty: memory only
  Settings settings_;
  std::optional<std::string> problem_;
};

}  // namespace base
