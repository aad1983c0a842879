#pragma once
// The socket side of a test's stand-in server: listens on a free loopback port and hands every
// connection to a serving function on a thread of its own. Stopping (the destructor) waits for
// every connection thread, so an owner declares its listener after everything those threads use.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class LoopbackListener {
 public:
  /// Binds and listens; `name` starts the message of the exception thrown when it cannot.
  explicit LoopbackListener(const char* name) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      const std::string message = std::string(name) + ": " + std::strerror(errno);
      if (listener_ >= 0) ::close(listener_);
      throw std::runtime_error(message);
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() {
    stop_ = true;
    if (accepter_.joinable()) accepter_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  /// Starts accepting; `serve` gets each connection's socket and closes it when done.
  void start(std::function<void(int fd)> serve) {
    serve_ = std::move(serve);
    accepter_ = std::thread([this] { accept_loop(); });
  }

  int port() const { return port_; }
  /// True once the owner is going away; serving loops check it between waits.
  bool stopping() const { return stop_; }
  /// Waits up to a tenth of a second for `fd` to become readable, so loops see stopping() soon.
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      if (!readable(listener_)) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections_.emplace_back([this, fd] { serve_(fd); });
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::function<void(int)> serve_;
  std::thread accepter_;
  std::vector<std::thread> connections_;  // only the accepting thread adds to it
};

}  // namespace test_support
