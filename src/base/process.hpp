#pragma once
// Child processes: started with posix_spawn, their standard streams wired to pipes or to
// /dev/null, each in a process group of its own so that stopping it also stops whatever
// it started (a launcher script and the program it runs). Failures come back as the
// system's own error text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/os.hpp"
#include "base/result.hpp"

namespace base::os {

/// What a child's standard stream is joined to.
enum class Stream : std::uint8_t {
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the parent holds
  Inherit,  // the parent's own stream
};

struct SpawnOptions {
  /// Working directory of the child; empty: the parent's.
  std::string directory{};
  /// The whole environment of the child ("NAME=value"); nothing: the parent's environment
  /// less the names in `unset`.
  std::optional<std::vector<std::string>> environment{};
  /// Names removed from the inherited environment.
  std::vector<std::string> unset{};
  Stream in = Stream::Null;
  Stream out = Stream::Null;
  Stream err = Stream::Null;
  /// When valid, the child's standard error is joined to this descriptor of the parent
  /// (a file, say), whatever `err` says.
  int err_descriptor = -1;
  /// Look the program up on PATH when it has no slash.
  bool search_path = false;
};

/// How a child ended.
struct Exit {
  bool signaled = false;
  int code = 0;  // exit status, or the signal number when signaled
};

/// A started child. Dropping it closes its pipes, stops its process group (SIGTERM, then
/// SIGKILL after a short grace) and reaps it, so no zombie and no orphan is left.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  int pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exit_; }

  /// The parent's ends of the pipes (invalid for streams not piped).
  Descriptor& in() { return in_; }
  Descriptor& out() { return out_; }
  Descriptor& err() { return err_; }

  /// Waits for the child to end.
  Result<Exit> wait();
  /// The exit when the child has ended, nothing while it runs.
  Result<std::optional<Exit>> try_wait();
  /// Waits at most `timeout` for the child to end.
  Result<std::optional<Exit>> wait_for(std::chrono::milliseconds timeout);
  /// Sends `signal` to the child's process group.
  void signal(int signal);
  /// Closes standard input, asks the group to end, waits `grace`, then kills it and reaps
  /// the child. Safe to call more than once.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(100));
  /// Closes standard input and gives the child `grace` to end by itself (a launcher then
  /// reaps whatever it started). Past that, kills the rest of its group first, so that a
  /// launcher waiting for its program still reaps it, then the child itself, and reaps it.
  /// Safe to call more than once. Returns how the child ended, nothing when it was not
  /// running here.
  std::optional<Exit> end(std::chrono::milliseconds grace);
  /// end() that waits only `linger` for the child to end with its input before killing the
  /// rest of its group; then, as there, `grace` for the child to reap them.
  std::optional<Exit> end(std::chrono::milliseconds linger, std::chrono::milliseconds grace);
  /// Gives up ownership without stopping the child (its reaping becomes the caller's).
  int release();
  /// Lets the child run on by itself, its group untouched: the process's one reaper worker
  /// reaps it when it ends, so no zombie is left. Returns its pid; fails when no thread can
  /// be started, and the child is then still held here (dropping it stops it).
  Result<int> detach();

 private:
  /// Whether the child ends within `timeout`, leaving it unreaped.
  bool ended_within(std::chrono::milliseconds timeout);
  void finish();
  friend Result<Child> spawn(const std::string&, std::span<const std::string>, const SpawnOptions&);
  int pid_ = -1;
  std::optional<Exit> exit_{};
  Descriptor in_{};
  Descriptor out_{};
  Descriptor err_{};
};

/// Whether a child let go by Child::detach() still runs (one that has ended is reaped now).
bool detached_running(int pid);

/// Starts `program` with `args` (not including the program's own name, which is `program`).
Result<Child> spawn(const std::string& program, std::span<const std::string> args, const SpawnOptions& options = {});

/// Writes all of `bytes` to a pipe or file; never raises SIGPIPE.
Status write_all(const Descriptor& fd, std::string_view bytes);
/// Reads up to buffer.size() bytes; 0 at the end. Retries on EINTR.
Result<std::size_t> read_some(const Descriptor& fd, std::span<char> buffer);
/// Waits until `fd` is readable (true) or `timeout` passes (false).
Result<bool> wait_readable(const Descriptor& fd, std::chrono::milliseconds timeout);

/// The absolute path of the running executable.
Result<std::string> executable_path();
/// `name` found on PATH as an absolute path to a regular, executable file.
std::optional<std::string> find_on_path(std::string_view name);
/// True when `path` is an existing regular file (links followed).
bool is_regular_file(const std::string& path);

}  // namespace base::os
