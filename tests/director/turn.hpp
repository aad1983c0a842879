#pragma once
// Whole Director turns against the provider's scripted stand-in app-server: a builder for its
// line script that plays the Codex side of a turn, and a wait for a job's events.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "director/job.hpp"
#include "support.hpp"

namespace director_test {

using nlohmann::json;

inline constexpr std::string_view kThreadId = "thread-1";
inline constexpr std::string_view kTurnId = "turn-1";

/// The stand-in's script, built step by step as the Codex side of one turn.
class Script {
 public:
  Script& read(int lines = 1) {
    for (int i = 0; i < lines; ++i) text_ += "read\n";
    return *this;
  }
  Script& send(const json& message) {
    text_ += "send " + message.dump() + "\n";
    return *this;
  }
  Script& sleep(int ms) {
    text_ += "sleep " + std::to_string(ms) + "\n";
    return *this;
  }
  /// A command of the stand-in's own, as it is.
  Script& text_append(const std::string& command) {
    text_ += command;
    return *this;
  }
  /// Forks like a launcher script: the rest runs in its program (see the stand-in).
  Script& launcher() {
    text_ += "launcher\n";
    return *this;
  }
  /// Leaves behind a process outside the group holding the output pipe.
  Script& detach() {
    text_ += "detach\n";
    return *this;
  }
  Script& exit(int code = 0) {
    text_ += "exit " + std::to_string(code) + "\n";
    return *this;
  }
  Script& respond(int id, const json& result) { return read().send({{"id", id}, {"result", result}}); }

  /// The account check's exchange: initialize, then the account (read with initialized).
  Script& account_check(const json& account = chatgpt()) {
    respond(1, {{"userAgent", "standin"}});
    read();  // initialized
    return respond(2, {{"account", account}});
  }

  /// An ask up to a running turn: initialize, account, configuration, thread and turn.
  Script& handshake(const json& config = {{"mcp_servers", json::object()}}) {
    account_check();
    respond(3, {{"config", config}, {"origins", json::object()}});
    respond(4, {{"thread", {{"id", kThreadId}}}});
    return respond(5, {{"turn", {{"id", kTurnId}, {"status", "inProgress"}}}});
  }

  /// A tool call of the running turn; `wait`: read its reply before going on.
  Script& call(const json& id, const std::string& tool, const json& arguments, bool wait = true) {
    send(tool_call(id, tool, arguments));
    return wait ? read() : *this;
  }
  Script& execute(const json& id, std::string_view fn_id, const json& inputs = json::object()) {
    return call(id, "execute", {{"fn_id", fn_id}, {"inputs", inputs}});
  }
  Script& message(const std::string& text) {
    return send({{"method", "item/completed"},
                 {"params",
                  {{"item", {{"id", "msg"}, {"text", text}, {"type", "agentMessage"}}},
                   {"threadId", kThreadId},
                   {"turnId", kTurnId}}}});
  }
  Script& complete(std::string_view status = "completed") {
    return send({{"method", "turn/completed"},
                 {"params", {{"threadId", kThreadId}, {"turn", {{"id", kTurnId}, {"status", status}}}}}});
  }

  static json chatgpt() {
    return {{"email", "player@example.com"}, {"planType", "plus"}, {"type", "chatgpt"}};
  }
  static json tool_call(const json& id, const std::string& tool, const json& arguments,
                        std::string_view thread = kThreadId, std::string_view turn = kTurnId) {
    return {{"id", id},
            {"method", "item/tool/call"},
            {"params",
             {{"arguments", arguments},
              {"callId", "call"},
              {"namespace", nullptr},
              {"threadId", thread},
              {"tool", tool},
              {"turnId", turn}}}};
  }

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// The events of `job` up to its final one, waiting at most `limit`.
inline std::vector<director::JobEvent> events_of(director::Job& job,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::vector<director::JobEvent> events;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto event = job.poll()) {
      events.push_back(std::move(*event));
      if (director::is_final(events.back())) return events;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ADD_FAILURE() << "the job sent no final event in time";
  return events;
}

/// The lines the stand-in read, as JSON.
inline std::vector<json> written(const provider_test::Standin& standin) {
  std::vector<json> out;
  for (const std::string& line : standin.received()) out.push_back(json::parse(line, nullptr, false));
  return out;
}

}  // namespace director_test
