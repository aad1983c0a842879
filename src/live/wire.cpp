#include "live/wire.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace live {

namespace {

constexpr std::string_view kDirectoryName = ".tandry-nes";
constexpr std::string_view kSocketSuffix = ".sock";
constexpr std::uint32_t kPrivateMode = 0700;
constexpr std::size_t kReadChunk = 8192;

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// Whether `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      point = (point << 6) | (d & 0x3F);
    }
    constexpr std::array<std::uint32_t, 4> kSmallest{0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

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
  if (entry.size() <= kSocketSuffix.size() || !entry.ends_with(kSocketSuffix) || !valid_utf8(entry)) {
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

base::Result<std::string> read_line(base::os::Connection& stream, const std::atomic<bool>* stop) {
  std::string line;
  std::array<char, kReadChunk> buffer;
  while (line.size() < kLineLimit) {
    if (stop && stop->load()) return fail("Incomplete local request");
    const std::size_t room = std::min(buffer.size(), kLineLimit - line.size());
    auto n = stream.read(std::span(buffer.data(), room));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    const std::string_view got(buffer.data(), *n);
    if (const auto feed = got.find('\n'); feed != std::string_view::npos) {
      line.append(got.substr(0, feed + 1));
      return line;
    }
    line.append(got);
  }
  return fail("Incomplete local request");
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
  if (value.contains("Ok")) return value.at("Ok");
  const auto err = *root.member("Err");
  if (!err.json().is_string()) {
    return fail(fmt::format("member \"Err\" must be a string{}", base::Node::at(err.position())));
  }
  return std::unexpected(err.json().get<std::string>());
}

}  // namespace live
