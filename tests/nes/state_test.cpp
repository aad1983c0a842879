// The console's saved state: restored onto a console with another history it runs on exactly
// as the original, on every board of the fixture set; bytes that cannot be this cartridge's are
// refused and change nothing.
#include "nes/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "busy_rom.hpp"
#include "nes/console.hpp"
#include "rom_file.hpp"

namespace {

using nes::Console;
using nes::Picture;

std::uint8_t script(int frame) {
  constexpr std::uint8_t kSteps[] = {0, nes::kButtonRight, nes::kButtonRight | nes::kButtonA, nes::kButtonUp,
                                     nes::kButtonStart, nes::kButtonLeft | nes::kButtonB, 0, nes::kButtonDown};
  return kSteps[(frame / 7) % 8];
}

void run(Console& c, int frames, int from, int shift = 0) {
  for (int f = from; f < from + frames; ++f) {
    c.set_buttons(0, script(f + shift));
    ASSERT_TRUE(c.run_frame().has_value());
  }
}

std::vector<std::uint8_t> save(const Console& c, Picture picture = Picture::With) {
  std::vector<std::uint8_t> bytes(nes::state_size(c, picture));
  nes::save_state(c, picture, bytes);
  return bytes;
}

Console load(const std::vector<std::uint8_t>& image) {
  auto c = Console::load(image);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return std::move(*c);
}

void expect_same_frame(const Console& a, const Console& b) {
  const nes::View va = a.view(), vb = b.view();
  ASSERT_TRUE(std::ranges::equal(va.indices, vb.indices));
  ASSERT_TRUE(std::ranges::equal(va.rgba, vb.rgba));
  ASSERT_TRUE(std::ranges::equal(va.ram, vb.ram));
  ASSERT_TRUE(std::ranges::equal(va.oam, vb.oam));
  ASSERT_EQ(va.frame, vb.frame);
  ASSERT_EQ(a.cpu_state().pc, b.cpu_state().pc);
  ASSERT_EQ(a.cpu_state().cycles, b.cpu_state().cycles);
}

struct Rom {
  std::string name;
  std::vector<std::uint8_t> image;
};

std::vector<Rom> roms() {
  std::vector<Rom> out{{"busy", nes::test::busy_rom_copy()}};
  for (const char* name : {"uxrom", "axrom", "mmc1", "mmc2", "mmc3", "mmc4", "color_dreams", "gxrom", "camerica",
                           "namco108", "irq_latency", "unstable_dma"}) {
    out.push_back({name, test_support::read_rom(std::string(NES_FIXTURE_ROMS) + "/" + name + ".nes")});
  }
  out.push_back({"raster", test_support::read_rom(std::string(NES_FIXTURE_DIR) + "/raster.nes")});
  return out;
}

// The target has run another script for another number of frames, so a member the state forgot
// would keep the target's value and the two would part.
TEST(State, RestoredOntoAnotherHistoryRunsOnAsTheOriginalOnEveryBoard) {
  for (const Rom& rom : roms()) {
    SCOPED_TRACE(rom.name);
    ASSERT_FALSE(rom.image.empty());
    Console original = load(rom.image);
    run(original, 93, 0);
    const std::vector<std::uint8_t> bytes = save(original);

    Console target = load(rom.image);
    run(target, 40, 0, 3);
    ASSERT_TRUE(nes::load_state(target, bytes).has_value());
    EXPECT_EQ(save(target), bytes);
    expect_same_frame(original, target);
    for (int f = 93; f < 213; ++f) {
      run(original, 1, f);
      run(target, 1, f);
      expect_same_frame(original, target);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(save(original), save(target));
  }
}

TEST(State, WithoutThePictureTheNextFrameIsStillTheSame) {
  Console original = load(nes::test::busy_rom_copy());
  run(original, 60, 0);
  const std::vector<std::uint8_t> bytes = save(original, Picture::Without);
  EXPECT_EQ(bytes.size() + nes::kFramePixels, nes::state_size(original, Picture::With));

  Console target = load(nes::test::busy_rom_copy());
  ASSERT_TRUE(nes::load_state(target, bytes).has_value());
  for (int f = 60; f < 120; ++f) {
    run(original, 1, f);
    run(target, 1, f);
    expect_same_frame(original, target);
  }
}

TEST(State, BytesThatCannotBeThisCartridgesAreRefusedAndChangeNothing) {
  Console busy = load(nes::test::busy_rom_copy());
  run(busy, 30, 0);
  const std::vector<std::uint8_t> good = save(busy);
  Console mmc3 = load(test_support::read_rom(std::string(NES_FIXTURE_ROMS) + "/mmc3.nes"));
  run(mmc3, 30, 0);
  const std::vector<std::uint8_t> other = save(mmc3);

  // Offsets of fields near the end of the bytes: the cartridge's ends with PRG RAM (8 KiB
  // here), CHR RAM (none: CHR ROM) and CIRAM, after the bank tables.
  const std::size_t banks_at = good.size() - nes::kCiramBytes - 8 * 1024 - 2 - (4 * 4 + 8 * 4 + 4 * 2 + 4 + 2 + 12 + 1);

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"another board's state", other});
  cases.push_back({"cut short", {good.begin(), good.end() - 1}});
  cases.push_back({"one byte too many", good});
  cases.back().bytes.push_back(0);
  cases.push_back({"empty", {}});
  cases.push_back({"another layout", good});
  cases.back().bytes[0] ^= 0x80;
  cases.push_back({"a PRG bank past the ROM", good});
  {
    const std::uint32_t far = 64 * 1024;
    std::memcpy(cases.back().bytes.data() + banks_at, &far, 4);
  }
  cases.push_back({"a nametable past CIRAM", good});
  {
    const std::uint16_t far = 0x1000;
    std::memcpy(cases.back().bytes.data() + banks_at + 4 * 4 + 8 * 4, &far, 2);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console target = load(nes::test::busy_rom_copy());
    run(target, 11, 0);
    const std::vector<std::uint8_t> before = save(target);
    const auto loaded = nes::load_state(target, c.bytes);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "The saved state does not fit this cartridge");
    EXPECT_EQ(save(target), before);
  }
  // The same bytes, unchanged, load: the cases above failed for what was changed.
  Console target = load(nes::test::busy_rom_copy());
  EXPECT_TRUE(nes::load_state(target, good).has_value());
}

// The state lists members one by one, so a member added to a part and not listed would be lost
// without a sound. Where these sizes were recorded (64-bit Linux, GNU library) a changed size
// is the reminder: list the new member in nes/state.cpp (or say there why it is left out), raise
// kStateLayout, then record the new size here.
#if defined(__GLIBCXX__) && defined(__x86_64__)
TEST(State, EveryPartIsTheSizeItWasWhenItsMembersWereListed) {
  struct Part {
    const char* name;
    std::size_t size, listed;
  };
  const Part parts[] = {
      {"nes::Cpu", sizeof(nes::Cpu), 12},
      {"nes::Ppu", sizeof(nes::Ppu), 64600},
      {"nes::Apu", sizeof(nes::Apu), 328},
      {"nes::Cartridge", sizeof(nes::Cartridge), 45320},
      {"nes::Banks", sizeof(nes::Banks), 80},
      {"nes::Board", sizeof(nes::Board), 40},
      {"nes::Controllers", sizeof(nes::Controllers), 5},
      {"nes::Console", sizeof(nes::Console), 112504},
  };
  for (const Part& part : parts) {
    EXPECT_EQ(part.size, part.listed) << part.name
                                      << " changed: list its new members in nes/state.cpp, raise kStateLayout and "
                                         "record the new size here";
  }
}
#endif

}  // namespace
