// Meaning on fixtures that each show one way the correlation rules went wrong on games they
// had not seen (roms/mng_*.s, the truth in each source): the life counter is learned from the
// right byte, with the console's own copies asked where the game shows nothing.
#include <gtest/gtest.h>

#include <string>

#include "meaning/meaning.hpp"
#include "nes/console.hpp"
#include "rom_file.hpp"

namespace meaning {
namespace {

TEST(MeaningMechanism, LifeIsLearnedFromTheRightByte) {
  struct Case {
    const char* rom;
    std::uint64_t life;  // CPU address of the truth
    std::string_view why;
  };
  const Case cases[] = {
      {"mng_shadow", 0x43, "a life byte at 3 mod 4 that meets the player's x, outside the sprite page"},
      {"mng_neighbour", 0x40, "a life byte whose next byte counts up on the same frame"},
      {"mng_cart", 0x6010, "a life byte in the cartridge RAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto loaded = nes::Console::load(test_support::read_rom(std::string(MEANING_ROMS) + "/" + c.rom + ".nes"));
    ASSERT_TRUE(loaded) << loaded.error();
    nes::Console& console = *loaded;
    observe::Observer observer;
    Meaning m;
    m.lab_run = LabRun::Inline;
    std::uint64_t wrong = 0;  // frames on which another byte was taken for life
    for (std::uint64_t frame = 1; frame <= 900; ++frame) {
      ASSERT_TRUE(console.run_frame());
      observer.update(console, frame, false);
      m.update(frame, console, observer, false);
      if (m.health.learned && m.health.address != c.life) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << c.rom;
    EXPECT_TRUE(m.health.learned) << c.rom << " " << m.report().dump();
    if (!m.health.learned) continue;
    EXPECT_EQ(m.health.value, console.peek(static_cast<std::uint16_t>(c.life))) << c.rom;
    EXPECT_GE(m.health.support, 2) << c.rom;
  }
}

}  // namespace
}  // namespace meaning
