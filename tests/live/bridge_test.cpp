// The bridge: its rules in order, the hand-off to a player loop over real sockets,
// deadlines, "Window busy", and hostile clients that must neither stall the loop
// nor stop the listener.
#include "live/bridge.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "live/client.hpp"
#include "support.hpp"
#include "process_state.hpp"

namespace {

using namespace std::chrono_literals;
using live_test::ScriptMachine;
using live_test::TempHome;
using live_test::TestLoop;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const auto err = [](std::string m) -> live::Reply { return std::unexpected(std::move(m)); };

struct Decision {
  live::Reply reply;
  bool changed;
};

// One call decided as the loop would, now; it carries a reply channel as a listener's call does.
Decision decide_now(ScriptMachine& machine, std::string action, live::Request request, bool late, bool agent,
                    std::uint32_t window) {
  const auto now = Clock::now();
  auto [tx, rx] = base::make_channel<live::Reply>(1);
  const live::PendingCall call{.action = std::move(action),
                               .request = std::move(request),
                               .deadline = late ? now - 1ms : now + 2s,
                               .reply = std::move(tx)};
  bool changed = true;
  live::Reply reply = live::decide(call, machine, agent, window, now, changed);
  return {std::move(reply), changed};
}

TEST(BridgeRules, DecidedInOrder) {
  constexpr std::uint32_t kWindow = 731;
  constexpr std::uint64_t kGen = 1000;
  struct Case {
    bool agent;
    std::string action;
    std::uint32_t window;
    std::optional<std::uint64_t> generation;
    bool patch;
    bool late;
    std::optional<std::string> refusal;  // none: a report
    bool changed;
    const char* why;
  };
  const Case cases[] = {
      {false, "live.inspect", kWindow, std::nullopt, false, false, "Agent disabled. Press L in the player",
       false, "switch off beats a valid inspect"},
      {false, "live.frobnicate", 1, std::nullopt, false, true, "Agent disabled. Press L in the player", false,
       "switch off beats everything"},
      {true, "live.inspect", 732, std::nullopt, false, false, "Expired request", false, "another window"},
      {true, "live.inspect", kWindow, std::nullopt, false, true, "Expired request", false,
       "past the deadline"},
      {true, "live.inspect", kWindow, std::nullopt, true, false, "Unexpected patch", false,
       "inspect without generation, with a patch"},
      {true, "live.inspect", kWindow, std::nullopt, false, false, std::nullopt, false,
       "inspect without generation"},
      {true, "live.inspect", kWindow, kGen, false, false, std::nullopt, false, "inspect with the generation"},
      {true, "live.inspect", kWindow, kGen - 1, false, false, "Cartridge changed. Inspect again", false,
       "inspect with an old generation"},
      {true, "live.probe", kWindow, std::nullopt, false, false, "Cartridge changed. Inspect again", false,
       "probe without generation"},
      {true, "live.apply", kWindow, std::nullopt, false, false, "Cartridge changed. Inspect again", false,
       "apply without generation: not Provide patch"},
      {true, "live.reset", kWindow, std::nullopt, false, false, "Cartridge changed. Inspect again", false,
       "reset without generation"},
      {true, "live.frobnicate", kWindow, std::nullopt, false, false, "Cartridge changed. Inspect again",
       false, "unknown action without generation"},
      {true, "live.reset", kWindow, kGen, true, false, "Unexpected patch", false, "reset with a patch"},
      {true, "live.probe", kWindow, kGen, true, false, "Unexpected patch", false, "probe with a patch"},
      {true, "live.apply", kWindow, kGen, false, false, "Provide patch", false, "apply without a patch"},
      {true, "live.frobnicate", kWindow, kGen, false, false, "Unknown action", false, "unknown action"},
      {true, "live.probe", kWindow, kGen, false, false, std::nullopt, false, "probe"},
      {true, "live.apply", kWindow, kGen, true, false, std::nullopt, true, "apply"},
      {true, "live.reset", kWindow, kGen, false, false, std::nullopt, true, "reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptMachine machine;
    machine.gen = kGen;
    const auto [reply, changed] = decide_now(machine, c.action,
                                             {.window = c.window,
                                              .generation = c.generation,
                                              .patch = c.patch ? std::optional(live::Patch{}) : std::nullopt},
                                             c.late, c.agent, kWindow);
    EXPECT_EQ(changed, c.changed);
    if (c.refusal) {
      EXPECT_EQ(reply, err(*c.refusal));
      EXPECT_EQ(machine.probes + machine.applies + machine.restores, 0) << "a refusal changed the machine";
    } else {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ((*reply)["generation"], kGen);
    }
  }
}

TEST(BridgeRules, MachineMessagesPassThrough) {
  ScriptMachine machine;
  machine.probe_error = "Probe run failed: CPU jammed";
  machine.apply_error = "No matching sprite. Move or run live.probe first";
  for (const char* action : {"live.probe", "live.apply"}) {
    SCOPED_TRACE(action);
    const bool apply = std::string_view(action) == "live.apply";
    const auto [reply, changed] = decide_now(machine, action,
                                             {.window = 1,
                                              .generation = machine.gen.load(),
                                              .patch = apply ? std::optional(live::Patch{}) : std::nullopt},
                                             false, true, 1);
    EXPECT_FALSE(changed);
    EXPECT_EQ(reply,
              err(std::string_view(action) == "live.probe" ? *machine.probe_error : *machine.apply_error));
  }
  EXPECT_EQ(machine.inspections, 0);
}

// The served-machine adapter calls the observer's forced update for a probe.
struct FakeConsole {};
struct FakeObserver {
  std::optional<std::string> update(const FakeConsole&, std::uint64_t frame, bool force) {
    seen_frame = frame;
    forced = force;
    return std::nullopt;
  }
  std::uint64_t seen_frame = 0;
  bool forced = false;
};
struct FakeMachine {
  std::uint64_t generation() const { return 5; }
  std::uint64_t frame() const { return 42; }
  json inspect() const { return {{"generation", 5}}; }
  FakeObserver& observer() { return observer_; }
  const FakeConsole& console() const { return console_; }
  base::Status apply(const live::Patch&) { return {}; }
  void restore() {}
  FakeObserver observer_;
  FakeConsole console_;
};
static_assert(live::ServedMachine<FakeMachine>);

TEST(BridgeRules, ProbeIsTheObserversForcedUpdate) {
  FakeMachine machine;
  live::MachineOperations operations(machine);
  EXPECT_EQ(operations.probe(), std::nullopt);
  EXPECT_EQ(machine.observer_.seen_frame, 42u);
  EXPECT_TRUE(machine.observer_.forced);
}

std::uint32_t me() {
  return static_cast<std::uint32_t>(::getpid());
}

live::Reply inspect() {
  return live::call("live.inspect", {{"window", me()}});
}

live::Reply apply_patch(std::uint64_t generation, const json& patch) {
  return live::call("live.apply", {{"window", me()}, {"generation", generation}, {"patch", patch}});
}

// The line a well-formed client sends to inspect `window`.
std::string inspect_line(std::uint32_t window) {
  return live::write_request_line("live.inspect", {.window = window, .generation = {}, .patch = {}});
}

// Each test has its own HOME; most then talk to a bridge that a test loop services.
class Bridge : public ::testing::Test {
 protected:
  void start() {
    auto started = live::Bridge::start();
    ASSERT_TRUE(started) << started.error();
    bridge.emplace(std::move(*started));
  }
  void serve() {
    start();
    if (bridge) loop.emplace(*bridge, machine);
  }

  TempHome home;
  std::optional<live::Bridge> bridge;
  ScriptMachine machine;
  std::optional<TestLoop> loop;
};

// A reply that is a report; otherwise the failure carries the reply's message.
::testing::AssertionResult is_report(const live::Reply& reply) {
  if (reply) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << reply.error();
}

TEST_F(Bridge, SocketFileAndListenerLiveWithTheBridge) {
  const std::string path = home.dir() + "/" + std::to_string(me()) + ".sock";
  const int threads = testing_support::thread_count();
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(bridge->path(), path);
  EXPECT_TRUE(std::filesystem::is_socket(path));
  EXPECT_EQ(testing_support::thread_count(), threads + 1) << "one listener thread";
  EXPECT_EQ(live::call("live.list", json::object()), (json{{"windows", {me()}}}));
  bridge.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(testing_support::thread_count(), threads) << "the listener is joined when the bridge drops";
  EXPECT_EQ(live::call("live.list", json::object()), (json{{"windows", json::array()}}));

  // A file left at this process's path (a killed process with the same id) is replaced.
  { auto stale = base::os::listen(path); }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(inspect(), err("Window unavailable. Call live.list"));
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(is_report(inspect()));
}

TEST_F(Bridge, StartFailsWithoutAPrivateDirectory) {
  ::mkdir(home.dir().c_str(), 0755);
  ::chmod(home.dir().c_str(), 0755);
  EXPECT_EQ(live::Bridge::start().error(), "Private console directory required");
}

TEST_F(Bridge, ServesTheLoop) {
  ASSERT_NO_FATAL_FAILURE(serve());
  const std::uint32_t window = me();

  auto report = inspect();
  ASSERT_TRUE(is_report(report));
  const std::uint64_t gen = (*report)["generation"].get<std::uint64_t>();
  EXPECT_EQ(gen, 1000u);

  auto applied = apply_patch(gen, {{"art", 2}});
  ASSERT_TRUE(is_report(applied));
  EXPECT_EQ((*applied)["applies"], 1);                     // the report is taken after the patch
  EXPECT_EQ(machine.last_patch, (live::Patch{.art = 2}));  // decoded in the window as it was sent
  auto reset = live::call("live.reset", json::array({window, gen}));
  ASSERT_TRUE(is_report(reset));
  EXPECT_EQ((*reset)["restores"], 1);
  auto probed = live::call("live.probe", {{"window", window}, {"generation", gen}});
  ASSERT_TRUE(is_report(probed));
  EXPECT_EQ((*probed)["probes"], 1);
  EXPECT_EQ(loop->changes(), 2);  // apply and reset, not inspect or probe

  // A reload: the old generation is refused, a fresh inspect supplies the new one.
  machine.gen = 2000;
  EXPECT_EQ(live::call("live.probe", {{"window", window}, {"generation", gen}}),
            err("Cartridge changed. Inspect again"));
  auto fresh = inspect();
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["generation"], 2000);

  // The switch off: nothing changes the game.
  loop->set_agent(false);
  EXPECT_EQ(apply_patch(2000, json::object()), err("Agent disabled. Press L in the player"));
  EXPECT_EQ(live::call("live.reset", {{"window", window}, {"generation", 2000}}),
            err("Agent disabled. Press L in the player"));
  EXPECT_EQ(machine.applies, 1);
  EXPECT_EQ(machine.restores, 1);
  EXPECT_EQ(loop->changes(), 2);
}

TEST_F(Bridge, AReportThatThrowsIsAnErrReply) {
  ASSERT_NO_FATAL_FAILURE(serve());
  machine.inspect_throws = true;
  std::string library_text;
  try {
    (void)json(5).at("generation");
  } catch (const json::exception& e) {
    library_text = e.what();
  }
  EXPECT_EQ(inspect(), err(library_text));
  // A successful apply whose report then fails still counts as a change.
  EXPECT_EQ(apply_patch(1000, json::object()), err(library_text));
  EXPECT_EQ(machine.applies, 1);
  machine.inspect_throws = false;
  ASSERT_TRUE(is_report(inspect()));
  EXPECT_EQ(loop->changes(), 1);
}

TEST_F(Bridge, StalledLoopMeansWindowBusyThenExpired) {
  ASSERT_NO_FATAL_FAILURE(serve());

  // The loop runs no frames: after 3 seconds the listener answers for it.
  loop->pause(true);
  EXPECT_EQ(inspect(), err("Window busy"));
  // The call still waits in the channel past its deadline; once the loop runs again it
  // is refused, not performed (its answer is discarded: nobody waits for it).
  loop->pause(false);
  ASSERT_TRUE(is_report(inspect()));
  EXPECT_EQ(machine.inspections, 1);

  // Picked up after 2 seconds but before the listener gives up: the client sees the refusal.
  loop->pause(true);
  auto late = std::async(std::launch::async, [] { return apply_patch(1000, json::object()); });
  std::this_thread::sleep_for(2500ms);
  loop->pause(false);
  EXPECT_EQ(late.get(), err("Expired request"));
  EXPECT_EQ(machine.applies, 0);
}

TEST_F(Bridge, RequestForAnotherWindowIsExpired) {
  ASSERT_NO_FATAL_FAILURE(serve());
  const int fd = live_test::raw_connect(bridge->path());
  ASSERT_GE(fd, 0);
  live_test::write_all(fd, inspect_line(me() + 1));
  EXPECT_EQ(live_test::read_all(fd), "{\"Err\":\"Expired request\"}\n");
  ::close(fd);
}

TEST_F(Bridge, DroppingTheBridgeReleasesAWaitingClient) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string path = bridge->path();
  // No loop at all: the call waits in the channel until the bridge goes.
  auto waiting = std::async(std::launch::async, inspect);
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  { auto gone = std::move(*bridge); }
  EXPECT_EQ(waiting.get(), err("Window busy"));
  EXPECT_LT(Clock::now() - start, 2900ms) << "the client was answered before the 3-second wait ran out";
  EXPECT_FALSE(std::filesystem::exists(path));
}

// One hostile client, then a good one; the loop must keep running frames meanwhile.
struct Hostile {
  const char* why;
  void (*act)(const std::string& path);
};

void expect_no_reply(int fd) {
  EXPECT_EQ(live_test::read_all(fd), "");  // the window closes without a reply
  ::close(fd);
}

// A raw client that sends `text` whole and is left without a reply.
void expect_no_reply_to(const std::string& path, const std::string& text) {
  const int fd = live_test::raw_connect(path);
  live_test::write_all(fd, text);
  expect_no_reply(fd);
}

const Hostile kHostile[] = {
    {"a line of 65,537 bytes",
     [](const std::string& path) {
       const std::string start = "[\"live.inspect\",{\"window\":1}]";
       const std::string line = start + std::string(65537 - start.size() - 1, ' ') + "\n";
       ASSERT_EQ(line.size(), 65537u);
       expect_no_reply_to(path, line);
     }},
    {"a line without a line feed",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       live_test::write_all(fd, "[\"live.inspect\",{\"window\":1}]");
       ::shutdown(fd, SHUT_WR);
       expect_no_reply(fd);
     }},
    {"invalid JSON",
     [](const std::string& path) { expect_no_reply_to(path, "[\"live.inspect\",{window:1}]\n"); }},
    {"a request of the wrong form",
     [](const std::string& path) {
       expect_no_reply_to(path, "[\"live.inspect\",{\"window\":1,\"evil\":true}]\n");
     }},
    {"deeply nested JSON",
     [](const std::string& path) {
       expect_no_reply_to(path, std::string(30000, '[') + std::string(30000, ']') + "\n");
     }},
    {"a client that connects and writes nothing",
     [](const std::string& path) { expect_no_reply(live_test::raw_connect(path)); }},
    {"a client that sends and never reads",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       live_test::write_all(fd, inspect_line(me()));
       std::this_thread::sleep_for(200ms);
       ::close(fd);
     }},
    {"a client that sends and leaves at once",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       live_test::write_all(fd, inspect_line(me()));
       ::close(fd);  // the reply's write fails; it must not raise SIGPIPE
     }},
};

TEST_F(Bridge, HostileClientsStallNothing) {
  ASSERT_NO_FATAL_FAILURE(serve());
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.why);
    const auto frames = loop->frames();
    h.act(bridge->path());
    ASSERT_TRUE(is_report(inspect()));
    // A reply leaves inside service, before the loop counts that frame; the next call is
    // served a frame later, so by its reply the first frame is counted.
    ASSERT_TRUE(is_report(inspect()));
    EXPECT_GT(loop->frames(), frames) << "the loop stopped running frames";
  }
}

TEST_F(Bridge, FiftyClientsInARow) {
  ASSERT_NO_FATAL_FAILURE(serve());
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(is_report(inspect())) << "call " << i;
  }
  EXPECT_EQ(machine.inspections, 50);
  // Fifty at once: served one at a time, each answered.
  std::vector<std::future<live::Reply>> calls;
  for (int i = 0; i < 50; ++i) {
    calls.push_back(std::async(std::launch::async, inspect));
  }
  int answered = 0;
  for (auto& call : calls) {
    auto reply = call.get();
    if (reply) {
      ++answered;
    } else {
      EXPECT_EQ(reply.error(), "Window busy");  // the only refusal a queue of fifty may see
    }
  }
  EXPECT_GT(answered, 0);
}

// A request line over the limit never leaves the client. Sent raw, a line the window
// cannot take in whole is closed without a reply, leaving the rest unread (which resets
// the connection on Linux), and the window goes on answering.
TEST_F(Bridge, ARequestOverTheLineLimitNeverLeaves) {
  ASSERT_NO_FATAL_FAILURE(serve());
  for (const std::size_t length : {std::size_t{70'000}, std::size_t{150'000}, std::size_t{2'000'000}}) {
    SCOPED_TRACE(length);
    const json motif = std::vector<std::string>(8, std::string(length / 8, '1'));
    EXPECT_EQ(apply_patch(1000, {{"art", 1}, {"motif", motif}}), err("Request line over 65,536 bytes"));
    const std::string line =
        live::write_request_line("live.apply", {.window = me(), .generation = 1000, .patch = live::Patch{}});
    expect_no_reply_to(bridge->path(), line.substr(0, line.size() - 2) + std::string(length, ' ') + "}\n");
  }
  EXPECT_EQ(machine.applies, 0);
  ASSERT_TRUE(is_report(inspect()));
}

// Whether the peer has closed `fd` (its end of the stream is there to read), without waiting.
bool closed_by_peer(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

// A client dripping its line a byte at a time and two hundred silent ones: each line has
// one deadline, so none of them holds a connection for long, and none keeps a quick
// client from being answered meanwhile.
TEST_F(Bridge, SlowAndIdleClientsKeepNobodyWaiting) {
  ASSERT_NO_FATAL_FAILURE(serve());
  const std::string line = inspect_line(me());
  // The idle ones come first: a newcomer beyond the bridge's limit replaces the oldest
  // client still reading, and that must be one of them, not the dripping one.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(live_test::raw_connect(bridge->path()));
  ASSERT_TRUE(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));

  std::atomic<std::size_t> dripped{0};
  std::atomic<bool> drip_closed{false};
  std::promise<void> drip_connected;
  std::thread drip([&] {
    const int fd = live_test::raw_connect(bridge->path());
    drip_connected.set_value();
    // Well inside any per-read time-out, far too slow for the whole line.
    for (char c : line) {
      if (closed_by_peer(fd) || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      ++dripped;
      std::this_thread::sleep_for(150ms);
    }
    drip_closed = closed_by_peer(fd) || dripped < line.size();
    ::close(fd);
  });
  drip_connected.get_future().wait();

  for (int i = 0; i < 5; ++i) ASSERT_TRUE(is_report(inspect())) << "call " << i;
  EXPECT_FALSE(drip_closed) << "the quick calls had to wait for the slow client to go";
  EXPECT_FALSE(closed_by_peer(idle.back())) << "the quick calls had to wait for the idle clients to go";

  drip.join();
  EXPECT_TRUE(drip_closed);
  EXPECT_LT(dripped, line.size()) << "a line dripped a byte at a time was never cut off";
  // Every idle client is closed in the end (replaced by newer ones or out of time), unanswered.
  for (const int fd : idle) EXPECT_EQ(live_test::read_all(fd, 4000ms), "");
  for (const int fd : idle) ::close(fd);
  EXPECT_EQ(machine.inspections, 5);
}

// N callers, `apart` after each other, each sending one live.inspect line; their sockets.
template <std::size_t N>
std::array<int, N> send_inspections(const std::string& path, std::chrono::milliseconds apart) {
  std::array<int, N> fds{};
  for (int& fd : fds) {
    fd = live_test::raw_connect(path);
    live_test::write_all(fd, inspect_line(me()));
    std::this_thread::sleep_for(apart);
  }
  return fds;
}

// With two calls in the channel for a loop that runs no frames, later callers wait their
// turn instead of being turned away; once the loop runs again every one is answered, in
// the order they came, one a frame.
TEST_F(Bridge, AFullChannelMakesCallersWaitTheirTurn) {
  ASSERT_NO_FATAL_FAILURE(serve());
  loop->pause(true);
  // 50 ms apart, so that the order they came in is plain.
  const auto fds = send_inspections<6>(bridge->path(), 50ms);
  std::this_thread::sleep_for(500ms);
  for (const int fd : fds) EXPECT_FALSE(closed_by_peer(fd)) << "a waiting caller was answered at once";
  const std::uint64_t frames = loop->frames();
  loop->pause(false);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const std::string reply = live_test::read_all(fds[i]);
    ASSERT_TRUE(reply.starts_with("{\"Ok\":")) << i << ": " << reply;
    EXPECT_EQ(json::parse(reply)["Ok"]["order"], i + 1) << "served out of turn";
    ::close(fds[i]);
  }
  EXPECT_EQ(machine.inspections, 6);
  EXPECT_GE(loop->frames() - frames, 6u) << "more than one call a frame";
}

// Three clients looping on one window all get their reports: none of them is starved.
TEST_F(Bridge, ThreeClientsLoopingShareTheWindow) {
  ASSERT_NO_FATAL_FAILURE(serve());
  std::array<std::atomic<int>, 3> ok{};
  std::array<std::atomic<int>, 3> busy{};
  std::vector<std::thread> clients;
  for (std::size_t k = 0; k < 3; ++k) {
    clients.emplace_back([&, k] {
      for (int i = 0; i < 30; ++i) {
        auto reply = inspect();
        (reply ? ok[k] : busy[k])++;
      }
    });
  }
  for (auto& t : clients) t.join();
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(ok[k], 30) << "client " << k;
    EXPECT_EQ(busy[k], 0) << "client " << k;
  }
}

// A call that waits in the queue past its 3 seconds is told "Window busy" then, not before.
TEST_F(Bridge, AQueuedCallIsBusyOnlyAfterItsThreeSeconds) {
  ASSERT_NO_FATAL_FAILURE(serve());
  loop->pause(true);
  const auto fds = send_inspections<3>(bridge->path(), 0ms);
  std::this_thread::sleep_for(2000ms);
  EXPECT_FALSE(closed_by_peer(fds[2])) << "the queued caller was refused before its 3 seconds";
  EXPECT_EQ(live_test::read_all(fds[2], 2500ms), "{\"Err\":\"Window busy\"}\n");
  for (const int fd : fds) ::close(fd);
}

}  // namespace
