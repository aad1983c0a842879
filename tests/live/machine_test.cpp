// The bridge serving the real lib::Machine on the demo cartridge, as the player loop
// does: the loop thread alone touches the machine (service, then one step, per frame),
// and the test talks to it only through live::call over the window's socket.
#include "lib/machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "live/bridge.hpp"
#include "live/client.hpp"
#include "support.hpp"

namespace {

using nlohmann::json;

static_assert(live::ServedMachine<lib::Machine>);

const auto err = [](std::string m) -> live::Reply { return std::unexpected(std::move(m)); };

// A player loop on its own thread at about 60 frames a second; stopped when dropped, so
// a failed assertion cannot leave it running.
class MachineLoop {
 public:
  MachineLoop(live::Bridge& bridge, lib::Machine& machine) : bridge_(bridge), machine_(machine) {
    thread_ = std::thread([this] { run(); });
  }
  ~MachineLoop() {
    done_ = true;
    thread_.join();
  }
  MachineLoop(const MachineLoop&) = delete;
  MachineLoop& operator=(const MachineLoop&) = delete;

  void set_agent(bool on) { agent_ = on; }
  int changes() const { return changes_; }
  // The reply leaves the bridge before the loop counts the change, so give the loop
  // thread a moment to finish the frame that served it.
  int changes_after(int want) const {
    for (int i = 0; i < 2000 && changes_ < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return changes_;
  }

 private:
  void run() {
    while (!done_) {
      if (bridge_.service(machine_, agent_)) ++changes_;
      if (!machine_.step(0)) return;
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
  }

  live::Bridge& bridge_;
  lib::Machine& machine_;
  std::atomic<bool> done_{false};
  std::atomic<bool> agent_{true};
  std::atomic<int> changes_{0};
  std::thread thread_;
};

std::set<std::string> keys(const json& object) {
  std::set<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
  return out;
}

void expect_report(const json& report, std::uint64_t generation) {
  SCOPED_TRACE(report.dump());
  EXPECT_EQ(keys(report),
            (std::set<std::string>{"entities", "frame", "generation", "last_probe", "logic", "observations",
                                   "player", "probe", "probe_error", "remix", "rule", "semantics", "voxel"}));
  EXPECT_EQ(report.at("generation"), generation);
}

TEST(LiveMachine, ServesTheDemoMachine) {
  live_test::TempHome home;
  auto loaded = lib::Machine::load_demo();
  ASSERT_TRUE(loaded) << loaded.error();
  lib::Machine machine = std::move(*loaded);
  const std::uint64_t generation = machine.generation();
  const json plain = machine.inspect();  // before the loop owns the machine
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  MachineLoop loop(*bridge, machine);
  const std::uint32_t window = base::os::process_id();
  const json current = {{"window", window}, {"generation", generation}};

  // The first call needs no generation; its report supplies it.
  auto first = live::call("live.inspect", {{"window", window}});
  ASSERT_TRUE(first) << first.error();
  expect_report(*first, generation);
  EXPECT_EQ(first->at("remix").at("goal"), "off");
  EXPECT_EQ(first->at("rule"), 0);
  EXPECT_EQ(first->at("voxel"), false);
  auto again = live::call("live.inspect", current);
  ASSERT_TRUE(again) << again.error();
  expect_report(*again, generation);
  EXPECT_GE(again->at("frame").get<std::uint64_t>(), first->at("frame").get<std::uint64_t>());
  EXPECT_GT(again->at("frame").get<std::uint64_t>(), plain.at("frame").get<std::uint64_t>())
      << "the loop steps the machine";

  // The demo turns sprite rendering on at its fourth frame; before that nothing is on screen.
  for (int i = 0; i < 100 && again->at("entities").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    again = live::call("live.inspect", current);
    ASSERT_TRUE(again) << again.error();
  }

  // The forced probe runs at once on the current frame and finds the wizard.
  auto probed = live::call("live.probe", current);
  ASSERT_TRUE(probed) << probed.error();
  expect_report(*probed, generation);
  EXPECT_GT(probed->at("probe").get<std::uint64_t>(), again->at("probe").get<std::uint64_t>());
  EXPECT_GE(probed->at("last_probe").get<std::uint64_t>(), again->at("frame").get<std::uint64_t>());
  ASSERT_TRUE(probed->at("player").is_number()) << probed->dump();

  // A real remix: the report taken after it shows it running, the loop counts a change.
  auto applied =
      live::call("live.apply", {{"window", window},
                                {"generation", generation},
                                {"patch", {{"goal", "collect"}, {"art", 2}, {"rule", 3}, {"voxel", true}}}});
  ASSERT_TRUE(applied) << applied.error();
  expect_report(*applied, generation);
  const json& remix = applied->at("remix");
  EXPECT_EQ(remix.at("goal"), "collect");
  EXPECT_EQ(remix.at("art"), 2);
  EXPECT_EQ(remix.at("custom_motif"), false);
  EXPECT_FALSE(remix.at("objects").empty()) << "the gems are the objects to collect";
  EXPECT_EQ(applied->at("rule"), 3);
  EXPECT_EQ(applied->at("voxel"), true);

  // The machine's own refusal comes back unchanged, and the running remix stays.
  EXPECT_EQ(
      live::call("live.apply", {{"window", window}, {"generation", generation}, {"patch", {{"points", 50}}}}),
      err("points is only used by score"));
  auto still = live::call("live.inspect", current);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(still->at("remix").at("goal"), "collect");
  // A patch that does not decode never reaches the window.
  EXPECT_EQ(
      live::call("live.apply", {{"window", window}, {"generation", generation}, {"patch", {{"goal", 1}}}}),
      err(R"(member "goal" must be one of "off", "collect", "avoid", "score", "flawless", "victory")"));

  // Reset: the plain game again, without a reload.
  auto reset = live::call("live.reset", current);
  ASSERT_TRUE(reset) << reset.error();
  expect_report(*reset, generation);
  EXPECT_EQ(reset->at("remix").at("goal"), "off");
  EXPECT_EQ(reset->at("remix").at("art"), 0);
  EXPECT_TRUE(reset->at("remix").at("objects").empty());
  EXPECT_EQ(reset->at("rule"), 0);
  EXPECT_EQ(reset->at("voxel"), false);
  EXPECT_GE(reset->at("frame").get<std::uint64_t>(), applied->at("frame").get<std::uint64_t>());
  EXPECT_EQ(loop.changes_after(2), 2) << "apply and reset, not the refused apply, inspect or probe";

  // A generation of another load is refused for every action but a fresh inspect.
  const json stale = {{"window", window}, {"generation", generation - 1}};
  for (const char* action : {"live.inspect", "live.probe", "live.reset"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(live::call(action, stale), err("Cartridge changed. Inspect again"));
  }
  EXPECT_EQ(live::call("live.apply",
                       {{"window", window}, {"generation", generation - 1}, {"patch", json::object()}}),
            err("Cartridge changed. Inspect again"));

  // The L switch off refuses everything, a valid first inspect included.
  loop.set_agent(false);
  const json off_inputs[] = {json{{"window", window}}, current, current, current};
  const char* off_actions[] = {"live.inspect", "live.inspect", "live.probe", "live.reset"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(off_actions[i]);
    EXPECT_EQ(live::call(off_actions[i], off_inputs[i]), err("Agent disabled. Press L in the player"));
  }
  EXPECT_EQ(
      live::call("live.apply", {{"window", window}, {"generation", generation}, {"patch", {{"art", 1}}}}),
      err("Agent disabled. Press L in the player"));
  EXPECT_EQ(loop.changes(), 2);
  loop.set_agent(true);
  auto back = live::call("live.inspect", current);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->at("remix").at("art"), 0) << "the refused apply changed nothing";
}

}  // namespace
