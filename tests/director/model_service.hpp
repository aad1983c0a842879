#pragma once
// A loopback stand-in for the model service the real app-server talks to (its config.toml's
// openai_base_url points here). It answers each POST /v1/responses with the next scripted
// reply as a server-sent-event stream, and refuses everything else (the program's websocket
// attempts, its model list) with 404, after which the program falls back to plain POSTs.
// The scripted replies are what a model would say: run code through the program's "exec" tool
// (the JavaScript there calls our dynamic tools), or answer with a message.
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "loopback_listener.hpp"

namespace director_test {

class ModelService {
 public:
  struct Reply {
    enum class Kind { Exec, Message } kind;
    std::string text;  // the JavaScript for exec, or the message
  };
  static Reply exec(std::string code) { return {Reply::Kind::Exec, std::move(code)}; }
  static Reply message(std::string text) { return {Reply::Kind::Message, std::move(text)}; }

  explicit ModelService(std::vector<Reply> replies) : replies_(std::move(replies)) {
    listener_.start([this](int fd) { serve(fd); });
  }
  ModelService(const ModelService&) = delete;
  ModelService& operator=(const ModelService&) = delete;

  int port() const { return listener_.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/v1"; }
  /// The bodies of the POSTs so far, as JSON.
  std::vector<nlohmann::json> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Reads until `buffer` holds `n` bytes or the peer goes; false when it went.
  bool fill(int fd, std::string& buffer, std::size_t n) {
    char chunk[16384];
    while (buffer.size() < n) {
      if (listener_.stopping()) return false;
      if (!test_support::LoopbackListener::readable(fd)) continue;
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  void send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // One keep-alive connection: requests one after another until the peer closes.
  void serve(int fd) {
    std::string buffer;
    while (!listener_.stopping()) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(fd, buffer, buffer.size() + 1)) {
          ::close(fd);
          return;
        }
      }
      const std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      std::size_t body_length = 0;
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        body_length = std::stoul(lower.substr(at + 17));
      }
      if (!fill(fd, buffer, body_length)) break;
      const std::string body = buffer.substr(0, body_length);
      buffer.erase(0, body_length);
      if (head.starts_with("POST ") && head.find(" /v1/responses ") != std::string::npos) {
        send_all(fd, respond(body));
      } else {
        send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      }
    }
    ::close(fd);
  }

  std::string respond(const std::string& body) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(nlohmann::json::parse(body, nullptr, false));
      index = std::min(requests_.size(), replies_.size()) - 1;
    }
    const Reply& reply = replies_[index];
    const std::string n = std::to_string(index + 1);
    nlohmann::json item;
    if (reply.kind == Reply::Kind::Exec) {
      item = {{"type", "custom_tool_call"}, {"id", "ctc_" + n},
              {"call_id", "call_" + n},     {"name", "exec"},
              {"input", reply.text},        {"status", "completed"}};
    } else {
      item = {{"type", "message"},
              {"role", "assistant"},
              {"id", "msg_" + n},
              {"content", {{{"type", "output_text"}, {"text", reply.text}}}}};
    }
    const nlohmann::json events[] = {
        {{"type", "response.created"}, {"response", {{"id", "resp_" + n}}}},
        {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}},
        {{"type", "response.completed"},
         {"response",
          {{"id", "resp_" + n},
           {"usage", {{"input_tokens", 1}, {"output_tokens", 1}, {"total_tokens", 2}}}}}},
    };
    std::string stream;
    for (const nlohmann::json& e : events)
      stream += "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
           std::to_string(stream.size()) + "\r\n\r\n" + stream;
  }

  std::vector<Reply> replies_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> requests_;
  test_support::LoopbackListener listener_{"model service"};  // last: its threads use the above
};

}  // namespace director_test
