#pragma once
// Fresh folders for tests that touch real files, sockets and programs: a scratch folder
// removed with everything in it, one that is also HOME while it lives, environment variables
// set for a while, and a folder with variables of its own.
#include <stdlib.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testing_support {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tandry-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  /// The path of `name` inside the folder.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

/// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// A fresh folder and environment variables set while the object lives: the variables come
/// back as they were, the last one set first, and then the folder goes.
class TempSetting : public TempDir {
 public:
  using TempDir::TempDir;
  ~TempSetting() {
    while (!env_.empty()) env_.pop_back();
  }
  void set(const char* name, const std::string& value) { env_.emplace_back(name, value); }

 private:
  std::deque<ScopedEnv> env_;
};

/// A fresh folder that is HOME while the object lives, with XDG_DATA_HOME and XDG_CONFIG_HOME
/// cleared so that nothing of the user's data or settings is read; all come back as they were.
class TempHome : public TempDir {
 public:
  explicit TempHome(std::string_view prefix = "tandry-home")
      : TempDir(prefix),
        old_home_(variable("HOME")),
        old_data_(variable("XDG_DATA_HOME")),
        old_config_(variable("XDG_CONFIG_HOME")) {
    ::setenv("HOME", path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~TempHome() {
    restore("HOME", old_home_);
    restore("XDG_DATA_HOME", old_data_);
    restore("XDG_CONFIG_HOME", old_config_);
  }

 private:
  static std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::optional<std::string> old_home_, old_data_, old_config_;
};

}  // namespace testing_support
