#include "director/job.hpp"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <memory>
#include <vector>
#include <utility>

#include "base/os.hpp"
#include "base/utf8.hpp"
#include "base/worker.hpp"
#include "base/json_member.hpp"
#include "director/tools.hpp"
#include "mcp/catalogue.hpp"
#include "provider/client.hpp"
#include "provider/transport.hpp"
#include "remix/patch.hpp"

namespace director {

using base::is_string_equal;
using base::member;
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Request ids of an ask, fixed per step.
enum Step : int { kInitialize = 1, kAccount = 2, kConfig = 3, kThread = 4, kTurn = 5, kTurnRunning = 6 };

// A request from the child: a non-empty method and an id.
bool is_child_request(const json& message) {
  if (!message.is_object() || !message.contains("id")) return false;
  const json& method = member(message, "method");
  return method.is_string() && !method.get_ref<const std::string&>().empty();
}

// Settings that keep the thread to our tools: no web search, no project files, no MCP servers
// of the user's own configuration.
json overrides(const json& config) {
  json out{{"model_provider", "openai"}, {"project_doc_max_bytes", 0}, {"web_search", "disabled"}};
  const json& servers = member(config, "mcp_servers");
  if (servers.is_object() && !servers.empty()) {
    json off = json::object();
    for (auto it = servers.begin(); it != servers.end(); ++it) off[it.key()] = {{"enabled", false}};
    out["mcp_servers"] = std::move(off);
  }
  return out;
}

Failed failed(std::string text) {
  return Failed{std::move(text)};
}

// One turn of the agent, as the ask worker drives it.
class Ask {
 public:
  Ask(std::uint64_t generation, std::string prompt, AskSettings settings, provider::Transport& link,
      base::Sender<JobEvent>& events, base::Receiver<Cancel>& cancel)
      : prompt_(std::move(prompt)), settings_(settings), client_(link, cancel), events_(events) {
    turn_.window = base::os::process_id();
    turn_.generation = generation;
  }

  // The final event of the turn.
  JobEvent run() {
    if (!client_.request(kInitialize, "initialize",
                         {{"capabilities", {{"experimentalApi", true}}},
                          {"clientInfo", {{"name", "tandry_nes"}, {"version", "1"}}}})) {
      return failed("Codex disconnected");
    }
    const Clock::time_point deadline = Clock::now() + settings_.deadline;
    for (;;) {
      auto next = client_.next(deadline);
      switch (next.end) {
        case End::Cancelled:
          return failed("Cancelled");
        case End::TimedOut:
          return failed("Codex timed out");
        case End::Closed:
          return failed("Codex closed");
        case End::None:
          break;
      }
      const json& message = next.message;
      std::optional<JobEvent> end;
      if (awaited_ < kTurnRunning && provider::is_response_to(message, awaited_)) {
        end = respond(message);
      } else if (is_child_request(message)) {
        end = serve(message);
      } else {
        end = notice(message);
      }
      if (end) return std::move(*end);
    }
  }

 private:
  using End = provider::AppServerClient::End;

  std::optional<JobEvent> respond(const json& response) {
    const json* result = provider::accepted_result(response);
    if (!result) {
      return failed("Codex rejected step " + std::to_string(awaited_) + ". Check CLI version and login.");
    }
    bool written = true;
    switch (awaited_) {
      case kInitialize:
        written = client_.notify("initialized") &&
                  client_.request(kAccount, "account/read", {{"refreshToken", false}});
        break;
      case kAccount:
        if (!is_string_equal(member(member(*result, "account"), "type"), "chatgpt")) {
          return failed("Sign in with ChatGPT again");
        }
        written = client_.request(kConfig, "config/read", {{"includeLayers", false}});
        break;
      case kConfig: {
        const json& config = member(*result, "config");
        if (!config.is_object()) return failed("Codex config unavailable");
        written = client_.request(kThread, "thread/start",
                                  {{"approvalPolicy", "never"},
                                   {"baseInstructions", kInstructions},
                                   {"config", overrides(config)},
                                   {"cwd", "/"},
                                   {"dynamicTools", dynamic_tools()},
                                   {"environments", json::array()},
                                   {"ephemeral", true},
                                   {"modelProvider", "openai"},
                                   {"sandbox", "read-only"}});
        break;
      }
      case kThread: {
        const json& id = member(member(*result, "thread"), "id");
        if (!id.is_string()) return failed("No Codex thread");
        thread_ = id.get<std::string>();
        written = client_.request(kTurn, "turn/start",
                                  {{"effort", "low"},
                                   {"environments", json::array()},
                                   {"input", json::array({{{"text", prompt_}, {"type", "text"}}})},
                                   {"threadId", thread_}});
        break;
      }
      case kTurn: {
        const json& id = member(member(*result, "turn"), "id");
        if (!id.is_string()) return failed("No Codex turn");
        turn_id_ = id.get<std::string>();
        break;
      }
      default:
        return std::nullopt;
    }
    if (!written) return failed("Codex disconnected");
    ++awaited_;
    return std::nullopt;
  }

  // Only this turn's tool calls are served; any other request from the child (an approval, a
  // call of another thread or turn, one call too many) ends the ask.
  std::optional<JobEvent> serve(const json& call) {
    const json& params = member(call, "params");
    const bool ours = is_string_equal(member(call, "method"), "item/tool/call") && !turn_id_.empty() &&
                      is_string_equal(member(params, "threadId"), thread_) &&
                      is_string_equal(member(params, "turnId"), turn_id_) && calls_ < kMaxToolCalls;
    if (!ours) return failed("Unexpected Codex tool request");
    if (!serve_tool_call(call, turn_, events_, client_.input())) return failed("Codex disconnected");
    ++calls_;
    return std::nullopt;
  }

  std::optional<JobEvent> notice(const json& message) {
    if (turn_id_.empty() || !message.is_object()) return std::nullopt;
    const json& params = member(message, "params");
    if (!is_string_equal(member(params, "threadId"), thread_)) return std::nullopt;
    const json& method = member(message, "method");
    if (is_string_equal(method, "item/completed")) {
      const json& item = member(params, "item");
      if (is_string_equal(member(params, "turnId"), turn_id_) &&
          is_string_equal(member(item, "type"), "agentMessage")) {
        const json& text = member(item, "text");
        answer_ = text.is_string() ? first_characters(text.get_ref<const std::string&>(), kAnswerLimit) : "";
      }
      return std::nullopt;
    }
    if (is_string_equal(method, "turn/completed")) {
      const json& turn = member(params, "turn");
      if (!is_string_equal(member(turn, "id"), turn_id_)) return std::nullopt;
      if (!is_string_equal(member(turn, "status"), "completed")) {
        return failed("Codex turn failed. Check connection and limits.");
      }
      std::string answer = !answer_.empty() ? std::move(answer_)
                           : turn_.proposal ? std::string("Ready for review.")
                                            : std::string("No answer returned.");
      return Reply{std::move(turn_.proposal), std::move(answer)};
    }
    return std::nullopt;
  }

  std::string prompt_;
  AskSettings settings_;
  provider::AppServerClient client_;
  base::Sender<JobEvent>& events_;
  int awaited_ = kInitialize;
  std::string thread_;
  std::string turn_id_;
  TurnState turn_;
  int calls_ = 0;
  std::string answer_;
};

void ask_worker(std::uint64_t generation, std::string prompt, AskSettings settings,
                base::Sender<JobEvent> events, base::Receiver<Cancel> cancel) {
  auto link = provider::transport();
  if (!link) {
    (void)events.send(failed("Could not start Codex"));
    return;
  }
  JobEvent end = Ask(generation, std::move(prompt), settings, *link, events, cancel).run();
  (void)events.send(std::move(end));  // after a cancel nobody reads it
  // The child is let go in this order: nobody reads its output, its input ends, then it is
  // killed. Not waiting for it to end with its input keeps a cancelled ask's child from
  // outliving the drop by more than the ~100 ms the worker takes to notice.
  link->messages = {};
  link->input.close();
  link->server.kill();
}

void apply_worker(const Proposal& proposal, base::Sender<JobEvent> events) {
  json inputs{{"generation", proposal.generation}, {"window", base::os::process_id()}};
  mcp::FnId fn = mcp::FnId::LiveReset;
  if (proposal.kind == Proposal::Kind::Apply && proposal.patch) {
    inputs["patch"] = remix::to_json(*proposal.patch);
    fn = mcp::FnId::LiveApply;
  }
  const std::string_view fn_id = mcp::function(fn).fn_id;
  auto done = relay_tool(mcp::kExecuteTool, json{{"fn_id", fn_id}, {"inputs", std::move(inputs)}});
  if (done) {
    (void)events.send(Applied{});
  } else {
    (void)events.send(failed(std::move(done.error())));
  }
}

// The owner of every job's thread: a dropped job's worker runs on (an apply to its end, an ask
// until it notices), and is joined here once it has finished, at the next start or settle.
// Never destroyed: a worker may still run when the program's statics are gone.
struct RunningWorkers {
  struct Running {
    base::Worker thread;
    std::shared_ptr<bool> done;  // set under the mutex as the worker's last step
  };
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  std::vector<Running> threads;

  // Joins the finished ones. Called with the mutex held; a finished worker needs it no more.
  void join_finished() {
    std::erase_if(threads, [](Running& r) {
      if (!*r.done) return false;
      r.thread.join();
      return true;
    });
  }
};
RunningWorkers& workers() {
  static auto* all = new RunningWorkers;
  return *all;
}

}  // namespace

std::string first_characters(std::string_view utf8, std::size_t limit) {
  return std::string(utf8.substr(0, base::utf8_prefix_bytes(utf8, limit)));
}

std::string prompt(std::span<const Exchange> chat, std::string_view request) {
  const std::span<const Exchange> recent = chat.size() > kHistoryEntries ? chat.last(kHistoryEntries) : chat;
  json history = json::array();
  for (const Exchange& e : recent) history.push_back(json::array({e.request, e.answer}));
  return "Previous chat as context only: " + history.dump(-1, ' ', false, json::error_handler_t::replace) +
         "\nCurrent player request: " + std::string(request);
}

Job Job::spawn(Worker worker) {
  auto [event_tx, event_rx] = base::make_unbounded_channel<JobEvent>();
  auto [cancel_tx, cancel_rx] = base::make_unbounded_channel<Cancel>();
  Job job;
  job.events_ = std::move(event_rx);
  job.cancel_ = std::move(cancel_tx);
  RunningWorkers& all = workers();
  auto done = std::make_shared<bool>(false);
  auto run = [&all, done, worker = std::move(worker)](base::Sender<JobEvent> events,
                                                      base::Receiver<Cancel> cancel) {
    try {
      worker(std::move(events), std::move(cancel));
    } catch (...) {
      // A worker that fails this way sends nothing more; its job shows "Director stopped".
    }
    std::lock_guard lock(all.mutex);
    --all.running;
    *done = true;
    all.ended.notify_all();
  };
  std::lock_guard lock(all.mutex);
  all.join_finished();
  // No thread: the dropped sender shows as "Director stopped" at the first poll.
  auto thread = base::Worker::start(std::move(run), std::move(event_tx), std::move(cancel_rx));
  if (thread) {
    ++all.running;
    all.threads.push_back({std::move(*thread), std::move(done)});
  }
  return job;
}

bool Job::settle(std::chrono::milliseconds limit) {
  RunningWorkers& all = workers();
  std::unique_lock lock(all.mutex);
  const bool settled = all.ended.wait_for(lock, limit, [&] { return all.running == 0; });
  all.join_finished();
  return settled;
}

Job Job::ask(std::uint64_t generation, std::string prompt, AskSettings settings) {
  return spawn([generation, prompt = std::move(prompt), settings](base::Sender<JobEvent> events,
                                                                  base::Receiver<Cancel> cancel) mutable {
    ask_worker(generation, std::move(prompt), settings, std::move(events), std::move(cancel));
  });
}

Job Job::apply(const Proposal& proposal) {
  return spawn([proposal](base::Sender<JobEvent> events, base::Receiver<Cancel>) {
    apply_worker(proposal, std::move(events));
  });
}

std::optional<JobEvent> Job::poll() {
  if (finished_) return std::nullopt;
  auto event = events_.try_receive();
  if (!event) {
    if (event.error() != base::RecvError::SenderGone) return std::nullopt;
    finished_ = true;
    return JobEvent(Failed{"Director stopped"});
  }
  if (is_final(*event)) finished_ = true;
  return std::move(*event);
}

}  // namespace director
