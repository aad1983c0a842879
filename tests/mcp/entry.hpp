#pragma once
// A real child process driven through pipes, line by line: `tandry-console --mcp`, or node
// running one of the client scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace mcp_test {

class LineChild {
 public:
  LineChild(const std::string& program, const std::vector<std::string>& args,
            base::os::Stream err = base::os::Stream::Inherit) {
    auto started = base::os::spawn(program, args,
                                   {.in = base::os::Stream::Pipe, .out = base::os::Stream::Pipe, .err = err});
    if (started) {
      child_ = std::move(*started);
    } else {
      error_ = started.error();
    }
  }

  bool started() const { return child_.pid() > 0; }
  const std::string& error() const { return error_; }

  void send(const std::string& line) { (void)base::os::write_all(child_.in(), line + "\n"); }
  void send_raw(const std::string& bytes) { (void)base::os::write_all(child_.in(), bytes); }
  void close_input() { child_.in().close(); }

  /// The next output line without its line feed; nothing at the end of output or after `timeout`.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return out;
      }
      if (ended_) return std::nullopt;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto ready = base::os::wait_readable(child_.out(), left);
      if (!ready || !*ready) return std::nullopt;
      char chunk[65536];
      auto n = base::os::read_some(child_.out(), chunk);
      if (!n || *n == 0) {
        ended_ = true;
      } else {
        buffer_.append(chunk, *n);
      }
    }
  }

  /// Everything still to come on the output, up to its end or `timeout`.
  std::vector<std::string> rest(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<std::string> lines;
    while (auto l = line(timeout)) lines.push_back(std::move(*l));
    return lines;
  }

  /// The exit status, or nothing when the child has not ended within `timeout` (it is then stopped).
  std::optional<base::os::Exit> finish(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto ended = child_.wait_for(timeout);
    if (ended && *ended) return **ended;
    child_.stop();
    return std::nullopt;
  }

  int pid() const { return child_.pid(); }

 private:
  base::os::Child child_;
  std::string error_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace mcp_test
