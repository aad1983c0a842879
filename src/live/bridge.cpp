#include "live/bridge.hpp"

#include <array>
#include <memory>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace live {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLineDeadline = 2s;   // the whole request line, counted from the accept
constexpr auto kPickUp = 2s;         // the loop must take a call within this
constexpr auto kReplyWait = 3s;      // from the decoded line: queued for the loop, then its reply
constexpr auto kWriteDeadline = 2s;  // the whole reply line
constexpr auto kAcceptRetry = 10ms;  // after a failed accept (say, out of descriptors)
// Connections served at once. A newcomer beyond this closes the oldest one still
// sending its line, so a crowd of idle clients cannot keep a quick one out for long.
constexpr std::size_t kMaxClients = 64;

using base::fail;

// One connection on its way: its line coming in, its call with the loop, its reply going out.
struct Caller {
  // Queued: decoded, waiting for room in the request channel; Waiting: with the loop.
  enum class Stage { Reading, Queued, Waiting, Writing, Done };
  base::os::Connection connection;
  Stage stage = Stage::Reading;
  Clock::time_point deadline{};  // of the current stage
  std::uint64_t order = 0;       // accept order
  LineBuffer line{};
  std::optional<PendingCall> call{};  // while queued
  std::uint64_t queued = 0;           // decode order, which the queue serves in
  base::Receiver<Reply> answer{};
  std::string reply{};      // the reply line
  std::size_t written = 0;  // bytes of it written
};

// The listener thread: every connection is served side by side from one poll loop, so
// no client, however slow or silent, holds up another or the window.
class ListenLoop {
 public:
  ListenLoop(base::os::Listener listener, base::os::WakePipe wake, base::os::Descriptor answered,
             base::Sender<PendingCall> requests)
      : listener_(std::move(listener)),
        wake_(std::move(wake)),
        answered_(std::move(answered)),
        requests_(std::move(requests)) {}

  void run(std::stop_token stop) {
    // Dropping the bridge's worker asks it to stop; the wake pipe ends the poll at once.
    std::stop_callback on_stop(stop, [&] { base::os::signal(wake_.write); });
    std::vector<base::os::Watch> watches;
    std::vector<std::size_t> watched;  // client index of each watch after the first three
    for (;;) {
      const auto now = Clock::now();
      const bool accepting = now >= accept_again_ && (clients_.size() < kMaxClients || oldest_reading());
      watches.assign({{.fd = wake_.read.fd(), .want_read = true},
                      {.fd = answered_.fd(), .want_read = true},
                      {.fd = accepting ? listener_.fd() : -1, .want_read = true}});
      watched.clear();
      std::optional<Clock::time_point> deadline;
      if (!accepting && clients_.size() < kMaxClients) deadline = accept_again_;
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        const Caller& c = *clients_[i];
        deadline = deadline ? std::min(*deadline, c.deadline) : c.deadline;
        // Woken through answered_, which the loop signals for every call it takes.
        if (c.stage == Caller::Stage::Waiting || c.stage == Caller::Stage::Queued) continue;
        watches.push_back({.fd = c.connection.fd(),
                           .want_read = c.stage == Caller::Stage::Reading,
                           .want_write = c.stage == Caller::Stage::Writing});
        watched.push_back(i);
      }
      auto polled = base::os::poll(watches, deadline);
      if (!polled) {
        std::this_thread::sleep_for(kAcceptRetry);  // poll itself failed (no memory): try again
        continue;
      }
      if (watches[0].readable) return release();  // the bridge was dropped
      if (watches[1].readable) base::os::drain(answered_);
      for (std::size_t k = 0; k < watched.size(); ++k) {
        const base::os::Watch& w = watches[3 + k];
        Caller& c = *clients_[watched[k]];
        if (!guarded(c, [&] { step(c, w); })) return;
      }
      for (auto& c : clients_) {
        if (c->stage == Caller::Stage::Waiting) collect(*c);
      }
      hand_queued();
      if (gone_) return;
      for (auto& c : clients_) expire(*c, Clock::now());
      std::erase_if(clients_, [](const auto& c) { return c->stage == Caller::Stage::Done; });
      if (watches[2].readable) accept_some();
      if (gone_) return;
    }
  }

 private:
  // The bridge is gone: clients still waiting for the loop hear that it is busy (as far
  // as their sockets take it now); the rest are closed as they are.
  void release() {
    for (auto& c : clients_) {
      if (c->stage == Caller::Stage::Waiting || c->stage == Caller::Stage::Queued) answer(*c, fail("Window busy"));
    }
  }

  // Runs `work` on one client; a strange request that makes the JSON library throw closes
  // that connection without a reply, as for any request that cannot be decoded, instead
  // of ending the process (an exception leaving a thread terminates it).
  template <typename F>
  bool guarded(Caller& c, F&& work) {
    try {
      work();
    } catch (const std::exception&) {
      c.stage = Caller::Stage::Done;
    }
    return !gone_;
  }

  void step(Caller& c, const base::os::Watch& w) {
    if (c.stage == Caller::Stage::Reading && (w.readable || w.ended)) read(c);
    if (c.stage == Caller::Stage::Writing && (w.writable || w.ended)) write(c);
  }

  // Takes what has arrived of the request line; once whole, hands the call to the loop.
  void read(Caller& c) {
    std::array<char, kReadChunk> chunk;
    for (;;) {
      auto got = c.connection.read_now(std::span(chunk.data(), std::min(chunk.size(), c.line.room())));
      if (!got || (*got && **got == 0)) {
        c.stage = Caller::Stage::Done;  // a failed read, or the end before a whole line
        return;
      }
      if (!*got) return;  // nothing more yet
      switch (c.line.add(std::string_view(chunk.data(), **got))) {
        case LineBuffer::Progress::More:
          continue;
        case LineBuffer::Progress::Over:
          c.stage = Caller::Stage::Done;
          return;
        case LineBuffer::Progress::Line:
          return hand_over(c);
      }
    }
  }

  // A decoded call joins the queue; the channel takes queued calls in the order they came.
  void hand_over(Caller& c) {
    auto decoded = read_request_line(c.line.line());
    c.line = {};
    if (!decoded) {
      c.stage = Caller::Stage::Done;
      return;
    }
    const auto now = Clock::now();
    c.call = PendingCall{.action = std::move(decoded->action),
                         .request = std::move(decoded->request),
                         .deadline = now + kPickUp,
                         .reply = {}};
    c.queued = next_queued_++;
    c.stage = Caller::Stage::Queued;
    c.deadline = now + kReplyWait;
    hand_queued();
  }

  // Sends queued calls, oldest first, while the channel has room. The loop takes one a
  // frame, so a full channel means waiting (within each call's own time), not refusing.
  void hand_queued() {
    for (;;) {
      Caller* next = nullptr;
      for (auto& c : clients_) {
        if (c->stage == Caller::Stage::Queued && (!next || c->queued < next->queued)) next = c.get();
      }
      if (!next) return;
      auto [reply_tx, reply_rx] = base::make_channel<Reply>(1);
      next->call->reply = std::move(reply_tx);
      auto sent = requests_.try_send(std::move(*next->call));
      if (!sent) {
        if (sent.error().reason == base::SendFailure::ReceiverGone) {
          gone_ = true;
          next->stage = Caller::Stage::Done;
        } else {
          next->call = std::move(sent.error().value);
        }
        return;
      }
      next->call.reset();
      next->answer = std::move(reply_rx);
      next->stage = Caller::Stage::Waiting;
    }
  }

  // The loop's reply, if it has come; a call dropped unanswered means the window is busy.
  void collect(Caller& c) {
    auto reply = c.answer.try_receive();
    if (reply) return answer(c, std::move(*reply));
    if (reply.error() == base::RecvError::SenderGone) answer(c, fail("Window busy"));
  }

  void answer(Caller& c, const Reply& reply) {
    c.answer = {};
    c.call.reset();
    c.reply = write_reply_line(reply);
    c.written = 0;
    c.stage = Caller::Stage::Writing;
    c.deadline = Clock::now() + kWriteDeadline;
    write(c);
  }

  void write(Caller& c) {
    while (c.written < c.reply.size()) {
      auto n = c.connection.write_now(std::string_view(c.reply).substr(c.written));
      if (!n) {
        c.stage = Caller::Stage::Done;  // the client left: nothing more to say
        return;
      }
      if (*n == 0) return;  // the socket is full; poll says when it takes more
      c.written += *n;
    }
    c.stage = Caller::Stage::Done;
  }

  void expire(Caller& c, Clock::time_point now) {
    if (c.stage == Caller::Stage::Done || now < c.deadline) return;
    if (c.stage == Caller::Stage::Waiting || c.stage == Caller::Stage::Queued) return answer(c, fail("Window busy"));
    c.stage = Caller::Stage::Done;  // a line or a reply too slow to finish in time
  }

  // The oldest connection still sending its line, which a newcomer may replace.
  Caller* oldest_reading() const {
    Caller* oldest = nullptr;
    for (const auto& c : clients_) {
      if (c->stage == Caller::Stage::Reading && (!oldest || c->order < oldest->order)) oldest = c.get();
    }
    return oldest;
  }

  void accept_some() {
    // A bounded batch, so a flood of connections cannot starve the ones already in.
    for (std::size_t n = 0; n < kMaxClients; ++n) {
      if (clients_.size() >= kMaxClients) {
        Caller* oldest = oldest_reading();
        if (!oldest) return;
        std::erase_if(clients_, [&](const auto& c) { return c.get() == oldest; });
      }
      auto connection = listener_.accept_now();
      if (!connection) {
        accept_again_ = Clock::now() + kAcceptRetry;
        return;
      }
      if (!*connection) return;
      auto client = std::make_unique<Caller>();
      client->connection = std::move(**connection);
      client->deadline = Clock::now() + kLineDeadline;
      client->order = next_order_++;
      clients_.push_back(std::move(client));
    }
  }

  base::os::Listener listener_;
  base::os::WakePipe wake_;        // readable once a stop is asked for
  base::os::Descriptor answered_;  // readable when the loop has replied to a call
  base::Sender<PendingCall> requests_;
  std::vector<std::unique_ptr<Caller>> clients_;
  Clock::time_point accept_again_{};
  std::uint64_t next_order_ = 0;
  std::uint64_t next_queued_ = 0;
  bool gone_ = false;  // the bridge's receiver is gone
};

void listen_loop(std::stop_token stop, base::os::Listener listener, base::os::WakePipe wake,
                 base::os::Descriptor answered, base::Sender<PendingCall> requests) {
  ListenLoop server(std::move(listener), std::move(wake), std::move(answered), std::move(requests));
  server.run(std::move(stop));
}

}  // namespace

base::Result<Bridge> Bridge::start() {
  const std::uint32_t window = base::os::process_id();
  auto path = socket_path(window);
  if (!path) return std::unexpected(path.error());
  if (base::os::status(*path)) {
    if (auto removed = base::os::remove(*path); !removed) return std::unexpected(removed.error());
  }
  auto listener = base::os::listen(*path);
  if (!listener) return std::unexpected(listener.error());
  auto pipe = base::os::wake_pipe();
  auto answered = pipe ? base::os::wake_pipe() : std::move(pipe);
  if (!pipe || !answered) {
    (void)base::os::remove(*path);
    return std::unexpected(!pipe ? pipe.error() : answered.error());
  }
  auto [requests_tx, requests_rx] = base::make_channel<PendingCall>(2);
  Bridge bridge;
  bridge.requests_ = std::move(requests_rx);
  bridge.path_ = std::move(*path);
  bridge.window_ = window;
  bridge.answered_ = std::move(answered->write);
  auto worker = base::Worker::start(listen_loop, std::move(*listener), std::move(*pipe), std::move(answered->read),
                                    std::move(requests_tx));
  if (!worker) return std::unexpected(worker.error());  // the Bridge's drop removes the file
  bridge.listener_ = std::move(*worker);
  return bridge;
}

Bridge& Bridge::operator=(Bridge&& other) noexcept {
  if (this != &other) {
    stop();
    requests_ = std::move(other.requests_);
    path_ = std::move(other.path_);
    window_ = other.window_;
    answered_ = std::move(other.answered_);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

Bridge::~Bridge() {
  stop();
}

void Bridge::stop() {
  if (!path_.empty()) (void)base::os::remove(path_);
  path_.clear();
  // The listener stops and is joined; connections still open close with it.
  { auto gone = std::move(requests_); }
  listener_ = {};
  answered_.close();
}

Reply decide(const PendingCall& call, Operations& machine, bool agent_enabled, std::uint32_t window,
             Clock::time_point now, bool& changed) {
  changed = false;
  const Request& request = call.request;
  if (!agent_enabled) return fail("Agent disabled. Press L in the player");
  if (request.window != window) return fail("Expired request");
  if (now > call.deadline) return fail("Expired request");
  const std::optional<Action> action = action_named(call.action);
  if (action == Action::Inspect && !request.generation) {
    if (request.patch) return fail("Unexpected patch");
    return machine.inspect();
  }
  if (!request.generation || *request.generation != machine.generation()) {
    return fail("Cartridge changed. Inspect again");
  }
  if (request.patch && action != Action::Apply) return fail("Unexpected patch");
  if (!action) return fail("Unknown action");
  switch (*action) {
    case Action::Inspect:
      return machine.inspect();
    case Action::Probe:
      if (auto failed = machine.probe()) return std::unexpected(std::move(*failed));
      return machine.inspect();
    case Action::Apply:
      if (!request.patch) return fail("Provide patch");
      if (auto applied = machine.apply(*request.patch); !applied) return std::unexpected(applied.error());
      changed = true;
      return machine.inspect();
    case Action::Reset:
      machine.restore();
      changed = true;
      return machine.inspect();
  }
  return fail("Unknown action");
}

bool Bridge::service(Operations& machine, bool agent_enabled) {
  auto call = requests_.try_receive();
  if (!call) return false;
  bool changed = false;
  Reply reply;
  try {
    reply = decide(*call, machine, agent_enabled, window_, Clock::now(), changed);
  } catch (const nlohmann::json::exception& e) {
    // A report that cannot be built is the caller's failure, never the player loop's.
    reply = std::unexpected(std::string(e.what()));
  }
  // The listener may have stopped waiting; then the reply is simply dropped. Either way it
  // hears of it: the channel has room again for a queued call.
  (void)call->reply.try_send(std::move(reply));
  base::os::signal(answered_);
  return changed;
}

}  // namespace live
