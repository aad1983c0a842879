// The scene layers as the Machine runs them: observer, then meaning, every step.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib/machine.hpp"
#include "rom_file.hpp"

namespace {

std::vector<std::uint8_t> image(const std::string& name) {
  return test_support::read_rom(std::string(SCENE_ROMS) + "/" + name + ".nes");
}

TEST(SceneMachine, StepObservesThenLearns) {
  const std::vector<std::uint8_t> rom = image("walker");
  auto loaded = lib::Machine::load(rom, lib::Recipe{});
  ASSERT_TRUE(loaded) << loaded.error();
  lib::Machine& m = *loaded;
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(m.step(0));
  EXPECT_EQ(m.observer().probes, 0u);
  ASSERT_TRUE(m.step(0));
  EXPECT_EQ(m.observer().last_probe, 18u);
  ASSERT_NE(m.observer().player(), nullptr);
  EXPECT_FALSE(m.observer().probe_error.has_value());

  // Two hits and two gems come within 300 frames (see scene_game.inc).
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(m.step(0));
  const nlohmann::json report = m.meaning().report();
  EXPECT_EQ(report["health"]["status"], "likely") << report.dump();
  EXPECT_EQ(report["health"]["value"], 1);
  EXPECT_EQ(report["score"]["status"], "likely");
  EXPECT_EQ(report["score"]["value"], 0x0100) << "$00FE plus two gems";
  EXPECT_FALSE(report["enemies"].empty());
}

}  // namespace
