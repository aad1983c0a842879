#pragma once
// The edge to the operating system: environment, files, file status,
// directories and Unix-domain stream sockets. Every failure comes back as the
// system's own description of the error (strerror), nothing else leaks errno.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace base::os {

/// The system's text for error number `error`.
std::string error_text(int error);

/// The value of environment variable `name`, or nothing when it is not set.
std::optional<std::string> environment(const char* name);
/// This process's id.
std::uint32_t process_id();
/// The effective user id of this process.
std::uint32_t user_id();

struct FileStatus {
  bool directory = false;
  bool socket = false;
  bool regular = false;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  // the mode's permission bits (07777)
  std::uint32_t owner = 0;
};

/// Status of `path` itself, a symbolic link not followed.
base::Result<FileStatus> status(const std::string& path);
/// Creates one directory with `mode`; true when made, false when something already exists there.
base::Result<bool> make_directory(const std::string& path, std::uint32_t mode);
/// Deletes the file (or socket) at `path`.
base::Status remove(const std::string& path);
/// The entry names of directory `path` in the order the system returns them, without "." and "..".
base::Result<std::vector<std::string>> list(const std::string& path);

/// An owned file descriptor, closed when dropped. Descriptors made here are close-on-exec,
/// so child processes started by the player never inherit a socket.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor() { close(); }

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

/// Status of the file open at `fd`.
base::Result<FileStatus> status(const Descriptor& fd);

/// This process's standard input, owned: dropping it closes the stream.
Descriptor standard_input();
/// Standard output as a descriptor of its own (close-on-exec), after which descriptor 1
/// points at standard error: what libraries print by the way cannot get into the stream
/// written through the returned descriptor. Fails when no descriptor is left.
base::Result<Descriptor> claim_standard_output();

/// Opens `path` for reading. Opening never blocks, so a named pipe cannot stall the caller;
/// check with status() what was opened before reading it.
base::Result<Descriptor> open_read(const std::string& path);
/// Reads from `fd` until its end, at most `limit` bytes; `expected` (the file's size, say)
/// sizes the first buffer.
base::Result<std::vector<std::uint8_t>> read_up_to(const Descriptor& fd, std::size_t limit,
                                                   std::size_t expected = 0);
/// Puts a file holding exactly `bytes` at `path`, crash-safe (replace_file), so a reader or a
/// later run never sees a partial file under the final name. Fails with "File exists" when `path` already
/// holds exactly these bytes; anything else found there (a leftover of a write that was cut
/// short) is replaced.
base::Status write_new_file(const std::string& path, std::span<const std::uint8_t> bytes);
/// A temporary file without a name (removed at once), open for reading and writing.
base::Result<Descriptor> anonymous_file();
/// The first `limit` bytes of the file open at `fd`, whatever its current offset.
base::Result<std::string> read_start(const Descriptor& fd, std::size_t limit);
/// Replaces the file `path` whole: `bytes` go to a temporary file beside it, which is flushed
/// to the disk and renamed over `path`, so a reader sees the old file or the new one, never
/// a part. The temporary file is removed when anything fails.
base::Status replace_file(const std::string& path, std::string_view bytes);
/// Renames `from` to `to`, replacing a file there.
base::Status rename(const std::string& from, const std::string& to);
/// Reads the whole file `path`, at most `limit` bytes (more fails with the system's text for
/// a file too large).
base::Result<std::string> read_text(const std::string& path, std::size_t limit);

using Clock = std::chrono::steady_clock;

/// A connected Unix-domain stream socket. Writes never raise SIGPIPE.
class Connection {
 public:
  Connection() = default;
  explicit Connection(Descriptor fd) : fd_(std::move(fd)) {}

  /// Sets the receive time-out (and the send time-out, when given) of the blocking calls.
  base::Status set_timeouts(std::chrono::milliseconds read, std::optional<std::chrono::milliseconds> write);
  /// Reads up to buffer.size() bytes, waiting no later than `deadline` (then it fails with
  /// the system's time-out text); 0 at the end of the stream, which includes a peer that
  /// closed with bytes of ours still unread (a reset).
  base::Result<std::size_t> read(std::span<char> buffer, Clock::time_point deadline);
  /// Reads what has arrived without waiting: the count (0 at the end of the stream), or
  /// nothing when no byte is there yet.
  base::Result<std::optional<std::size_t>> read_now(std::span<char> buffer);
  /// Writes all of `bytes`, retrying partial writes. When it fails because the peer has
  /// closed its end, `peer_closed` (if given) is set.
  base::Status write_all(std::string_view bytes, bool* peer_closed = nullptr);
  /// As write_all, finishing no later than `deadline`; then fails with the time-out text.
  base::Status write_all(std::string_view bytes, Clock::time_point deadline, bool* peer_closed = nullptr);
  /// Writes what the socket takes now without waiting: the count, 0 when it takes nothing.
  base::Result<std::size_t> write_now(std::string_view bytes);
  /// Ends this side's writing, so the peer sees the end of the stream.
  void shutdown_write();
  int fd() const { return fd_.fd(); }

 private:
  Descriptor fd_;
};

/// Why a connect failed: the system's text, and whether the socket exists and has a
/// listener that did not take the connection in time (its queue is full).
struct ConnectError {
  std::string text;
  bool timed_out = false;
};

/// Connects, waiting at most `timeout` for room in a full listen queue (systems that
/// refuse at once when the queue is full simply refuse).
std::expected<Connection, ConnectError> connect(const std::string& path, std::chrono::milliseconds timeout);

/// One descriptor watched by poll: what is wanted in, what happened out.
struct Watch {
  int fd = -1;
  bool want_read = false;
  bool want_write = false;
  bool readable = false;  // also set at the end of the stream
  bool writable = false;
  bool ended = false;  // hung up or in error
};

/// Waits until one of `watches` is ready or `deadline` passes (no deadline: for ever).
/// The number of ready entries, 0 on the time-out.
base::Result<std::size_t> poll(std::span<Watch> watches, std::optional<Clock::time_point> deadline);

/// A listening Unix-domain stream socket.
class Listener {
 public:
  Listener() = default;
  explicit Listener(Descriptor fd) : fd_(std::move(fd)) {}
  /// Waits until a connection can be accepted (true), or until `wake` becomes readable,
  /// is closed at its other end or `timeout` passes (false). No time-out: wait for ever.
  base::Result<bool> wait(const Descriptor& wake,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  /// The next connection.
  base::Result<Connection> accept() const;
  /// The next connection if one is waiting, or nothing.
  base::Result<std::optional<Connection>> accept_now() const;
  int fd() const { return fd_.fd(); }

 private:
  Descriptor fd_;
};

/// Binds a socket to `path` and listens with the system's largest backlog.
base::Result<Listener> listen(const std::string& path);

/// A pipe whose write end, when closed or signalled, wakes a wait on the read end.
/// Both ends never block.
struct WakePipe {
  Descriptor read;
  Descriptor write;
};
base::Result<WakePipe> wake_pipe();
/// Makes the read end of a wake pipe readable (a byte, unless plenty are waiting already).
void signal(const Descriptor& write_end);
/// Takes every signal waiting at the read end of a wake pipe.
void drain(const Descriptor& read_end);

}  // namespace base::os
