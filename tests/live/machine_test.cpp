// The bridge serving the real lib::Machine on the demo cartridge, as the player loop
// will. It needs Machine::inspect, Machine::apply and Machine::restore; until the
// machine has them the test is skipped and says why.
#include "lib/machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "live/bridge.hpp"
#include "live/client.hpp"
#include "support.hpp"

namespace {

using nlohmann::json;

template <typename M>
void serve_demo_machine() {
  live_test::TempHome home;
  auto loaded = M::load_demo();
  ASSERT_TRUE(loaded) << loaded.error();
  M machine = std::move(*loaded);
  const std::uint64_t generation = machine.generation();
  auto bridge = live::Bridge::start();
  ASSERT_TRUE(bridge) << bridge.error();
  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  // The loop alone touches the machine: service, then step, once per frame.
  std::thread loop([&] {
    while (!done) {
      if (bridge->service(machine, true)) ++changes;
      (void)machine.step(0);
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
  });
  const std::uint32_t window = live::os::process_id();
  auto report = live::call("live.inspect", {{"window", window}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["generation"], generation);
  EXPECT_TRUE(report->contains("player"));
  auto probed = live::call("live.probe", {{"window", window}, {"generation", generation}});
  if (probed) {
    EXPECT_TRUE(probed->contains("probe"));
  }
  auto applied =
      live::call("live.apply", {{"window", window}, {"generation", generation}, {"patch", json::object()}});
  ASSERT_TRUE(applied) << applied.error();
  auto reset = live::call("live.reset", {{"window", window}, {"generation", generation}});
  ASSERT_TRUE(reset) << reset.error();
  done = true;
  loop.join();
  EXPECT_EQ(changes, 2);
}

TEST(LiveMachine, ServesTheDemoMachine) {
  if constexpr (live::ServedMachine<lib::Machine>) {
    serve_demo_machine<lib::Machine>();
  } else {
    GTEST_SKIP() << "lib::Machine has no inspect, apply and restore yet";
  }
}

}  // namespace
