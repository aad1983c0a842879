// The bridge: its rules in order, the hand-off to a player loop over real sockets,
// deadlines, "Window busy", and hostile clients that must neither stall the loop
// nor stop the listener.
#include "live/bridge.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "live/client.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using live_test::ScriptMachine;
using live_test::TempHome;
using live_test::TestLoop;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const auto err = [](std::string m) -> live::Reply { return std::unexpected(std::move(m)); };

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
    const auto now = Clock::now();
    auto [tx, rx] = lib::make_channel<live::Reply>(1);
    live::PendingCall call{.action = c.action,
                           .request = {.window = c.window, .generation = c.generation},
                           .deadline = c.late ? now - 1ms : now + 2s,
                           .reply = std::move(tx)};
    if (c.patch) call.request.patch = live::Patch{};
    bool changed = true;
    const live::Reply reply = live::decide(call, machine, c.agent, kWindow, now, changed);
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
  const auto now = Clock::now();
  for (const char* action : {"live.probe", "live.apply"}) {
    SCOPED_TRACE(action);
    auto [tx, rx] = lib::make_channel<live::Reply>(1);
    live::PendingCall call{.action = action,
                           .request = {.window = 1, .generation = machine.gen.load()},
                           .deadline = now + 2s,
                           .reply = std::move(tx)};
    if (std::string_view(action) == "live.apply") call.request.patch = live::Patch{};
    bool changed = true;
    const auto reply = live::decide(call, machine, true, 1, now, changed);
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
  nes::Status apply(const live::Patch&) { return {}; }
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

TEST(Bridge, SocketFileLivesWithTheBridge) {
  TempHome home;
  const std::string path = home.dir() + "/" + std::to_string(me()) + ".sock";
  {
    auto bridge = live::Bridge::start();
    ASSERT_TRUE(bridge) << bridge.error();
    EXPECT_EQ(bridge->path(), path);
    EXPECT_TRUE(std::filesystem::is_socket(path));
    EXPECT_EQ(live::call("live.list", json::object()), (json{{"windows", {me()}}}));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(live::call("live.list", json::object()), (json{{"windows", json::array()}}));

  // A file left at this process's path (a killed process with the same id) is replaced.
  { auto stale = live::os::listen(path); }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(live::call("live.inspect", {{"window", me()}}), err("Window unavailable. Call live.list"));
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  ScriptMachine machine;
  TestLoop loop(*bridge, machine);
  auto report = live::call("live.inspect", {{"window", me()}});
  ASSERT_TRUE(report) << report.error();
}

TEST(Bridge, StartFailsWithoutAPrivateDirectory) {
  TempHome home;
  ::mkdir(home.dir().c_str(), 0755);
  ::chmod(home.dir().c_str(), 0755);
  EXPECT_EQ(live::Bridge::start().error(), "Private console directory required");
}

TEST(Bridge, ServesTheLoop) {
  TempHome home;
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  ScriptMachine machine;
  TestLoop loop(*bridge, machine);
  const std::uint32_t window = me();

  auto report = live::call("live.inspect", {{"window", window}});
  ASSERT_TRUE(report) << report.error();
  const std::uint64_t gen = (*report)["generation"].get<std::uint64_t>();
  EXPECT_EQ(gen, 1000u);

  auto applied = live::call("live.apply", {{"window", window}, {"generation", gen}, {"patch", {{"art", 2}}}});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["applies"], 1);                     // the report is taken after the patch
  EXPECT_EQ(machine.last_patch, (live::Patch{.art = 2}));  // decoded in the window as it was sent
  auto reset = live::call("live.reset", json::array({window, gen}));
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ((*reset)["restores"], 1);
  auto probed = live::call("live.probe", {{"window", window}, {"generation", gen}});
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ((*probed)["probes"], 1);
  EXPECT_EQ(loop.changes(), 2);  // apply and reset, not inspect or probe

  // A reload: the old generation is refused, a fresh inspect supplies the new one.
  machine.gen = 2000;
  EXPECT_EQ(live::call("live.probe", {{"window", window}, {"generation", gen}}),
            err("Cartridge changed. Inspect again"));
  auto fresh = live::call("live.inspect", {{"window", window}});
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["generation"], 2000);

  // The switch off: nothing changes the game.
  loop.set_agent(false);
  EXPECT_EQ(live::call("live.apply", {{"window", window}, {"generation", 2000}, {"patch", json::object()}}),
            err("Agent disabled. Press L in the player"));
  EXPECT_EQ(live::call("live.reset", {{"window", window}, {"generation", 2000}}),
            err("Agent disabled. Press L in the player"));
  EXPECT_EQ(machine.applies, 1);
  EXPECT_EQ(machine.restores, 1);
  EXPECT_EQ(loop.changes(), 2);
}

TEST(Bridge, AReportThatThrowsIsAnErrReply) {
  TempHome home;
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  ScriptMachine machine;
  TestLoop loop(*bridge, machine);
  machine.inspect_throws = true;
  std::string library_text;
  try {
    (void)json(5).at("generation");
  } catch (const json::exception& e) {
    library_text = e.what();
  }
  EXPECT_EQ(live::call("live.inspect", {{"window", me()}}), err(library_text));
  // A successful apply whose report then fails still counts as a change.
  EXPECT_EQ(live::call("live.apply", {{"window", me()}, {"generation", 1000}, {"patch", json::object()}}),
            err(library_text));
  EXPECT_EQ(machine.applies, 1);
  machine.inspect_throws = false;
  auto report = live::call("live.inspect", {{"window", me()}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(loop.changes(), 1);
}

TEST(Bridge, StalledLoopMeansWindowBusyThenExpired) {
  TempHome home;
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  ScriptMachine machine;
  TestLoop loop(*bridge, machine);
  const std::uint32_t window = me();

  // The loop runs no frames: after 3 seconds the listener answers for it.
  loop.pause(true);
  EXPECT_EQ(live::call("live.inspect", {{"window", window}}), err("Window busy"));
  // The call still waits in the channel past its deadline; once the loop runs again it
  // is refused, not performed (its answer is discarded: nobody waits for it).
  loop.pause(false);
  auto report = live::call("live.inspect", {{"window", window}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(machine.inspections, 1);

  // Picked up after 2 seconds but before the listener gives up: the client sees the refusal.
  loop.pause(true);
  auto late = std::async(std::launch::async, [&] {
    return live::call("live.apply", {{"window", window}, {"generation", 1000}, {"patch", json::object()}});
  });
  std::this_thread::sleep_for(2500ms);
  loop.pause(false);
  EXPECT_EQ(late.get(), err("Expired request"));
  EXPECT_EQ(machine.applies, 0);
}

TEST(Bridge, RequestForAnotherWindowIsExpired) {
  TempHome home;
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  ScriptMachine machine;
  TestLoop loop(*bridge, machine);
  const int fd = live_test::raw_connect(bridge->path());
  ASSERT_GE(fd, 0);
  live_test::write_all(
      fd, live::write_request_line("live.inspect", {.window = me() + 1, .generation = {}, .patch = {}}));
  EXPECT_EQ(live_test::read_all(fd), "{\"Err\":\"Expired request\"}\n");
  ::close(fd);
}

TEST(Bridge, DroppingTheBridgeReleasesAWaitingClient) {
  TempHome home;
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  const std::string path = bridge->path();
  // No loop at all: the call waits in the channel until the bridge goes.
  auto waiting = std::async(std::launch::async, [] {
    return live::call("live.inspect", {{"window", me()}});
  });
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

const Hostile kHostile[] = {
    {"a line of 65,537 bytes",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       const std::string start = "[\"live.inspect\",{\"window\":1}]";
       const std::string line = start + std::string(65537 - start.size() - 1, ' ') + "\n";
       ASSERT_EQ(line.size(), 65537u);
       live_test::write_all(fd, line);
       expect_no_reply(fd);
     }},
    {"a line without a line feed",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       live_test::write_all(fd, "[\"live.inspect\",{\"window\":1}]");
       ::shutdown(fd, SHUT_WR);
       expect_no_reply(fd);
     }},
    {"invalid JSON",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       live_test::write_all(fd, "[\"live.inspect\",{window:1}]\n");
       expect_no_reply(fd);
     }},
    {"a request of the wrong form",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       live_test::write_all(fd, "[\"live.inspect\",{\"window\":1,\"evil\":true}]\n");
       expect_no_reply(fd);
     }},
    {"deeply nested JSON",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       live_test::write_all(fd, std::string(30000, '[') + std::string(30000, ']') + "\n");
       expect_no_reply(fd);
     }},
    {"a client that connects and writes nothing",
     [](const std::string& path) { expect_no_reply(live_test::raw_connect(path)); }},
    {"a client that sends and never reads",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       live_test::write_all(
           fd, live::write_request_line("live.inspect", {.window = me(), .generation = {}, .patch = {}}));
       std::this_thread::sleep_for(200ms);
       ::close(fd);
     }},
    {"a client that sends and leaves at once",
     [](const std::string& path) {
       const int fd = live_test::raw_connect(path);
       live_test::write_all(
           fd, live::write_request_line("live.inspect", {.window = me(), .generation = {}, .patch = {}}));
       ::close(fd);  // the reply's write fails; it must not raise SIGPIPE
     }},
};

TEST(Bridge, HostileClientsStallNothing) {
  TempHome home;
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  ScriptMachine machine;
  TestLoop loop(*bridge, machine);
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.why);
    const auto frames = loop.frames();
    h.act(bridge->path());
    auto good = live::call("live.inspect", {{"window", me()}});
    ASSERT_TRUE(good) << good.error();
    // A reply leaves inside service, before the loop counts that frame; the next call is
    // served a frame later, so by its reply the first frame is counted.
    auto next = live::call("live.inspect", {{"window", me()}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_GT(loop.frames(), frames) << "the loop stopped running frames";
  }
}

TEST(Bridge, FiftyClientsInARow) {
  TempHome home;
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  ScriptMachine machine;
  TestLoop loop(*bridge, machine);
  for (int i = 0; i < 50; ++i) {
    auto report = live::call("live.inspect", {{"window", me()}});
    ASSERT_TRUE(report) << i << ": " << report.error();
  }
  EXPECT_EQ(machine.inspections, 50);
  // Fifty at once: served one at a time, each answered.
  std::vector<std::future<live::Reply>> calls;
  for (int i = 0; i < 50; ++i) {
    calls.push_back(std::async(std::launch::async, [] {
      return live::call("live.inspect", {{"window", me()}});
    }));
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

}  // namespace

namespace {

// A request line the window cannot take in whole: the window closes without a reply,
// leaving the rest of the line unread, and the caller hears "Incomplete local request",
// not the connection reset that closing over unread bytes causes on Linux, nor the
// broken pipe of a write still under way (the largest line outgrows the socket buffers).
TEST(Bridge, ARequestOverTheLineLimitIsIncomplete) {
  TempHome home;
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  ScriptMachine machine;
  TestLoop loop(*bridge, machine);
  for (const std::size_t length : {std::size_t{70'000}, std::size_t{150'000}, std::size_t{2'000'000}}) {
    SCOPED_TRACE(length);
    const json motif = json::array({std::string(length / 8, '1'), std::string(length / 8, '1'),
                                    std::string(length / 8, '1'), std::string(length / 8, '1'),
                                    std::string(length / 8, '1'), std::string(length / 8, '1'),
                                    std::string(length / 8, '1'), std::string(length / 8, '1')});
    const auto reply =
        live::call("live.apply", {{"window", me()}, {"generation", 1000}, {"patch", {{"art", 1}, {"motif", motif}}}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Incomplete local request");
  }
  EXPECT_EQ(machine.applies, 0);
  // The window goes on answering.
  auto report = live::call("live.inspect", {{"window", me()}});
  ASSERT_TRUE(report) << report.error();
}

}  // namespace
