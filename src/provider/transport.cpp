#include <nlohmann/json.hpp>

#include "provider/transport.hpp"

#include <array>
#include <stop_token>

#include "base/lines.hpp"
#include "base/record.hpp"
#include "provider/discovery.hpp"

namespace provider {
namespace {

using nlohmann::json;

// How long a child whose input is closed may take to end by itself before it is killed (the
// app-server ends 15-220 ms after its input closes), and how long a launcher whose program was
// killed may take to reap it and end.
constexpr std::chrono::milliseconds kEndGrace{500};

// Never destroyed: a Director worker is let go at exit and may still be starting a child while
// the program's statics are destroyed.
const std::array<std::string, 17>& arguments() {
  static const auto* all = new std::array<std::string, 17>{
      "app-server",
      "--listen",
      "stdio://",
      "--disable",
      "shell_tool",
      "--disable",
      "unified_exec",
      "--disable",
      "hooks",
      "--disable",
      "apps",
      "--disable",
      "plugins",
      "--disable",
      "multi_agent",
      "-c",
      "web_search=\"disabled\"",
  };
  return *all;
}

// Bytes still waiting in the pipe once the reader is told to stop, read at most: a program
// that wrote its last lines and exited is still heard, a grandchild flooding the pipe is not.
constexpr std::size_t kDrainLimit = std::size_t{1} << 20;

// Reads the child's output line by line until it ends, a line is too long, too deep or not
// JSON, nobody listens any more or the reader is told to stop. Dropping `out` and `sender` on
// return is what tells the user. The wait is a poll with a wake pipe, so a stop ends it even
// while a grandchild holds the pipe open and writes nothing.
void read_lines(std::stop_token stop, base::os::Descriptor out, base::Sender<json> sender) {
  auto wake = base::os::wake_pipe();
  if (!wake) return;
  std::stop_callback on_stop(stop, [&] { base::os::signal(wake->write); });
  std::array<char, 8192> buffer;
  std::size_t drained = 0;  // bytes read since the stop
  base::LineSplitter lines(kLineLimit - 1);  // the limit counts the line feed
  // A line too long or not JSON ends the link; one nested past the system's cap counts as not
  // JSON: its value could not be copied or written back without deep recursion.
  auto hand_on = [&](const base::LineSplitter::Line& line) {
    if (line.oversized) return false;
    base::Result<json> value = base::parse_json(line.text);
    return value && sender.send(std::move(*value)).has_value();
  };
  for (;;) {
    while (auto line = lines.next()) {
      if (!hand_on(*line)) return;
    }
    std::array<base::os::Watch, 2> watches{{{.fd = out.fd(), .want_read = true},
                                            {.fd = wake->read.fd(), .want_read = true}}};
    const bool stopping = stop.stop_requested();
    if (stopping && drained >= kDrainLimit) return;
    const auto polled = base::os::poll(std::span(watches).first(stopping ? 1 : 2),
                                       stopping ? std::optional(base::os::Clock::now()) : std::nullopt);
    if (!polled) return;
    if (!watches[0].readable) {
      if (stopping) return;  // nothing more waiting in the pipe
      continue;              // woken by the stop: one last look at the pipe, then out
    }
    auto n = base::os::read_some(out, buffer);
    if (!n) return;
    if (*n == 0) {
      // The end of the output: a last line without its line feed is still heard.
      if (auto last = lines.rest()) (void)hand_on(*last);
      return;
    }
    if (stopping) drained += *n;
    lines.add(std::string_view(buffer.data(), *n));
  }
}

bool integer_equal(const json& id, std::int64_t want) {
  if (id.is_number_unsigned())
    return want >= 0 && id.get<std::uint64_t>() == static_cast<std::uint64_t>(want);
  if (id.is_number_integer()) return id.get<std::int64_t>() == want;
  return false;
}

}  // namespace

std::span<const std::string> server_arguments() {
  return arguments();
}

AppServerProcess& AppServerProcess::operator=(AppServerProcess&& other) noexcept {
  if (this != &other) {
    stop();
    child_ = std::move(other.child_);
  }
  return *this;
}

bool AppServerProcess::exited() {
  if (!child_.running()) return true;
  auto done = child_.try_wait();
  return !done || done->has_value();
}

void AppServerProcess::stop() {
  (void)child_.end(kEndGrace);
}

void AppServerProcess::kill() {
  (void)child_.end(std::chrono::milliseconds(0), kEndGrace);
}

std::expected<Transport, StartFailure> transport() {
  const auto program = find_codex();
  if (!program) return std::unexpected(StartFailure::NoCodex);
  return transport(*program);
}

std::expected<Transport, StartFailure> transport(const std::string& program) {
  // The child may only use the account sign-in, never a key from our environment.
  auto child = base::os::spawn(program, arguments(),
                               {.directory = "/",
                                .unset = {"OPENAI_API_KEY", "CODEX_API_KEY"},
                                .in = base::os::Stream::Pipe,
                                .out = base::os::Stream::Pipe,
                                .err = base::os::Stream::Null});
  if (!child) return std::unexpected(StartFailure::NotStarted);
  base::os::Descriptor input = std::move(child->in());
  base::os::Descriptor output = std::move(child->out());
  AppServerProcess server(std::move(*child));
  auto [sender, receiver] = base::make_unbounded_channel<json>();
  auto reader = base::Worker::start(read_lines, std::move(output), std::move(sender));
  if (!reader) {
    // No reader: the user could never hear the child; dropping `server` stops it.
    input.close();
    return std::unexpected(StartFailure::NotStarted);
  }
  return Transport{.server = std::move(server),
                   .input = std::move(input),
                   .reader = std::move(*reader),
                   .messages = std::move(receiver)};
}

std::expected<json, base::RecvError> Transport::receive(std::chrono::milliseconds timeout) {
  auto message = messages.try_receive();
  if (message || message.error() == base::RecvError::SenderGone) return message;
  // The child is gone but its pipe is not (a launcher killed, its program re-parented): the
  // reader hands on what is there and ends, which this link then reports as closed.
  if (server.exited()) reader.request_stop();
  return messages.receive_for(timeout);
}

base::Status write_message(const base::os::Descriptor& input, nlohmann::json message) {
  // Texts the child sent us are valid UTF-8 already; replacing keeps a bad one from throwing.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  return base::os::write_all(input, text);
}

bool is_response_to(const json& message, std::int64_t id) {
  if (!message.is_object() || message.contains("method")) return false;
  const auto found = message.find("id");
  return found != message.end() && integer_equal(*found, id);
}

const json* accepted_result(const json& response) {
  if (!response.is_object()) return nullptr;
  const auto found = response.find("result");
  return found != response.end() && found->is_object() ? &*found : nullptr;
}

bool is_request(const json& message) {
  return message.is_object() && message.contains("method") && message.contains("id");
}

bool is_notification(const json& message, std::string_view method) {
  if (!message.is_object() || message.contains("id")) return false;
  const auto found = message.find("method");
  return found != message.end() && found->is_string() && found->get_ref<const std::string&>() == method;
}

}  // namespace provider
