#pragma once
// What both ends of a window's socket share: the private console directory and
// socket names, the line reader, the Request record and the request and reply lines.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/lines.hpp"
#include "base/os.hpp"
#include "base/result.hpp"
#include "live/patch.hpp"

namespace live {

/// A line, its line feed included, is at most this long.
inline constexpr std::size_t kLineLimit = 65536;
/// How much of a line one socket read takes at most.
inline constexpr std::size_t kReadChunk = 8192;

/// HOME/.tandry-nes, created with mode 0700 if missing. Fails with "Missing HOME",
/// the I/O error text, or "Private console directory required" when it is not a real
/// directory, grants anything to group or others, or belongs to another user.
base::Result<std::string> private_dir();

/// "731.sock" for window 731.
std::string socket_name(std::uint32_t window);
/// The socket file of `window` in the private console directory; fails as private_dir.
base::Result<std::string> socket_path(std::uint32_t window);
/// The window number named by a directory entry ("731.sock", "+731.sock"), if it names one.
std::optional<std::uint32_t> window_of(std::string_view entry);

/// Gathers one line of at most kLineLimit bytes, line feed included, from pieces as
/// they arrive (through the base line splitter); it takes no more than kLineLimit bytes
/// in all, and bytes after the line feed are dropped.
class LineBuffer {
 public:
  enum class Progress { More, Line, Over };
  /// Adds the bytes of `piece` (beyond room(), none): Line once the line feed has come,
  /// Over when the limit was reached without one, More otherwise.
  Progress add(std::string_view piece);
  /// How many more bytes the line may take.
  std::size_t room() const { return kLineLimit - taken_; }
  /// The line with its line feed, once add() said Line.
  std::string& line() { return line_; }

 private:
  base::LineSplitter splitter_{kLineLimit - 1};  // its limit leaves out the line feed
  std::size_t taken_ = 0;
  std::string line_;
};

/// Reads one line of at most kLineLimit bytes, line feed included; bytes after the
/// line feed are dropped. Fails with "Incomplete local request" when the stream ends
/// or the limit is reached first, or with the read's error text, the time-out's when
/// `deadline` passes first.
base::Result<std::string> read_line(base::os::Connection& stream, base::os::Clock::time_point deadline);

/// The live request record.
struct Request {
  std::uint32_t window = 0;                   // the target window's number (its process id)
  std::optional<std::uint64_t> generation{};  // the machine generation the caller last saw
  std::optional<Patch> patch{};               // for live.apply only
  bool operator==(const Request&) const = default;
};

/// Reads a Request, object form or array form [window, generation, patch];
/// `window` is required. Fails with the record reader's message.
base::Result<Request> read_request(const base::Node& node, std::string name = "");
/// The object form with all three members, null for absent values.
nlohmann::json to_json(const Request& request);

/// What a window is asked to do: the four window actions, in the order of their names.
enum class Action : std::uint8_t { Inspect, Probe, Apply, Reset };
/// "live.inspect", "live.probe", "live.apply", "live.reset", by Action.
inline constexpr std::string_view kActionNames[] = {"live.inspect", "live.probe", "live.apply", "live.reset"};
/// The function that lists the windows, which no window serves.
inline constexpr std::string_view kListName = "live.list";
/// The name of `action`.
constexpr std::string_view name_of(Action action) {
  return kActionNames[static_cast<std::size_t>(action)];
}
/// The action named `name`, or nothing for any other name.
constexpr std::optional<Action> action_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kActionNames); ++i) {
    if (kActionNames[i] == name) return static_cast<Action>(i);
  }
  return std::nullopt;
}

/// One decoded request line.
struct RequestLine {
  std::string action{};
  Request request{};
  bool operator==(const RequestLine&) const = default;
};

/// ["live.inspect",{"generation":null,"patch":null,"window":731}] and a line feed.
std::string write_request_line(std::string_view action, const Request& request);
/// Decodes a request line: an array of exactly a string and a Request; white space may follow.
base::Result<RequestLine> read_request_line(std::string_view line);

/// A window's answer: the value of Ok, or the message of Err.
using Reply = base::Result<nlohmann::json>;

/// {"Ok":...} or {"Err":"..."} and a line feed.
std::string write_reply_line(const Reply& reply);
/// Decodes a reply line into its Ok value (moved out of the parsed line, not copied) or
/// Err message; a line that is not valid JSON (nesting over base::kMaxNesting included)
/// or not of the reply form fails with the decoder's message.
Reply read_reply_line(std::string_view line);

/// Compact JSON text that never throws: invalid UTF-8 in strings is replaced.
std::string dump(const nlohmann::json& value);

}  // namespace live
