#include "base/process.hpp"

#include "base/worker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>
#include <utility>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace base::os {
namespace {

std::unexpected<std::string> failure(int error) { return std::unexpected(error_text(error)); }

Exit exit_of(int status) {
  if (WIFSIGNALED(status)) return {.signaled = true, .code = WTERMSIG(status)};
  return {.signaled = false, .code = WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return failure(errno);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return Pipe{fds[0], fds[1]};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool name_matches(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

// The processes in process group `group`. Only Linux lists them (from /proc); elsewhere the
// list is empty and the group is killed at once, which is fine where init reaps orphans.
std::vector<int> group_members(int group) {
  std::vector<int> out;
#if defined(__linux__)
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
    const char* close = std::strrchr(text, ')');
    char state = 0;
    int parent = 0, pgrp = 0;
    if (close && std::sscanf(close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group) {
      out.push_back(static_cast<int>(pid));
    }
  }
  ::closedir(proc);
#else
  (void)group;
#endif
  return out;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_(std::exchange(other.exit_, std::nullopt)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() { stop(); }

Result<Exit> Child::wait() {
  if (exit_) return *exit_;
  if (pid_ <= 0) return std::unexpected(std::string("No child process"));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return failure(errno);
  }
  exit_ = exit_of(status);
  return *exit_;
}

Result<std::optional<Exit>> Child::try_wait() {
  if (exit_) return exit_;
  if (pid_ <= 0) return std::unexpected(std::string("No child process"));
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_ = exit_of(status);
      return exit_;
    }
    if (done == 0) return std::optional<Exit>{};
    if (errno != EINTR) return failure(errno);
  }
}

Result<std::optional<Exit>> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto done = try_wait();
    if (!done || *done) return done;
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<Exit>{};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Child::signal(int sig) {
  if (pid_ <= 0 || exit_) return;
  // The child leads its own group; fall back to the child alone if the group is gone.
  if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

void Child::stop(std::chrono::milliseconds grace) {
  // Closing standard input first lets a well-behaved child (and a launcher's grandchild
  // reading the same pipe) end on its own.
  in_.close();
  if (running() && !ended_within(std::chrono::milliseconds(0))) {
    signal(SIGTERM);
    (void)ended_within(grace);
  }
  finish();
}

std::optional<Exit> Child::end(std::chrono::milliseconds grace) {
  return end(grace, grace);
}

std::optional<Exit> Child::end(std::chrono::milliseconds linger, std::chrono::milliseconds grace) {
  in_.close();
  if (running() && !ended_within(linger)) {
    // An orphan killed along with its parent is left to init, which may never reap it
    // (a container's first process often does not): take the others first.
    std::vector<int> others = group_members(pid_);
    std::erase(others, pid_);
    for (int member : others) ::kill(member, SIGKILL);
    if (!others.empty()) (void)ended_within(grace);
  }
  finish();
  return exit_;
}

bool Child::ended_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child a zombie, so its pid (and with it the group id) stays ours.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // Not ours to wait for: nothing left to wait on.
    }
    if (info.si_pid == pid_) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Child::finish() {
  if (pid_ > 0) {
    // Whatever the group still holds (a grandchild that ignored SIGTERM) goes too. While the
    // leader is unreaped its pid cannot be handed out again, so the group is killed before
    // the reaping; once a caller has reaped it the id is only as good as the group's others.
    ::kill(-pid_, SIGKILL);
    if (!exit_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  out_.close();
  err_.close();
  pid_ = -1;
}

int Child::release() {
  in_.close();
  out_.close();
  err_.close();
  return std::exchange(pid_, -1);
}

namespace {

// Children let go to run on by themselves. One owned worker reaps them as they end, and
// only while there are any; at the process's end it is stopped and joined, and whatever
// still runs is left to init.
class Reaper {
 public:
  Status add(int pid) {
    std::lock_guard lock(mutex_);
    if (!worker_.running() || idle_) {
      worker_.join();
      idle_ = false;
      auto started = Worker::start([this](std::stop_token stop) { run(stop); });
      if (!started) return std::unexpected(started.error());
      worker_ = std::move(*started);
    }
    pids_.push_back(pid);
    return {};
  }

  // Whether `pid` is one of ours still running; one that has ended is reaped here and now.
  bool running(int pid) {
    std::lock_guard lock(mutex_);
    const auto found = std::find(pids_.begin(), pids_.end(), pid);
    if (found == pids_.end()) return false;
    if (!reaped(pid)) return true;
    pids_.erase(found);
    return false;
  }

 private:
  static constexpr std::chrono::milliseconds kEvery{100};

  // Ended and reaped, or no child of ours any more.
  static bool reaped(int pid) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got != 0;
  }

  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested() && !pids_.empty()) {
      std::erase_if(pids_, reaped);
      if (pids_.empty()) break;
      woken_.wait_for(lock, stop, kEvery, [] { return false; });
    }
    idle_ = true;
  }

  std::mutex mutex_;
  std::condition_variable_any woken_;
  std::vector<int> pids_;
  bool idle_ = false;
  Worker worker_;  // last, so it is joined before the rest goes
};

Reaper& reaper() {
  static Reaper one;
  return one;
}

}  // namespace

Result<int> Child::detach() {
  if (running()) {
    if (auto added = reaper().add(pid_); !added) return std::unexpected(added.error());
  }
  return release();
}

bool detached_running(int pid) {
  return reaper().running(pid);
}

Result<Child> spawn(const std::string& program, std::span<const std::string> args, const SpawnOptions& options) {
  Pipe in, out, err;
  auto cleanup = [&] {
    for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) close_fd(*fd);
  };
  for (auto [stream, pipe] : {std::pair{options.in, &in}, {options.out, &out}, {options.err, &err}}) {
    if (stream != Stream::Pipe) continue;
    auto made = make_pipe();
    if (!made) {
      cleanup();
      return std::unexpected(made.error());
    }
    *pipe = *made;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto wire = [&](Stream stream, int target, int child_end, int flags) {
    if (stream == Stream::Null) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    if (stream == Stream::Pipe) posix_spawn_file_actions_adddup2(&actions, child_end, target);
  };
  wire(options.in, 0, in.read, O_RDONLY);
  wire(options.out, 1, out.write, O_WRONLY);
  if (options.err_descriptor >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.err_descriptor, 2);
  } else {
    wire(options.err, 2, err.write, O_WRONLY);
  }
  if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> kept;
  if (options.environment) {
    kept = *options.environment;
  } else {
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      bool drop = false;
      for (const std::string& name : options.unset) drop = drop || name_matches(entry, name);
      if (!drop) kept.emplace_back(entry);
    }
  }
  std::vector<char*> envp;
  for (std::string& e : kept) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = options.search_path
                          ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data())
                          : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  if (spawned != 0) {
    cleanup();
    return failure(spawned);
  }

  Child child;
  child.pid_ = pid;
  child.in_ = Descriptor(std::exchange(in.write, -1));
  child.out_ = Descriptor(std::exchange(out.read, -1));
  child.err_ = Descriptor(std::exchange(err.read, -1));
  return child;
}

Status write_all(const Descriptor& fd, std::string_view bytes) {
  if (!fd.valid()) return std::unexpected(error_text(EBADF));
  // A pipe whose reader is gone raises SIGPIPE: hold it blocked on this thread while
  // writing and take back the one a failed write left pending.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == EPIPE) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
#if defined(__APPLE__)
      int taken = 0;
      sigwait(&pipe_only, &taken);
#else
      const timespec zero{0, 0};
      sigtimedwait(&pipe_only, nullptr, &zero);
#endif
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return failure(error);
  return {};
}

Result<std::size_t> read_some(const Descriptor& fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd.fd(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failure(errno);
  }
}

Result<bool> wait_readable(const Descriptor& fd, std::chrono::milliseconds timeout) {
  pollfd p{.fd = fd.fd(), .events = POLLIN, .revents = 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return failure(errno);
  }
}

Result<std::string> executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return std::unexpected(std::string("Executable path unknown"));
  raw.resize(std::strlen(raw.c_str()));
  char resolved[PATH_MAX];
  if (::realpath(raw.c_str(), resolved) == nullptr) return failure(errno);
  return std::string(resolved);
#else
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n < 0) return failure(errno);
  return std::string(buffer, static_cast<std::size_t>(n));
#endif
}

bool is_regular_file(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

std::optional<std::string> find_on_path(std::string_view name) {
  const auto path = environment("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Only absolute entries: a relative one would make the answer depend on the working folder.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace base::os
