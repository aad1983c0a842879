// Machine through its public operations, on small images made here.
#include "lib/machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lib/pattern.hpp"
#include "nes/console.hpp"

namespace {

constexpr std::size_t kPrg = 16 * 1024;
constexpr std::size_t kChr = 8 * 1024;

// NROM-128 whose program spins on one JMP; CHR bytes count upwards so every tile differs.
std::vector<std::uint8_t> nrom(std::uint8_t chr_banks = 1, std::uint8_t flags6 = 0, std::uint8_t flags7 = 0) {
  std::vector<std::uint8_t> image(16, 0);
  std::memcpy(image.data(), "NES\x1A", 4);
  image[4] = 1;
  image[5] = chr_banks;
  image[6] = flags6;
  image[7] = flags7;
  std::vector<std::uint8_t> prg(kPrg, 0xEA);
  prg[0] = 0x4C;  // JMP $C000
  prg[1] = 0x00;
  prg[2] = 0xC0;
  for (std::size_t v = kPrg - 6; v < kPrg; v += 2) {  // NMI, reset and IRQ all point at the loop
    prg[v] = 0x00;
    prg[v + 1] = 0xC0;
  }
  image.insert(image.end(), prg.begin(), prg.end());
  for (std::size_t i = 0; i < kChr * chr_banks; ++i)
    image.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
  return image;
}

std::vector<std::uint8_t> chr_ram_cart() {
  return nrom(0);
}

std::vector<std::uint8_t> tile_of(const lib::Machine& m, std::uint64_t tile) {
  const auto memory = m.console().chr();
  return {memory.begin() + static_cast<std::ptrdiff_t>(tile * 16),
          memory.begin() + static_cast<std::ptrdiff_t>(tile * 16 + 16)};
}

std::vector<std::uint8_t> cartridge_tile(const std::vector<std::uint8_t>& image, std::uint64_t tile) {
  const auto begin = image.begin() + static_cast<std::ptrdiff_t>(16 + kPrg + tile * 16);
  return {begin, begin + 16};
}

std::vector<std::uint8_t> motif_tile(std::uint8_t art) {
  const lib::Tile t = lib::pattern(art);
  return {t.begin(), t.end()};
}

TEST(MachineLoad, ChecksComeInOrderWithTheirMessages) {
  const std::string size_message = "Choose an iNES cartridge under 8 MiB";
  auto with_magic = [](std::size_t size, std::uint8_t last) {
    std::vector<std::uint8_t> image(size, 0);
    std::memcpy(image.data(), "NES", 3);
    image[3] = last;
    return image;
  };
  struct Case {
    std::vector<std::uint8_t> image;
    lib::Recipe recipe;
    std::string message;  // empty: any message but the size/magic one (the core decides)
    const char* why;
  };
  const Case cases[] = {
      {nrom(), {.rule = 8}, "Invalid rule, art or CHR tile", "rule 8"},
      {nrom(), {.art = 4}, "Invalid rule, art or CHR tile", "art 4"},
      {nrom(), {.tile = 524288}, "Invalid rule, art or CHR tile", "tile 524288"},
      {std::vector<std::uint8_t>(15, 0),
       {.rule = 9},
       "Invalid rule, art or CHR tile",
       "the recipe is checked first"},
      {std::vector<std::uint8_t>{'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {},
       size_message,
       "15 bytes"},
      {{}, {}, size_message, "empty"},
      {with_magic(8388609, 0x1A), {}, size_message, "one byte over 8 MiB"},
      {with_magic(64, 0x1B), {}, size_message, "NES followed by 0x1B"},
      {with_magic(16, 0x1A), {}, "", "16 bytes with the magic reach the core"},
      {with_magic(8388608, 0x1A), {}, "", "exactly 8 MiB passes the size check"},
      {nrom(1, 0x00, 0x00), {.tile = 512}, "Tile outside CHR ROM", "tile 512 of 512"},
      {chr_ram_cart(), {.tile = 0}, "Tile outside CHR ROM", "any tile on CHR RAM"},
      {chr_ram_cart(), {.art = 2}, "Select a CHR ROM tile first", "art on CHR RAM without a tile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto m = lib::Machine::load(c.image, c.recipe);
    ASSERT_FALSE(m.has_value());
    if (c.message.empty()) {
      EXPECT_NE(m.error(), size_message);
      EXPECT_FALSE(m.error().empty());
    } else {
      EXPECT_EQ(m.error(), c.message);
    }
  }
}

TEST(MachineLoad, AGoodLoadStartsFresh) {
  const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto m = lib::Machine::load(nrom(), lib::Recipe{.tile = 511, .voxel = true, .picker = true, .rule = 3});
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->frame(), 0u);
  EXPECT_EQ(m->tile(), 511u);
  EXPECT_EQ(m->tiles(), 512u);
  EXPECT_EQ(m->mapper(), 0);
  EXPECT_FALSE(m->demo());
  EXPECT_EQ(m->recipe(), (lib::Recipe{.tile = 511, .voxel = true, .picker = true, .rule = 3}));
  EXPECT_GE(m->generation(), static_cast<std::uint64_t>(before));
  EXPECT_LT(m->generation(), static_cast<std::uint64_t>(before) + 60'000'000);
  EXPECT_EQ(m->chr().size(), kChr);
  EXPECT_TRUE(std::equal(m->chr().begin(), m->chr().end(), nrom().begin() + 16 + kPrg));

  auto ram = lib::Machine::load(chr_ram_cart(), {});
  ASSERT_TRUE(ram.has_value()) << ram.error();
  EXPECT_TRUE(ram->chr().empty());
  EXPECT_EQ(ram->tiles(), 0u);
  EXPECT_EQ(ram->tile(), 0u);
}

// The header's mapper bits are read by the core's header parser (CartridgeHeader tests).
TEST(MachineLoad, MapperNumberFromTheHeader) {
  auto mmc3 = lib::Machine::load(nrom(1, 0x40, 0x00), {});
  ASSERT_TRUE(mmc3.has_value()) << mmc3.error();
  EXPECT_EQ(mmc3->mapper(), 4);
}

TEST(MachineStep, FramesCountAndThePictureIsNotCopied) {
  auto m = lib::Machine::load(nrom(), {});
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_TRUE(m->observer().responsive.empty());
  ASSERT_TRUE(m->step(0).has_value());
  EXPECT_EQ(m->frame(), 1u);
  EXPECT_EQ(m->observer().responsive.size(), 64u) << "the observer saw the frame";
  ASSERT_TRUE(m->step(0).has_value());
  EXPECT_EQ(m->frame(), 2u);
  const auto first = m->pixels();
  const auto second = m->pixels();
  EXPECT_EQ(first.data(), second.data());
  EXPECT_EQ(first.data(), m->console().view().rgba.data()) << "the core's own frame, no copy";
  EXPECT_EQ(m->depth().size(), nes::kFramePixels);

  m->set_rule(lib::kRuleFlip);
  m->set_voxel(true);
  EXPECT_EQ(m->recipe().rule, lib::kRuleFlip);
  EXPECT_TRUE(m->recipe().voxel);
  EXPECT_EQ(m->relay(), lib::Relay{});
}

TEST(MachineStep, RulesReachTheController) {
  struct Case {
    std::uint8_t rule;
    lib::Buttons held;
    std::uint8_t core;
    const char* why;
  };
  const Case cases[] = {
      {0, {.left = true, .right = true}, nes::kButtonRight, "Left and Right together leave Right"},
      {0, {.up = true, .down = true}, nes::kButtonDown, "Up and Down together leave Down"},
      {7, {.left = true}, nes::kButtonRight, "flip: Left reaches the game as Right"},
      {7, {.left = true, .right = true}, nes::kButtonRight, "flip keeps the pair as Right"},
      {1, {.a = true, .start = true}, nes::kButtonB | nes::kButtonStart, "swap"},
      {5, {.up = true, .select = true}, nes::kButtonA | nes::kButtonSelect, "one hand"},
      {6, {.left = true, .up = true}, nes::kButtonLeft, "no diagonals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto m = lib::Machine::load(nrom(), {.rule = c.rule});
    ASSERT_TRUE(m.has_value()) << m.error();
    ASSERT_TRUE(m->step(lib::pack(c.held)).has_value());
    EXPECT_EQ(m->console().buttons(0), c.core);
  }

  // Turbo by the machine's own frame counter: A on frames 0, 1, 2, 6, 7, 8.
  auto turbo = lib::Machine::load(nrom(), {.rule = lib::kRuleTurbo});
  ASSERT_TRUE(turbo.has_value());
  std::string seen;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(turbo->step(lib::pack({.a = true})).has_value());
    seen += (turbo->console().buttons(0) & nes::kButtonA) ? 'A' : '.';
  }
  EXPECT_EQ(seen, "AAA...AAA...");
}

// Meaning hears A and B as the game gets them, after the input rule: turbo makes a held A
// a new press every six frames, one hand makes Up an A press.
TEST(MachineStep, MeaningHearsTheButtonsAfterTheRule) {
  struct Case {
    std::uint8_t rule;
    lib::Buttons held;
    std::optional<std::uint64_t> last_press;  // frame of the last rising edge of A or B
    const char* why;
  };
  const Case cases[] = {
      {0, {.a = true}, 1, "A held: one press"},
      {lib::kRuleTurbo, {.a = true}, 7, "turbo: A again on frame 7"},
      {lib::kRuleOneHand, {.up = true}, 1, "one hand: Up is A"},
      {0, {.up = true}, std::nullopt, "Up alone is no press"},
      {lib::kRuleSwap, {.b = true}, 1, "swapped: B as A is still a press"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto m = lib::Machine::load(nrom(), {.rule = c.rule});
    ASSERT_TRUE(m.has_value()) << m.error();
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(m->step(lib::pack(c.held)).has_value());
    const meaning::Mark press = m->meaning().ab_press;
    EXPECT_EQ(press.set ? std::optional(press.frame) : std::nullopt, c.last_press);
  }
}

TEST(MachineReplace, OneTileDiffersAtATime) {
  const auto image = nrom();
  auto m = lib::Machine::load(image, {});
  ASSERT_TRUE(m.has_value()) << m.error();

  ASSERT_TRUE(m->replace(5, lib::kArtHeart).has_value());
  EXPECT_EQ(tile_of(*m, 5), motif_tile(lib::kArtHeart));
  ASSERT_TRUE(m->replace(9, lib::kArtSpark).has_value());
  EXPECT_EQ(tile_of(*m, 5), cartridge_tile(image, 5)) << "the earlier replacement is undone";
  EXPECT_EQ(tile_of(*m, 9), motif_tile(lib::kArtSpark));
  EXPECT_EQ(m->tile(), 9u);
  EXPECT_EQ(m->recipe().art, lib::kArtSpark);
  EXPECT_EQ(m->recipe().tile, 9u);

  ASSERT_TRUE(m->replace(511, lib::kArtLeaf).has_value());
  EXPECT_EQ(tile_of(*m, 511), motif_tile(lib::kArtLeaf));
  EXPECT_EQ(tile_of(*m, 9), cartridge_tile(image, 9));

  struct Bad {
    std::uint64_t tile;
    std::uint8_t art;
    const char* why;
  };
  for (const Bad& bad : {Bad{512, 1, "tile 512 of 512"}, Bad{5, 4, "art 4"}, Bad{~0ull, 0, "huge tile"}}) {
    SCOPED_TRACE(bad.why);
    auto failed = m->replace(bad.tile, bad.art);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Select a CHR ROM tile first");
    EXPECT_EQ(m->tile(), 511u) << "nothing changes";
    EXPECT_EQ(tile_of(*m, 511), motif_tile(lib::kArtLeaf));
  }

  ASSERT_TRUE(m->replace(5, lib::kArtOriginal).has_value());
  EXPECT_EQ(m->tile(), 5u) << "art 0 selects the tile";
  EXPECT_EQ(m->recipe().tile, 5u);
  EXPECT_EQ(m->recipe().art, 0);
  EXPECT_TRUE(std::equal(m->console().chr().begin(), m->console().chr().end(), image.begin() + 16 + kPrg))
      << "every tile is the cartridge's again";
}

TEST(MachineReplace, ArtZeroOnAFreshMachineOnlySelects) {
  const auto image = nrom();
  auto m = lib::Machine::load(image, {});
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->recipe().tile, std::nullopt);
  ASSERT_TRUE(m->replace(5, lib::kArtOriginal).has_value());
  EXPECT_TRUE(std::equal(m->console().chr().begin(), m->console().chr().end(), image.begin() + 16 + kPrg))
      << "nothing is drawn differently";
  EXPECT_EQ(m->tile(), 5u);
  EXPECT_EQ(m->recipe().tile, 5u) << "the recipe records the selected tile";
  EXPECT_EQ(m->recipe().art, lib::kArtOriginal);

  // A recipe art without a tile goes on tile 0, which the recipe then names.
  auto heart = lib::Machine::load(image, {.art = lib::kArtHeart});
  ASSERT_TRUE(heart.has_value()) << heart.error();
  EXPECT_EQ(heart->tile(), 0u);
  EXPECT_EQ(heart->recipe().tile, 0u);
  EXPECT_EQ(tile_of(*heart, 0), motif_tile(lib::kArtHeart));
}

TEST(MachineReplace, RecipeArtAtLoadAndCHRRam) {
  auto m = lib::Machine::load(nrom(), {.tile = 7, .art = lib::kArtHeart});
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(tile_of(*m, 7), motif_tile(lib::kArtHeart));
  EXPECT_EQ(m->recipe().art, lib::kArtHeart);
  EXPECT_EQ(m->recipe().tile, 7u);

  auto ram = lib::Machine::load(chr_ram_cart(), {});
  ASSERT_TRUE(ram.has_value()) << ram.error();
  for (std::uint8_t art = 0; art <= 3; ++art) {
    auto failed = ram->replace(0, art);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Select a CHR ROM tile first");
  }
}

}  // namespace
