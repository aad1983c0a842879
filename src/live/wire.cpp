#include "live/wire.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/record.hpp"
#include "base/utf8.hpp"

namespace live {

namespace {

constexpr std::string_view kDirectoryName = ".tandry-nes";
constexpr std::string_view kSocketSuffix = ".sock";
constexpr std::uint32_t kPrivateMode = 0700;

using base::fail;

}  // namespace

nlohmann::json write_patch(const Patch& patch) {
  return remix::to_json(patch);
}

base::Result<std::string> private_dir() {
  const auto home = base::os::environment("HOME");
  if (!home) return fail("Missing HOME");
  std::string path = *home;
  if (path.empty() || path.back() != '/') path += '/';
  path += kDirectoryName;
  if (auto made = base::os::make_directory(path, kPrivateMode); !made) return std::unexpected(made.error());
  auto status = base::os::status(path);
  if (!status) return std::unexpected(status.error());
  // The directory's mode is the sockets' only access control, so a directory that
  // another user owns (and could open up at any time) protects nothing.
  if (!status->directory || (status->permissions & 0077) != 0 || status->owner != base::os::user_id()) {
    return fail("Private console directory required");
  }
  return path;
}

std::string socket_name(std::uint32_t window) {
  return fmt::format("{}{}", window, kSocketSuffix);
}

base::Result<std::string> socket_path(std::uint32_t window) {
  auto dir = private_dir();
  if (!dir) return dir;
  return *dir + "/" + socket_name(window);
}

std::optional<std::uint32_t> window_of(std::string_view entry) {
  if (entry.size() <= kSocketSuffix.size() || !entry.ends_with(kSocketSuffix) || !base::utf8_valid(entry)) {
    return std::nullopt;
  }
  std::string_view stem = entry.substr(0, entry.size() - kSocketSuffix.size());
  if (stem.starts_with('+')) stem.remove_prefix(1);
  if (stem.empty() || stem.front() < '0' || stem.front() > '9') return std::nullopt;
  std::uint32_t window = 0;
  const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), window);
  if (error != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return window;
}

LineBuffer::Progress LineBuffer::add(std::string_view piece) {
  piece = piece.substr(0, room());
  taken_ += piece.size();
  splitter_.add(piece);
  if (auto whole = splitter_.next()) {
    if (whole->oversized) return Progress::Over;
    line_ = std::move(whole->text);
    line_ += '\n';
    return Progress::Line;
  }
  return room() == 0 ? Progress::Over : Progress::More;
}

base::Result<std::string> read_line(base::os::Connection& stream, base::os::Clock::time_point deadline) {
  LineBuffer buffer;
  std::array<char, kReadChunk> chunk;
  for (;;) {
    auto n = stream.read(std::span(chunk.data(), std::min(chunk.size(), buffer.room())), deadline);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return fail("Incomplete local request");
    switch (buffer.add(std::string_view(chunk.data(), *n))) {
      case LineBuffer::Progress::Line:
        return std::move(buffer.line());
      case LineBuffer::Progress::Over:
        return fail("Incomplete local request");
      case LineBuffer::Progress::More:
        break;
    }
  }
}

base::Result<Request> read_request(const base::Node& node, std::string name) {
  base::RecordReader r(node, std::move(name));
  Request request;
  r.require("window", request.window);
  r.read_optional("generation", request.generation);
  r.read_optional_record("patch", request.patch, read_patch);
  return r.finish(std::move(request));
}

nlohmann::json to_json(const Request& request) {
  return nlohmann::json{
      {"generation", request.generation ? nlohmann::json(*request.generation) : nlohmann::json(nullptr)},
      {"patch", request.patch ? write_patch(*request.patch) : nlohmann::json(nullptr)},
      {"window", request.window},
  };
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_request_line(std::string_view action, const Request& request) {
  return dump(nlohmann::json::array({std::string(action), to_json(request)})) + "\n";
}

base::Result<RequestLine> read_request_line(std::string_view line) {
  base::Document document;
  if (auto parsed = document.parse(line); !parsed) return std::unexpected(parsed.error());
  const base::Node root = document.root();
  if (!root.json().is_array() || root.json().size() != 2 || !root.json()[0].is_string()) {
    return fail(
        fmt::format("expected an array of a function name and a request{}", base::Node::at(root.position())));
  }
  auto request = read_request(*root.element(1), "request");
  if (!request) return std::unexpected(request.error());
  return RequestLine{.action = root.json()[0].get<std::string>(), .request = std::move(*request)};
}

std::string write_reply_line(const Reply& reply) {
  const nlohmann::json line = reply ? nlohmann::json{{"Ok", *reply}} : nlohmann::json{{"Err", reply.error()}};
  return dump(line) + "\n";
}

Reply read_reply_line(std::string_view line) {
  base::Document document;
  if (auto parsed = document.parse(line); !parsed) return std::unexpected(parsed.error());
  const base::Node root = document.root();
  const nlohmann::json& value = root.json();
  if (!value.is_object() || value.size() != 1 || (!value.contains("Ok") && !value.contains("Err"))) {
    return fail(fmt::format("expected a reply object with one member \"Ok\" or \"Err\"{}",
                            base::Node::at(root.position())));
  }
  // A report can be large: handed on, not copied.
  if (auto ok = root.member("Ok")) return document.take(*ok);
  const auto err = *root.member("Err");
  if (!err.json().is_string()) {
    return fail(fmt::format("member \"Err\" must be a string{}", base::Node::at(err.position())));
  }
  return std::unexpected(err.json().get<std::string>());
}

}  // namespace live
