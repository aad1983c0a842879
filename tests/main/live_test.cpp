// The player loop serving its live bridge: requests from another thread are answered between
// frames, a change shows "Live configuration updated", and the L switch gates the agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <future>

#include "live/client.hpp"
#include "support.hpp"

namespace {

using app::testing::Harness;
using app::testing::TempHome;

// Calls a live function from another thread while the player keeps drawing frames.
live::Reply call_while_playing(Harness& h, std::string name, nlohmann::json inputs) {
  auto reply = std::async(std::launch::async, [&] { return live::call(name, inputs); });
  for (int i = 0; i < 600 && reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i)
    h.step();
  return reply.get();
}

TEST(PlayerLive, BridgeServedOncePerFrame) {
  TempHome home;
  lib::Launch launch;
  launch.demo = true;
  Harness h(launch, {.live = true});
  h.steps(40);
  ASSERT_TRUE(h.player->has_bridge());
  ASSERT_TRUE(h.player->agent_enabled()) << "the demo starts with live on";
  EXPECT_TRUE(h.text_containing("groups")->text.ends_with("L  Live"));

  const std::uint64_t generation = h.player->machine()->generation();
  const auto inspected = call_while_playing(h, "live.inspect", {{"window", ::getpid()}});
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ((*inspected)["generation"], generation);
  EXPECT_NE(h.player->message(), "Live configuration updated") << "an inspection changes nothing";

  h.player->machine()->set_rule(4);
  const auto reset =
      call_while_playing(h, "live.reset", {{"window", ::getpid()}, {"generation", generation}});
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(h.player->message(), "Live configuration updated");
  EXPECT_EQ(h.player->machine()->recipe().rule, 0);

  h.rec.tap(shell::Key::L);
  h.step();
  h.step();
  EXPECT_FALSE(h.player->agent_enabled());
  EXPECT_TRUE(h.text_containing("groups")->text.ends_with("L  Local"));
  const auto refused = call_while_playing(h, "live.inspect", {{"window", ::getpid()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Agent disabled. Press L in the player");
}

}  // namespace
