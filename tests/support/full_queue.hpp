#pragma once
// A Unix socket whose listener never accepts, with the smallest listen queue filled up: a
// connect to it waits for room (Linux) or is refused at once (other systems). Raw system
// calls on purpose, so that the code under test is not what builds its own test fixture.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

class FullQueue {
 public:
  explicit FullQueue(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const auto* at = reinterpret_cast<const sockaddr*>(&addr);
    if (::bind(listener_, at, sizeof addr) != 0 || ::listen(listener_, 0) != 0) return;
    for (int i = 0; i < 64; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      queued_.push_back(fd);
      if (::connect(fd, at, sizeof addr) != 0) break;
    }
    listening_ = true;
  }
  FullQueue(const FullQueue&) = delete;
  FullQueue& operator=(const FullQueue&) = delete;
  ~FullQueue() { close(); }

  /// Whether the socket was bound and listens.
  bool listening() const { return listening_; }
  /// Closes the queued connections and the listener; the socket file stays.
  void close() {
    for (const int fd : queued_) ::close(fd);
    queued_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  int listener_ = -1;
  std::vector<int> queued_;
  bool listening_ = false;
};

}  // namespace testing_support
