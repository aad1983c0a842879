#include "base/os.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace base::os {

namespace {

std::unexpected<std::string> failure(int error) {
  return std::unexpected(error_text(error));
}
std::unexpected<std::string> last_failure() {
  return failure(errno);
}

void close_on_exec(int fd) {
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Darwin has no MSG_NOSIGNAL; there the socket itself is told not to raise SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
void no_sigpipe(int) {}
#else
constexpr int kSendFlags = 0;
void no_sigpipe(int fd) {
  int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}
#endif

base::Result<Descriptor> stream_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return last_failure();
  close_on_exec(fd);
  no_sigpipe(fd);
  return Descriptor(fd);
}

// sun_path is short (104 bytes on macOS, 108 on Linux); a longer path cannot be named.
base::Result<sockaddr_un> address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return failure(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Milliseconds from now until `deadline` for poll: never negative, rounded up so a wait
// does not end just before its deadline and spin.
int poll_wait(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1'000'000'000));
}

// Waits until `fd` is ready for `events` or `deadline` passes: true when ready.
base::Result<bool> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&entry, 1, poll_wait(deadline));
    if (ready > 0) return true;
    if (ready == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return last_failure();
  }
}

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

void set_nonblocking(int fd) {
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms.count() / 1000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms.count() % 1000) * 1000);
  return tv;
}

}  // namespace

std::string error_text(int error) {
  return std::strerror(error);
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::uint32_t process_id() {
  return static_cast<std::uint32_t>(::getpid());
}
std::uint32_t user_id() {
  return static_cast<std::uint32_t>(::geteuid());
}

namespace {

FileStatus status_of(const struct stat& st) {
  return FileStatus{.directory = S_ISDIR(st.st_mode),
                    .socket = S_ISSOCK(st.st_mode),
                    .regular = S_ISREG(st.st_mode),
                    .size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
                    .permissions = static_cast<std::uint32_t>(st.st_mode & 07777),
                    .owner = static_cast<std::uint32_t>(st.st_uid)};
}

}  // namespace

base::Result<FileStatus> status(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_failure();
  return status_of(st);
}

base::Result<FileStatus> status(const Descriptor& fd) {
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0) return last_failure();
  return status_of(st);
}

Descriptor standard_input() {
  return Descriptor(STDIN_FILENO);
}

base::Result<Descriptor> claim_standard_output() {
  const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out < 0) return last_failure();
  // What is still buffered was meant for the old standard output.
  std::fflush(stdout);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return Descriptor(out);
}

base::Result<Descriptor> open_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return last_failure();
  return Descriptor(fd);
}

base::Result<std::vector<std::uint8_t>> read_up_to(const Descriptor& fd, std::size_t limit,
                                                   std::size_t expected) {
  std::vector<std::uint8_t> bytes(std::min(std::max<std::size_t>(expected, 1), limit));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.fd(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // Opened without blocking: a descriptor with nothing yet to give is asked again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return last_failure();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // More than expected (a file that grew since its size was taken): keep reading up to the limit.
    if (got == bytes.size() && bytes.size() < limit) bytes.resize(std::min(bytes.size() * 2, limit));
  }
  bytes.resize(got);
  return bytes;
}

namespace {

// Whether the regular file at `path` holds exactly `bytes`.
bool holds(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  Descriptor owned(fd);
  auto info = status(owned);
  if (!info || !info->regular || info->size != bytes.size()) return false;
  auto got = read_up_to(owned, bytes.size() + 1, bytes.size());
  return got && std::equal(got->begin(), got->end(), bytes.begin(), bytes.end());
}

}  // namespace

base::Status write_new_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (holds(path, bytes)) return failure(EEXIST);
  return replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

base::Result<Descriptor> anonymous_file() {
  const auto folder = environment("TMPDIR");
  std::string name = (folder && folder->starts_with('/') ? *folder : std::string("/tmp")) + "/tandry-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return last_failure();
  close_on_exec(fd);
  ::unlink(name.c_str());
  return Descriptor(fd);
}

base::Result<std::string> read_start(const Descriptor& fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::pread(fd.fd(), out.data() + got, limit - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_failure();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

base::Status replace_file(const std::string& path, std::string_view bytes) {
  // The process id keeps two players writing at once from sharing one temporary file.
  const std::string temporary = path + "." + std::to_string(process_id()) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_failure();
  int error = 0;
  std::size_t written = 0;
  while (written < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  // Without the flush a crash soon after the rename can leave an empty file in its place.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error == 0) return {};
  ::unlink(temporary.c_str());
  return failure(error);
}

base::Status rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_failure();
  return {};
}

base::Result<std::string> read_text(const std::string& path, std::size_t limit) {
  auto fd = open_read(path);
  if (!fd) return std::unexpected(fd.error());
  auto info = status(*fd);
  if (!info) return std::unexpected(info.error());
  if (!info->regular) return failure(info->directory ? EISDIR : EINVAL);
  auto bytes = read_up_to(*fd, limit + 1, static_cast<std::size_t>(info->size) + 1);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > limit) return failure(EFBIG);
  return std::string(bytes->begin(), bytes->end());
}

base::Result<bool> make_directory(const std::string& path, std::uint32_t mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  if (errno == EEXIST) return false;
  return last_failure();
}

base::Status remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_failure();
  return {};
}

base::Result<std::vector<std::string>> list(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return last_failure();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return failure(error);
  return names;
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Descriptor::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

base::Status Connection::set_timeouts(std::chrono::milliseconds read,
                                      std::optional<std::chrono::milliseconds> write) {
  const timeval rtv = to_timeval(read);
  if (::setsockopt(fd_.fd(), SOL_SOCKET, SO_RCVTIMEO, &rtv, sizeof rtv) != 0) return last_failure();
  if (write) {
    const timeval wtv = to_timeval(*write);
    if (::setsockopt(fd_.fd(), SOL_SOCKET, SO_SNDTIMEO, &wtv, sizeof wtv) != 0) return last_failure();
  }
  return {};
}

base::Result<std::size_t> Connection::read(std::span<char> buffer, Clock::time_point deadline) {
  for (;;) {
    auto got = read_now(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got) return **got;
    auto ready = wait_for(fd_.fd(), POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return failure(ETIMEDOUT);
  }
}

base::Result<std::optional<std::size_t>> Connection::read_now(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(fd_.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) return std::optional(static_cast<std::size_t>(n));
    if (would_block(errno)) return std::optional<std::size_t>();
    // Linux resets a connection that its peer closes without reading all it was sent;
    // for this side that is simply the end of what the peer will ever say.
    if (errno == ECONNRESET) return std::optional<std::size_t>(0);
    if (errno != EINTR) return last_failure();
  }
}

base::Result<std::size_t> Connection::write_now(std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::send(fd_.fd(), bytes.data(), bytes.size(), kSendFlags | MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (would_block(errno)) return std::size_t{0};
    if (errno != EINTR) return last_failure();
  }
}

base::Status Connection::write_all(std::string_view bytes, Clock::time_point deadline, bool* peer_closed) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_.fd(), bytes.data(), bytes.size(), kSendFlags | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (!would_block(errno)) {
      if (peer_closed) *peer_closed = errno == EPIPE || errno == ECONNRESET;
      return last_failure();
    }
    auto ready = wait_for(fd_.fd(), POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return failure(ETIMEDOUT);
  }
  return {};
}

base::Status Connection::write_all(std::string_view bytes, bool* peer_closed) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_.fd(), bytes.data(), bytes.size(), kSendFlags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (peer_closed) *peer_closed = errno == EPIPE || errno == ECONNRESET;
      return last_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void Connection::shutdown_write() {
  (void)::shutdown(fd_.fd(), SHUT_WR);
}

std::expected<Connection, ConnectError> connect(const std::string& path, std::chrono::milliseconds timeout) {
  auto addr = address(path);
  if (!addr) return std::unexpected(ConnectError{.text = addr.error()});
  auto fd = stream_socket();
  if (!fd) return std::unexpected(ConnectError{.text = fd.error()});
  // Linux lets a connect to a full listen queue wait for room, up to the send time-out
  // (then EAGAIN); a zero time-out would mean no limit at all.
  const timeval limit = to_timeval(std::max(timeout, std::chrono::milliseconds(1)));
  if (::setsockopt(fd->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected(ConnectError{.text = error_text(errno)});
  }
  for (;;) {
    if (::connect(fd->fd(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (would_block(error) || error == ETIMEDOUT || error == EINPROGRESS) {
      return std::unexpected(ConnectError{.text = error_text(ETIMEDOUT), .timed_out = true});
    }
    return std::unexpected(ConnectError{.text = error_text(error)});
  }
  const timeval none{};
  (void)::setsockopt(fd->fd(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return Connection(std::move(*fd));
}

base::Result<std::size_t> poll(std::span<Watch> watches, std::optional<Clock::time_point> deadline) {
  std::vector<pollfd> fds(watches.size());
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const Watch& w = watches[i];
    fds[i] = {.fd = w.fd,
              .events = static_cast<short>((w.want_read ? POLLIN : 0) | (w.want_write ? POLLOUT : 0)),
              .revents = 0};
  }
  int ready = 0;
  for (;;) {
    ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), poll_wait(deadline));
    if (ready >= 0) break;
    if (errno != EINTR) return last_failure();
  }
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const short got = fds[i].revents;
    watches[i].readable = (got & (POLLIN | POLLHUP)) != 0 && watches[i].want_read;
    watches[i].writable = (got & POLLOUT) != 0;
    watches[i].ended = (got & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return static_cast<std::size_t>(ready);
}

base::Result<bool> Listener::wait(const Descriptor& wake,
                                  std::optional<std::chrono::milliseconds> timeout) const {
  pollfd fds[2] = {{.fd = fd_.fd(), .events = POLLIN, .revents = 0},
                   {.fd = wake.fd(), .events = POLLIN, .revents = 0}};
  const std::optional<Clock::time_point> deadline =
      timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  for (;;) {
    const int ready = ::poll(fds, 2, poll_wait(deadline));
    if (ready == 0) return false;  // timed out
    if (ready > 0) break;
    if (errno != EINTR) return last_failure();
  }
  if (fds[1].revents != 0) return false;
  return true;
}

namespace {

Connection accepted(int fd) {
  // BSD sockets inherit the listener's O_NONBLOCK; the accepted one blocks, and callers that
  // must not wait read and write with deadlines or without waiting.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  close_on_exec(fd);
  no_sigpipe(fd);
  return Connection(Descriptor(fd));
}

}  // namespace

base::Result<Connection> Listener::accept() const {
  for (;;) {
    const int fd = ::accept(fd_.fd(), nullptr, nullptr);
    if (fd >= 0) return accepted(fd);
    if (errno != EINTR) return last_failure();
  }
}

base::Result<std::optional<Connection>> Listener::accept_now() const {
  for (;;) {
    const int fd = ::accept(fd_.fd(), nullptr, nullptr);
    if (fd >= 0) return std::optional(accepted(fd));
    // A client that left before it was accepted is no failure of the listener.
    if (would_block(errno) || errno == ECONNABORTED) return std::optional<Connection>();
    if (errno != EINTR) return last_failure();
  }
}

base::Result<Listener> listen(const std::string& path) {
  auto addr = address(path);
  if (!addr) return std::unexpected(addr.error());
  auto fd = stream_socket();
  if (!fd) return std::unexpected(fd.error());
  if (::bind(fd->fd(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return last_failure();
  if (::listen(fd->fd(), SOMAXCONN) != 0) return last_failure();
  // Non-blocking, so that a client gone between wait and accept cannot hang accept.
  (void)::fcntl(fd->fd(), F_SETFL, ::fcntl(fd->fd(), F_GETFL) | O_NONBLOCK);
  return Listener(std::move(*fd));
}

base::Result<WakePipe> wake_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return last_failure();
  for (const int fd : fds) {
    close_on_exec(fd);
    set_nonblocking(fd);
  }
  return WakePipe{.read = Descriptor(fds[0]), .write = Descriptor(fds[1])};
}

void signal(const Descriptor& write_end) {
  const char byte = 1;
  // A full pipe already wakes the reader; that write may fail and needs no retry.
  while (::write(write_end.fd(), &byte, 1) < 0 && errno == EINTR) {
  }
}

void drain(const Descriptor& read_end) {
  char bytes[256];
  for (;;) {
    const ssize_t n = ::read(read_end.fd(), bytes, sizeof bytes);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace base::os
