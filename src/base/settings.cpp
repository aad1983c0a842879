#include "base/settings.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/os.hpp"
#include "base/record.hpp"

namespace base {
namespace {

// Far more than any settings file needs; a larger file is not ours.
constexpr std::size_t kMaxFileBytes = 1 << 20;

base::Result<std::map<std::string, std::string>> read_keys(const Node& node, const std::string& name) {
  const auto must = [&](std::optional<TextPosition> where) {
    return std::unexpected(
        fmt::format("member \"{}\" must be an object of key names{}", name, Node::at(where)));
  };
  if (!node.json().is_object()) return must(node.position());
  std::map<std::string, std::string> keys;
  for (const auto& [action, key] : node.json().items()) {
    if (!key.is_string()) return must(node.member(action)->position());
    keys.emplace(action, key.get<std::string>());
  }
  return keys;
}

base::Result<std::vector<std::string>> read_recent(const Node& node, const std::string& name) {
  const auto must = [&](std::optional<TextPosition> where) {
    return std::unexpected(fmt::format("member \"{}\" must be an array of strings{}", name, Node::at(where)));
  };
  if (!node.json().is_array()) return must(node.position());
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < node.json().size(); ++i) {
    const Node element = *node.element(i);
    if (!element.json().is_string()) return must(element.position());
    // Older entries past the list's length are simply forgotten.
    if (paths.size() < kRecentCartridges) paths.push_back(element.json().get<std::string>());
  }
  return paths;
}

base::Result<Settings> read_root(const Node& node) {
  if (!node.json().is_object() && !node.json().is_array())
    return std::unexpected("expected an object or an array" + Node::at(node.position()));
  RecordReader r(node);
  Settings s;
  r.read("sound", s.sound);
  r.read("volume", s.volume, kMaxVolume);
  r.read("fullscreen", s.fullscreen);
  r.read_record("keys", s.keys, read_keys);
  r.read_record("recent", s.recent, read_recent);
  return r.finish(std::move(s));
}

base::Result<Settings> read_file(const std::string& path) {
  auto text = os::read_text(path, kMaxFileBytes);
  if (!text) return std::unexpected(text.error());
  return read_settings(*text);
}

bool missing(const std::string& path) {
  auto info = os::status(path);
  return !info && info.error() == os::error_text(ENOENT);
}

}  // namespace

base::Result<Settings> read_settings(std::string_view text) {
  return read_record_text(text, read_root);
}

std::string write_settings(const Settings& settings) {
  const nlohmann::json j = {
      {"fullscreen", settings.fullscreen}, {"keys", settings.keys},     {"recent", settings.recent},
      {"sound", settings.sound},           {"volume", settings.volume},
  };
  return j.dump(2) + "\n";
}

std::string settings_path() {
  const auto home = os::environment("HOME");
  const bool have_home = home && !home->empty();
  std::filesystem::path folder;
#if defined(__APPLE__)
  if (!have_home) return {};
  folder = std::filesystem::path(*home) / "Library/Application Support";
#else
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the desktop convention asks.
  if (auto config = os::environment("XDG_CONFIG_HOME"); config && config->starts_with('/')) {
    folder = *config;
  } else if (have_home) {
    folder = std::filesystem::path(*home) / ".config";
  } else {
    return {};
  }
#endif
  return (folder / "TandryGames" / "settings.json").string();
}

SettingsFile SettingsFile::open(std::string path) {
  SettingsFile file;
  file.path_ = std::move(path);
  if (file.path_.empty() || missing(file.path_)) return file;
  auto text = os::read_text(file.path_, kMaxFileBytes);
  if (!text) {
    // Unreadable is not broken: the file stays where it is, and the first change will say
    // whether it can be written.
    file.problem_ =
        fmt::format("Settings file {} could not be read ({}); using the defaults", file.path_, text.error());
    return file;
  }
  auto read = read_settings(*text);
  if (read) {
    file.settings_ = std::move(*read);
    return file;
  }
  const std::string aside = file.path_ + ".bad";
  if (auto moved = os::rename(file.path_, aside); moved) {
    file.problem_ = fmt::format("Settings file {} is broken ({}); kept as {}, using the defaults", file.path_,
                                read.error(), aside);
  } else {
    file.problem_ =
        fmt::format("Settings file {} is broken ({}); using the defaults", file.path_, read.error());
  }
  return file;
}

base::Status SettingsFile::change(const std::function<void(Settings&)>& edit) {
  edit(settings_);
  if (path_.empty()) return {};
  Settings on_disk = settings_;
  if (auto current = read_file(path_)) {
    on_disk = std::move(*current);
    edit(on_disk);
  } else if (!missing(path_)) {
    // Broken since it was read (edited by hand meanwhile): kept aside, as at start.
    (void)os::rename(path_, path_ + ".bad");
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path_, ec.message()));
  if (auto written = os::replace_file(path_, write_settings(on_disk)); !written)
    return std::unexpected(fmt::format("{}: {}", path_, written.error()));
  return {};
}

}  // namespace base
