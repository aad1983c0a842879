#pragma once
// The one splitter of a byte stream into lines, for every reader of lines (the function
// server's input, the app-server child's output, a live socket's one request or reply line).
// Each reader keeps its own limit and decides what an over-long line means to it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class LineSplitter {
 public:
  /// Lines of at most `limit` bytes, the line feed not counted.
  explicit LineSplitter(std::size_t limit) : limit_(limit) {}

  struct Line {
    std::string text;        // without its line feed; empty when oversized
    bool oversized = false;  // longer than the limit: its bytes were dropped as they came
  };

  /// Takes more bytes of the stream.
  void add(std::string_view bytes) { pending_.append(bytes); }
  /// The next whole line, or nothing until more bytes come.
  std::optional<Line> next();
  /// At the end of the stream: a last line without its line feed, if any.
  std::optional<Line> rest();

 private:
  std::size_t limit_;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  bool skipping_ = false;    // inside a line already over the limit
};

}  // namespace base
