#include "mcp/stdio.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/json_member.hpp"
#include "base/lines.hpp"
#include "base/jsonrpc.hpp"
#include "base/process.hpp"
#include "base/record.hpp"
#include "base/worker.hpp"
#include "live/wire.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/reply.hpp"

namespace mcp {

namespace {

using base::member;
using base::jsonrpc::ErrorCode;
using base::jsonrpc::error_response;
using nlohmann::json;

// Tool calls served at once; more wait in the queue. A live call can block for 4 s.
constexpr std::size_t kMaxWorkers = 16;
// Calls to one window running at once: it serves one a frame anyway.
constexpr std::size_t kPerWindow = 2;
// Calls waiting for a worker before input is read no further.
constexpr std::size_t kMaxWaiting = 1024;

json parse_error() {
  return error_response(nullptr, ErrorCode::ParseError, "Parse error");
}

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The response written with `raw` as the text of its id. Its keys are sorted, "error" <
// "id" < "jsonrpc" < "result", so the id goes right before or right after "jsonrpc".
std::string with_raw_id(json response, const std::string& raw) {
  response.erase("id");
  std::string text = live::dump(response);
  constexpr std::string_view kFirst = "{\"jsonrpc\":\"2.0\"";
  constexpr std::string_view kLast = ",\"jsonrpc\":\"2.0\"}";
  if (text.starts_with(kFirst)) return "{\"id\":" + raw + "," + text.substr(1);
  if (text.ends_with(kLast)) return text.insert(text.size() - kLast.size(), ",\"id\":" + raw);
  return text;
}

// Whole response lines to the output, from any thread.
class Writer {
 public:
  explicit Writer(base::os::Descriptor out) : out_(std::move(out)) {}
  void write(const json& message, const std::optional<std::string>& raw_id = std::nullopt) {
    const std::string line = (raw_id ? with_raw_id(message, *raw_id) : live::dump(message)) + "\n";
    std::lock_guard lock(mutex_);
    // A client that stopped reading is gone; its answers are dropped.
    if (!broken_ && !base::os::write_all(out_, line)) broken_ = true;
  }

 private:
  std::mutex mutex_;
  base::os::Descriptor out_;
  bool broken_ = false;
};

// The response to one message, never an exception.
std::optional<json> answer(json message) {
  json id = message.is_object() ? member(message, "id") : json(nullptr);
  try {
    return reply(std::move(message));
  } catch (const std::exception&) {
    return error_response(std::move(id), ErrorCode::InternalError, "Internal error");
  }
}

using base::Message;

// Which lane a tool call waits in: a live function's target window, or none. Calls of one
// lane wait behind each other at most; a window that never answers holds up only its own.
std::string lane_of(const json& message) {
  const json& params = member(message, "params");
  if (member(params, "name") != kExecuteTool) return {};
  const json& arguments = member(params, "arguments");
  const json& name = member(arguments, "fn_id");
  const Function* fn = name.is_string() ? function_named(name.get_ref<const std::string&>()) : nullptr;
  if (!fn || !addresses_window(fn->id)) return {};
  return "window " + live::dump(member(member(arguments, "inputs"), "window"));
}

// Tool calls on a fixed pool of worker threads, each taking the oldest waiting call whose
// lane has room: a window's lane runs kPerWindow calls at once, the lane of calls needing no
// window all the pool. post() waits while kMaxWaiting calls wait, so a client that sends
// faster than calls end is not read further (back-pressure) and memory stays bounded.
// Dropping the pool lets the waiting calls finish and joins the threads.
class CallPool {
 public:
  explicit CallPool(Writer& writer) : writer_(writer) {}
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  ~CallPool() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    threads_.clear();  // each joins
  }

  void post(Message message) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return waiting_.size() < kMaxWaiting; });
    std::string lane = lane_of(message.value);
    waiting_.push_back({std::move(lane), std::move(message)});
    if (idle_ == 0 && threads_.size() < kMaxWorkers) {
      auto worker = base::Worker::start([this] { run(); });
      if (worker) {
        threads_.push_back(std::move(*worker));
      } else if (threads_.empty()) {
        // No thread to be had: with none running, the call is served here.
        Message job = std::move(waiting_.back().message);
        waiting_.pop_back();
        lock.unlock();
        serve(std::move(job));
        return;
      }
    }
    lock.unlock();
    ready_.notify_one();
  }

 private:
  struct Waiting {
    std::string lane;
    Message message;
  };

  void serve(Message message) {
    if (auto response = answer(std::move(message.value))) writer_.write(*response, message.raw_id);
  }

  // The oldest waiting call whose lane has room, if any.
  std::optional<Waiting> take() {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (!it->lane.empty() && running_[it->lane] >= kPerWindow) continue;
      Waiting next = std::move(*it);
      waiting_.erase(it);
      return next;
    }
    return std::nullopt;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::optional<Waiting> next;
      ++idle_;
      ready_.wait(lock, [&] { return (next = take()) || (closing_ && waiting_.empty()); });
      --idle_;
      if (!next) return;
      room_.notify_one();
      if (!next->lane.empty()) ++running_[next->lane];
      lock.unlock();
      serve(std::move(next->message));
      lock.lock();
      if (!next->lane.empty() && --running_[next->lane] == 0) running_.erase(next->lane);
      ready_.notify_all();  // a lane has room again
    }
  }

  Writer& writer_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a call came, a lane has room, or the pool closes
  std::condition_variable room_;   // a waiting call was taken
  std::deque<Waiting> waiting_;
  std::map<std::string, std::size_t, std::less<>> running_;  // calls running, by lane
  std::vector<base::Worker> threads_;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

// The input as lines of at most kMessageLimit bytes; a longer one is skipped to its end and
// reported as oversized.
class LineReader {
 public:
  explicit LineReader(base::os::Descriptor in) : in_(std::move(in)) {}

  using Line = base::LineSplitter::Line;

  // The next line, nothing at the end of input, or the read's error text.
  base::Result<std::optional<Line>> next() {
    for (;;) {
      if (auto line = lines_.next()) return line;
      if (ended_) return lines_.rest();
      auto n = base::os::read_some(in_, buffer_);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) {
        ended_ = true;
      } else {
        lines_.add(std::string_view(buffer_.data(), *n));
      }
    }
  }

 private:
  base::os::Descriptor in_;
  std::array<char, 65536> buffer_{};
  base::LineSplitter lines_{kMessageLimit};
  bool ended_ = false;
};

json initialize(const json& message, std::optional<json>& capabilities) {
  const json& params = member(message, "params");
  const json& requested = member(params, "protocolVersion");
  json id = member(message, "id");
  if (!requested.is_string()) return error_response(std::move(id), ErrorCode::InvalidParams, "Missing protocol version");
  const std::string& wanted = requested.get_ref<const std::string&>();
  // The client's version when it is one of ours, else our newest, which the client may refuse.
  std::string_view version = kLifecycleVersions[0];
  for (std::string_view v : kLifecycleVersions) {
    if (v == wanted) version = v;
  }
  const json& given = member(params, "capabilities");
  capabilities = given.is_object() ? given : json::object();
  return base::jsonrpc::result_response(std::move(id), {{"protocolVersion", version},
                                                        {"capabilities", {{"tools", json::object()}}},
                                                        {"serverInfo", server_info()}});
}

}  // namespace

Session::Step Session::take(nlohmann::json message) {
  const json& method = member(message, "method");
  if (member(message, "jsonrpc") != "2.0" || !method.is_string() || !message.contains("id")) {
    return {.forward = std::move(message)};
  }
  const json& params = member(message, "params");
  if (member(params, "_meta").contains(kVersionKey)) return {.forward = std::move(message)};
  const std::string& name = method.get_ref<const std::string&>();
  if (name == "initialize") return {.answer = initialize(message, capabilities_)};
  if (name == "ping") {
    return {.answer = base::jsonrpc::result_response(member(message, "id"), json::object())};
  }
  // An initialized client of the older lifecycle: its request as the stateless protocol has it.
  if (capabilities_ && (params.is_null() || params.is_object())) {
    json& filled = message["params"];
    if (filled.is_null()) filled = json::object();
    json& meta = filled["_meta"];
    if (!meta.is_object()) meta = json::object();
    meta[kVersionKey] = kProtocolVersion;
    meta[kCapabilitiesKey] = *capabilities_;
  }
  return {.forward = std::move(message)};
}

int serve(base::os::Descriptor in, base::os::Descriptor out) {
  Writer writer(std::move(out));
  Session session;
  LineReader reader(std::move(in));
  int status = 0;
  {
    CallPool workers(writer);
    for (;;) {
      auto line = reader.next();
      if (!line) {
        std::fprintf(stderr, "%s\n", line.error().c_str());
        status = 1;
        break;
      }
      if (!*line) break;
      if ((*line)->oversized) {
        writer.write(parse_error());
        continue;
      }
      const std::string& text = (*line)->text;
      if (blank(text)) continue;
      auto message = base::parse_message(text);
      if (!message) {
        writer.write(parse_error());
        continue;
      }
      Session::Step step = session.take(std::move(message->value));
      if (step.answer) writer.write(*step.answer, message->raw_id);
      if (!step.forward) continue;
      if (member(*step.forward, "method") == "tools/call") {
        workers.post({.value = std::move(*step.forward), .raw_id = std::move(message->raw_id)});
      } else if (auto response = answer(std::move(*step.forward))) {
        writer.write(*response, message->raw_id);
      }
    }
  }  // the calls still running finish and are answered
  return status;
}

int serve_stdio() {
  auto out = base::os::claim_standard_output();
  if (!out) {
    std::fprintf(stderr, "tandry-console --mcp: %s\n", out.error().c_str());
    return 1;
  }
  return serve(base::os::standard_input(), std::move(*out));
}

}  // namespace mcp
