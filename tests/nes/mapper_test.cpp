// Bank switching, mirroring and IRQs of each board, driven through the cartridge's CPU
// and PPU bus calls as the console makes them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "cart_image.hpp"
#include "nes/cartridge.hpp"

namespace nes {
namespace {

using testing::ImageLayout;
using testing::make_image;
using Prg = std::array<int, 4>;    // 8 KiB bank at $8000, $A000, $C000, $E000
using Chr = std::array<int, 8>;    // 1 KiB bank per $0400 of $0000-$1FFF
using Pages = std::array<int, 4>;  // the CIRAM page behind each nametable

Cartridge load(const ImageLayout& layout) {
  auto cart = Cartridge::load(make_image(layout));
  EXPECT_TRUE(cart.has_value()) << cart.error();
  return cart ? *cart : Cartridge{};
}

Prg prg_of(const Cartridge& c) {
  Prg banks{};
  for (int i = 0; i < 4; ++i)
    banks[i] = c.cpu_peek(static_cast<std::uint16_t>(0x8000 + i * 0x2000 + 0x123), 0);
  return banks;
}

Chr chr_of(const Cartridge& c) {
  Chr banks{};
  for (int i = 0; i < 8; ++i) banks[i] = c.ppu_peek(static_cast<std::uint16_t>(i * 0x400 + 0x21));
  return banks;
}

// Pages numbered by the first nametable that shares them: {0,0,1,1} is horizontal.
Pages pages_of(Cartridge& c) {
  for (int nt = 3; nt >= 0; --nt)
    c.ppu_write(static_cast<std::uint16_t>(0x2000 + nt * 0x400 + 9), static_cast<std::uint8_t>(nt), 0);
  Pages pages{};
  for (int nt = 0; nt < 4; ++nt) pages[nt] = c.ppu_peek(static_cast<std::uint16_t>(0x2000 + nt * 0x400 + 9));
  return pages;
}

constexpr Pages kHorizontal = {0, 0, 2, 2};
constexpr Pages kVertical = {0, 1, 0, 1};
constexpr Pages kSingle = {0, 0, 0, 0};

constexpr Chr kChrRam = {};  // CHR RAM reads back 0 everywhere

// The 1 KiB banks of 8 KiB CHR bank `bank`.
constexpr Chr chr_8k(int bank) {
  Chr banks{};
  for (int i = 0; i < 8; ++i) banks[i] = bank * 8 + i;
  return banks;
}

// ---------------------------------------------------------------- simple latch boards

struct LatchCase {
  std::string_view why;
  ImageLayout layout;
  std::uint16_t addr;
  std::uint8_t value;
  Prg prg;
  Chr chr;
};

TEST(SimpleBoards, OneRegisterSelectsBanks) {
  const ImageLayout uxrom = {.mapper = 2, .prg_16k = 8, .chr_8k = 0};
  const ImageLayout camerica = {.mapper = 71, .prg_16k = 8, .chr_8k = 0};
  const LatchCase cases[] = {
      {"UxROM: 16 KiB at $8000, last fixed", uxrom, 0x8000, 3, {6, 7, 14, 15}, kChrRam},
      {"UxROM: bank numbers wrap around the ROM", uxrom, 0xFFFF, 9, {2, 3, 14, 15}, kChrRam},
      {"CNROM: 8 KiB CHR", {.mapper = 3, .prg_16k = 2, .chr_8k = 4}, 0x8000, 2, {0, 1, 2, 3}, chr_8k(2)},
      {"AxROM: 32 KiB PRG from bits 0-2",
       {.mapper = 7, .prg_16k = 16, .chr_8k = 0},
       0x8000,
       0x13,
       {12, 13, 14, 15},
       kChrRam},
      {"Color Dreams: PRG bits 0-1, CHR bits 4-7",
       {.mapper = 11, .prg_16k = 8, .chr_8k = 16},
       0x8000,
       0x52,
       {8, 9, 10, 11},
       chr_8k(5)},
      {"GxROM: PRG bits 4-5, CHR bits 0-1",
       {.mapper = 66, .prg_16k = 8, .chr_8k = 4},
       0x8000,
       0x23,
       {8, 9, 10, 11},
       chr_8k(3)},
      {"Camerica: 16 KiB at $8000 from $C000-$FFFF", camerica, 0xC000, 5, {10, 11, 14, 15}, kChrRam},
      {"Camerica: $8000-$BFFF does not select PRG", camerica, 0x8000, 5, {0, 1, 14, 15}, kChrRam},
  };
  for (const LatchCase& c : cases) {
    SCOPED_TRACE(c.why);
    Cartridge cart = load(c.layout);
    cart.cpu_write(c.addr, c.value, 100);
    EXPECT_EQ(prg_of(cart), c.prg);
    EXPECT_EQ(chr_of(cart), c.chr);
    EXPECT_FALSE(cart.irq());
  }
}

TEST(SimpleBoards, BusConflictsOnlyWhereTheHeaderSaysSo) {
  // Bank 0 is filled with 0 and bank 1 with 1: writing 3 over a ROM byte of 1 selects 1.
  for (int mapper : {2, 3, 7}) {
    SCOPED_TRACE(mapper);
    Cartridge plain = load({.mapper = mapper, .prg_16k = 8, .chr_8k = 4});
    Cartridge conflicts = load({.mapper = mapper, .prg_16k = 8, .chr_8k = 4, .submapper = 2});
    const std::uint16_t addr = mapper == 7 ? 0x8000 : 0xA000;  // ROM byte 0 (AxROM) or 1
    for (Cartridge* cart : {&plain, &conflicts}) cart->cpu_write(addr, 3, 0);
    const int plain_bank = 3;
    const int conflict_bank = mapper == 7 ? 0 : 1;
    if (mapper == 2) {
      EXPECT_EQ(prg_of(plain)[0], plain_bank * 2);
      EXPECT_EQ(prg_of(conflicts)[0], conflict_bank * 2);
    } else if (mapper == 3) {
      EXPECT_EQ(chr_of(plain)[0], plain_bank * 8);
      EXPECT_EQ(chr_of(conflicts)[0], conflict_bank * 8);
    } else {
      EXPECT_EQ(prg_of(plain)[0], plain_bank * 4);
      EXPECT_EQ(prg_of(conflicts)[0], conflict_bank * 4);
    }
  }
}

TEST(SimpleBoards, PowerUpBanks) {
  struct Case {
    std::string_view why;
    ImageLayout layout;
    Prg prg;
  };
  const Case cases[] = {
      {"UxROM", {.mapper = 2, .prg_16k = 8, .chr_8k = 0}, {0, 1, 14, 15}},
      {"AxROM", {.mapper = 7, .prg_16k = 8, .chr_8k = 0}, {0, 1, 2, 3}},
      {"Camerica", {.mapper = 71, .prg_16k = 4, .chr_8k = 0}, {0, 1, 6, 7}},
      {"MMC1: PRG mode 3", {.mapper = 1, .prg_16k = 8, .chr_8k = 0}, {0, 1, 14, 15}},
      {"MMC3: second-last and last fixed", {.mapper = 4, .prg_16k = 8, .chr_8k = 8}, {0, 1, 14, 15}},
      {"MMC2: last three fixed", {.mapper = 9, .prg_16k = 8, .chr_8k = 8}, {0, 13, 14, 15}},
      {"MMC4: last 16 KiB fixed", {.mapper = 10, .prg_16k = 8, .chr_8k = 8}, {0, 1, 14, 15}},
      {"Namco 108", {.mapper = 206, .prg_16k = 4, .chr_8k = 4}, {0, 1, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(prg_of(load(c.layout)), c.prg);
  }
}

TEST(SimpleBoards, FixedMirroringFollowsHeader) {
  for (int mapper : {0, 2, 3, 11, 66, 71, 206}) {
    SCOPED_TRACE(mapper);
    Cartridge horizontal = load({.mapper = mapper, .flags6_low = 0x00});
    Cartridge vertical = load({.mapper = mapper, .flags6_low = 0x01});
    horizontal.cpu_write(0x8000, 0x01, 0);
    vertical.cpu_write(0x8000, 0x01, 0);
    EXPECT_EQ(pages_of(horizontal), kHorizontal);
    EXPECT_EQ(pages_of(vertical), kVertical);
  }
}

TEST(SingleScreen, AxromAndCamericaSelectThePage) {
  // Page identity: write through $2000 in one state, read through it in another.
  struct Case {
    std::string_view why;
    ImageLayout layout;
    std::uint16_t addr;
    bool switches;
  };
  const Case cases[] = {
      {"AxROM bit 4", {.mapper = 7, .chr_8k = 0}, 0x8000, true},
      {"Camerica submapper 1 at $8000", {.mapper = 71, .chr_8k = 0, .submapper = 1}, 0x8000, true},
      {"Camerica plain board ignores $8000-$8FFF",
       {.mapper = 71, .chr_8k = 0, .flags6_low = 1},
       0x8000,
       false},
      {"Camerica write at $9000 selects the single-screen variant",
       {.mapper = 71, .chr_8k = 0, .flags6_low = 1},
       0x9000,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Cartridge cart = load(c.layout);
    cart.cpu_write(c.addr, 0x00, 0);
    if (!c.switches) {
      EXPECT_EQ(pages_of(cart), kVertical);
      continue;
    }
    EXPECT_EQ(pages_of(cart), kSingle);
    cart.ppu_write(0x2000, 0xA1, 0);  // the lower page
    cart.cpu_write(c.addr, 0x10, 0);
    EXPECT_EQ(pages_of(cart), kSingle);
    cart.ppu_write(0x2000, 0xB2, 0);  // the upper page
    EXPECT_EQ(cart.ppu_peek(0x2C00), 0xB2);
    cart.cpu_write(c.addr, 0x00, 0);
    EXPECT_EQ(cart.ppu_peek(0x2400), 0xA1) << "the lower page kept its byte";
    cart.cpu_write(c.addr, 0x10, 0);
    EXPECT_EQ(cart.ppu_peek(0x2800), 0xB2);
  }
}

// ---------------------------------------------------------------- MMC1

// Five serial writes, two cycles apart so none is ignored.
void mmc1_write(Cartridge& cart, std::uint16_t addr, std::uint8_t value, std::uint64_t& cycle) {
  for (int bit = 0; bit < 5; ++bit) {
    cart.cpu_write(addr, static_cast<std::uint8_t>((value >> bit) & 1), cycle);
    cycle += 2;
  }
}

struct Mmc1Case {
  std::string_view why;
  std::array<std::uint8_t, 4> regs;  // control, CHR 0, CHR 1, PRG: at $8000, $A000, $C000, $E000
  Prg prg_banks;
  Chr chr_banks;
  Pages pages;
};

TEST(Mmc1, RegistersSelectModesAndBanks) {
  const Mmc1Case cases[] = {
      {"32 KiB PRG ignores the low bit; 8 KiB CHR ignores chr0 bit 0",
       {0x02, 0x05, 0x00, 0x03},
       {4, 5, 6, 7},
       chr_8k(2),
       kVertical},
      {"PRG mode 2: first bank fixed at $8000",
       {0x0B, 0x00, 0x00, 0x05},
       {0, 1, 10, 11},
       chr_8k(0),
       kHorizontal},
      {"PRG mode 3: last bank fixed at $C000",
       {0x0C, 0x00, 0x00, 0x05},
       {10, 11, 14, 15},
       chr_8k(0),
       kSingle},
      {"4 KiB CHR mode: two independent halves",
       {0x11, 0x03, 0x06, 0x00},
       {0, 1, 2, 3},
       {12, 13, 14, 15, 24, 25, 26, 27},
       kSingle},
  };
  for (const Mmc1Case& c : cases) {
    SCOPED_TRACE(c.why);
    Cartridge cart = load({.mapper = 1, .prg_16k = 8, .chr_8k = 4});
    std::uint64_t cycle = 10;
    for (int r = 0; r < 4; ++r)
      mmc1_write(cart, static_cast<std::uint16_t>(0x8000 + r * 0x2000), c.regs[r], cycle);
    EXPECT_EQ(prg_of(cart), c.prg_banks);
    EXPECT_EQ(chr_of(cart), c.chr_banks);
    EXPECT_EQ(pages_of(cart), c.pages);
  }
}

TEST(Mmc1, SingleScreenPagesDiffer) {
  Cartridge cart = load({.mapper = 1, .prg_16k = 2, .chr_8k = 1});
  std::uint64_t cycle = 0;
  mmc1_write(cart, 0x8000, 0x0C, cycle);  // single lower
  cart.ppu_write(0x2000, 0x11, 0);
  mmc1_write(cart, 0x8000, 0x0D, cycle);  // single upper
  cart.ppu_write(0x2000, 0x22, 0);
  EXPECT_EQ(cart.ppu_peek(0x2C00), 0x22);
  mmc1_write(cart, 0x8000, 0x0C, cycle);
  EXPECT_EQ(cart.ppu_peek(0x2C00), 0x11);
}

TEST(Mmc1, IgnoresWriteOnTheCycleAfterAWrite) {
  Cartridge cart = load({.mapper = 1, .prg_16k = 8, .chr_8k = 0});
  // A read-modify-write on $8000 writes the old value then the new one on the next cycle:
  // only the first reaches the shift register. Here each bit is followed by a stray write.
  std::uint64_t cycle = 100;
  const std::uint8_t value = 0x06;
  for (int bit = 0; bit < 5; ++bit) {
    cart.cpu_write(0xE000, static_cast<std::uint8_t>((value >> bit) & 1), cycle);
    cart.cpu_write(0xE000, 0x01, cycle + 1);  // ignored
    cycle += 7;
  }
  EXPECT_EQ(prg_of(cart), (Prg{12, 13, 14, 15}));
}

TEST(Mmc1, Bit7ResetsShiftAndFixesLastBank) {
  Cartridge cart = load({.mapper = 1, .prg_16k = 8, .chr_8k = 0});
  std::uint64_t cycle = 0;
  mmc1_write(cart, 0x8000, 0x08, cycle);  // mode 2: first bank fixed
  mmc1_write(cart, 0xE000, 0x03, cycle);
  EXPECT_EQ(prg_of(cart), (Prg{0, 1, 6, 7}));
  // Two stray bits, then a reset: the partial value is dropped and mode 3 comes back.
  cart.cpu_write(0xE000, 1, cycle += 2);
  cart.cpu_write(0xE000, 1, cycle += 2);
  cart.cpu_write(0x8000, 0x80, cycle += 2);
  cycle += 2;
  EXPECT_EQ(prg_of(cart), (Prg{6, 7, 14, 15}));
  mmc1_write(cart, 0xE000, 0x02, cycle);
  EXPECT_EQ(prg_of(cart), (Prg{4, 5, 14, 15}));
}

TEST(Mmc1, PrgRamEnableAndBoardVariants) {
  {
    SCOPED_TRACE("PRG register bit 4 disables the RAM");
    Cartridge cart = load({.mapper = 1, .prg_16k = 2, .chr_8k = 1});
    cart.cpu_write(0x6000, 0x5A, 0);
    std::uint64_t cycle = 10;
    mmc1_write(cart, 0xE000, 0x10, cycle);
    EXPECT_EQ(cart.cpu_read(0x6000, 0xEE), 0xEE);
    cart.cpu_write(0x6000, 0x00, cycle += 2);
    mmc1_write(cart, 0xE000, 0x00, cycle);
    EXPECT_EQ(cart.cpu_read(0x6000, 0xEE), 0x5A) << "the disabled write was lost";
  }
  {
    SCOPED_TRACE("SNROM: CHR bank 0 bit 4 disables the RAM");
    Cartridge cart = load({.mapper = 1, .prg_16k = 16, .chr_8k = 0});
    cart.cpu_write(0x6000, 0x5A, 0);
    std::uint64_t cycle = 10;
    mmc1_write(cart, 0xA000, 0x10, cycle);
    EXPECT_EQ(cart.cpu_read(0x6000, 0xEE), 0xEE);
    mmc1_write(cart, 0xA000, 0x00, cycle);
    EXPECT_EQ(cart.cpu_read(0x6000, 0xEE), 0x5A);
  }
  {
    SCOPED_TRACE("SUROM: 512 KiB PRG, CHR bank 0 bit 4 selects the upper 256 KiB");
    Cartridge cart = load({.mapper = 1, .prg_16k = 32, .chr_8k = 0});
    EXPECT_EQ(prg_of(cart), (Prg{0, 1, 30, 31}));
    std::uint64_t cycle = 10;
    mmc1_write(cart, 0xA000, 0x10, cycle);
    mmc1_write(cart, 0xE000, 0x02, cycle);
    EXPECT_EQ(prg_of(cart), (Prg{36, 37, 62, 63}));
    EXPECT_EQ(cart.cpu_read(0x6000, 0xEE), 0) << "SUROM keeps its RAM enabled";
  }
}

TEST(Mmc1, SoromSelectsPrgRamPages) {
  // NES 2.0 header announcing 32 KiB PRG RAM: CHR bank 0 bits 2-3 pick the 8 KiB page.
  std::vector<std::uint8_t> image = make_image({.mapper = 1, .prg_16k = 2, .chr_8k = 0, .submapper = 0});
  image[7] |= 0x08;
  image[10] = 0x09;  // 64 << 9 = 32 KiB
  auto loaded = Cartridge::load(image);
  ASSERT_TRUE(loaded) << loaded.error();
  Cartridge cart = *loaded;
  std::uint64_t cycle = 10;
  for (int page = 0; page < 4; ++page) {
    mmc1_write(cart, 0xA000, static_cast<std::uint8_t>(page << 2), cycle);
    cart.cpu_write(0x6000, static_cast<std::uint8_t>(0x40 + page), cycle += 2);
  }
  for (int page = 0; page < 4; ++page) {
    mmc1_write(cart, 0xA000, static_cast<std::uint8_t>(page << 2), cycle);
    EXPECT_EQ(cart.cpu_read(0x6000, 0), 0x40 + page);
  }
}

// ---------------------------------------------------------------- MMC3 and Namco 108

void set_regs(Cartridge& cart, std::uint8_t mode, const std::array<std::uint8_t, 8>& regs) {
  for (int r = 0; r < 8; ++r) {
    cart.cpu_write(0x8000, static_cast<std::uint8_t>(mode | r), 0);
    cart.cpu_write(0x8001, regs[r], 0);
  }
}

TEST(Mmc3, BankLayouts) {
  struct Case {
    std::string_view why;
    std::uint8_t mode;
    Prg prg;
    Chr chr;
  };
  const std::array<std::uint8_t, 8> regs = {9, 20, 33, 34, 35, 36, 5, 6};
  const Case cases[] = {
      {"mode 0", 0x00, {5, 6, 62, 63}, {8, 9, 20, 21, 33, 34, 35, 36}},
      {"PRG swap fixes the second-last bank at $8000", 0x40, {62, 6, 5, 63}, {8, 9, 20, 21, 33, 34, 35, 36}},
      {"CHR inversion swaps the 2 KiB and 1 KiB halves",
       0x80,
       {5, 6, 62, 63},
       {33, 34, 35, 36, 8, 9, 20, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Cartridge cart = load({.mapper = 4, .prg_16k = 32, .chr_8k = 32});
    set_regs(cart, c.mode, regs);
    EXPECT_EQ(prg_of(cart), c.prg);
    EXPECT_EQ(chr_of(cart), c.chr);
  }
}

TEST(Mmc3, Mirroring) {
  Cartridge cart = load({.mapper = 4, .prg_16k = 4, .chr_8k = 4, .flags6_low = 0x01});
  EXPECT_EQ(pages_of(cart), kVertical);
  cart.cpu_write(0xA000, 1, 0);
  EXPECT_EQ(pages_of(cart), kHorizontal);
  cart.cpu_write(0xA000, 0, 0);
  EXPECT_EQ(pages_of(cart), kVertical);

  Cartridge four = load({.mapper = 4, .prg_16k = 4, .chr_8k = 4, .flags6_low = 0x08});
  four.cpu_write(0xA000, 1, 0);
  EXPECT_EQ(pages_of(four), (Pages{0, 1, 2, 3})) << "four-screen ignores $A000";
}

TEST(Mmc3, PrgRamProtectOnlyForAPlainNes2Mmc3) {
  // NES 2.0 submapper 0: make_image writes NES 2.0 only for a non-zero submapper, so set it.
  std::vector<std::uint8_t> nes2 = make_image({.mapper = 4, .prg_16k = 4, .chr_8k = 4});
  nes2[7] |= 0x08;
  Cartridge cart = *Cartridge::load(nes2);
  cart.cpu_write(0x6000, 0x11, 0);
  EXPECT_EQ(cart.cpu_read(0x6000, 0xEE), 0x11) << "enabled at power-up without $A001";
  cart.cpu_write(0xA001, 0xC0, 0);  // enabled, write-protected
  cart.cpu_write(0x6000, 0x22, 0);
  EXPECT_EQ(cart.cpu_read(0x6000, 0xEE), 0x11);
  cart.cpu_write(0xA001, 0x00, 0);  // disabled
  EXPECT_EQ(cart.cpu_read(0x6000, 0xEE), 0xEE);
  cart.cpu_write(0xA001, 0x80, 0);
  cart.cpu_write(0x6000, 0x33, 0);
  EXPECT_EQ(cart.cpu_read(0x6000, 0xEE), 0x33);

  for (int submapper : {-1, 1}) {
    SCOPED_TRACE(submapper);  // -1: iNES, MMC3 or MMC6 unknown; 1: MMC6
    Cartridge open =
        load({.mapper = 4, .prg_16k = 4, .chr_8k = 4, .submapper = submapper < 0 ? 0 : submapper});
    open.cpu_write(0xA001, 0x40, 0);
    open.cpu_write(0x6000, 0x44, 0);
    EXPECT_EQ(open.cpu_read(0x6000, 0xEE), 0x44);
  }
}

// One A12 rise after A12 was low for `low_dots` PPU dots; returns the clock afterwards.
std::uint64_t a12_rise(Cartridge& cart, std::uint64_t clock, std::uint64_t low_dots = 40) {
  cart.ppu_read(0x0FF0, clock);             // pattern fetch, A12 low
  cart.ppu_read(0x1FF0, clock + low_dots);  // A12 high
  return clock + low_dots + 4;
}

TEST(Mmc3, IrqCounterCountsFilteredA12Rises) {
  Cartridge cart = load({.mapper = 4, .prg_16k = 4, .chr_8k = 4});
  cart.cpu_write(0xC000, 3, 0);  // latch
  cart.cpu_write(0xC001, 0, 0);  // reload on the next clock
  cart.cpu_write(0xE001, 0, 0);  // enable
  std::uint64_t clock = 1000;
  const bool expect[] = {false, false, false, true};  // 3 (reload), 2, 1, 0 -> IRQ
  for (bool irq : expect) {
    clock = a12_rise(cart, clock);
    EXPECT_EQ(cart.irq(), irq);
  }
  // $E000 acknowledges and disables; the counter keeps running (reloads to 3).
  cart.cpu_write(0xE000, 0, 0);
  EXPECT_FALSE(cart.irq());
  for (int i = 0; i < 4; ++i) clock = a12_rise(cart, clock);
  EXPECT_FALSE(cart.irq()) << "disabled: no IRQ";
  cart.cpu_write(0xE001, 0, 0);
  for (int i = 0; i < 3; ++i) {
    clock = a12_rise(cart, clock);
    EXPECT_FALSE(cart.irq());
  }
  clock = a12_rise(cart, clock);
  EXPECT_TRUE(cart.irq()) << "the counter reached 0 again after 3, 2, 1, 0";
}

TEST(Mmc3, A12FilterIgnoresShortLows) {
  struct Case {
    std::uint64_t low_dots;
    bool counts;
  };
  for (const Case& c :
       {Case{2, false}, Case{6, false}, Case{9, false}, Case{10, true}, Case{12, true}, Case{30, true}}) {
    SCOPED_TRACE(c.low_dots);
    Cartridge cart = load({.mapper = 4, .prg_16k = 4, .chr_8k = 4});
    cart.cpu_write(0xC000, 0, 0);
    cart.cpu_write(0xE001, 0, 0);
    // With latch 0 every counted rise raises the IRQ; the first rise after power counts.
    std::uint64_t clock = a12_rise(cart, 100);
    ASSERT_TRUE(cart.irq());
    cart.cpu_write(0xE000, 0, 0);
    cart.cpu_write(0xE001, 0, 0);
    a12_rise(cart, clock, c.low_dots);
    EXPECT_EQ(cart.irq(), c.counts);
  }
}

TEST(Mmc3, A12SeenThroughAddressesAndNametableFetches) {
  Cartridge cart = load({.mapper = 4, .prg_16k = 4, .chr_8k = 4});
  cart.cpu_write(0xC000, 0, 0);
  cart.cpu_write(0xE001, 0, 0);
  // $2006 sets: the address bus alone clocks the counter.
  cart.ppu_address(0x2000, 10);
  cart.ppu_address(0x1000, 50);
  EXPECT_TRUE(cart.irq());
  cart.cpu_write(0xE000, 0, 0);
  cart.cpu_write(0xE001, 0, 0);
  // Sprite fetches at $1xxx between nametable fetches at $2xxx: lows of 4 dots don't count.
  cart.ppu_read(0x0FF0, 150);  // the last background fetch
  std::uint64_t clock = 200;
  const auto sprite_fetches = [&] {
    for (int sprite = 0; sprite < 8; ++sprite) {
      cart.ppu_read(0x2000, clock);
      cart.ppu_read(0x2000, clock + 2);
      cart.ppu_read(0x1000, clock + 4);
      cart.ppu_read(0x1008, clock + 6);
      clock += 8;
    }
  };
  sprite_fetches();
  EXPECT_TRUE(cart.irq()) << "the first rise after the long low counts";
  cart.cpu_write(0xE000, 0, 0);
  cart.cpu_write(0xE001, 0, 0);
  sprite_fetches();
  EXPECT_FALSE(cart.irq()) << "no long low since the last count";
}

TEST(Mmc3, ReloadWithZeroLatchRaisesEveryClock) {
  // The later revision raises the IRQ whenever the counter is 0 after a clock.
  Cartridge cart = load({.mapper = 4, .prg_16k = 4, .chr_8k = 4});
  cart.cpu_write(0xC000, 0, 0);
  cart.cpu_write(0xC001, 0, 0);
  cart.cpu_write(0xE001, 0, 0);
  std::uint64_t clock = 100;
  for (int i = 0; i < 3; ++i) {
    clock = a12_rise(cart, clock);
    EXPECT_TRUE(cart.irq());
    cart.cpu_write(0xE000, 0, 0);
    cart.cpu_write(0xE001, 0, 0);
  }
}

TEST(Mmc3, CopyKeepsCounterState) {
  Cartridge cart = load({.mapper = 4, .prg_16k = 4, .chr_8k = 4});
  cart.cpu_write(0xC000, 2, 0);
  cart.cpu_write(0xC001, 0, 0);
  cart.cpu_write(0xE001, 0, 0);
  std::uint64_t clock = a12_rise(cart, 100);  // counter 2
  Cartridge copy = cart;
  clock = a12_rise(copy, clock);
  a12_rise(copy, clock);
  EXPECT_TRUE(copy.irq());
  EXPECT_FALSE(cart.irq());
}

TEST(Namco108, BankRegistersWithoutLayoutSwitches) {
  Cartridge cart = load({.mapper = 206, .prg_16k = 4, .chr_8k = 8, .flags6_low = 0x01});
  set_regs(cart, 0xC0, {9, 20, 33, 34, 35, 36, 5, 6});  // layout bits have no effect
  EXPECT_EQ(prg_of(cart), (Prg{5, 6, 6, 7}));
  EXPECT_EQ(chr_of(cart), (Chr{8, 9, 20, 21, 33, 34, 35, 36}));
  cart.cpu_write(0xA000, 0x01, 0);  // no mirroring register
  cart.cpu_write(0xC000, 0x01, 0);
  cart.cpu_write(0xE001, 0x01, 0);
  EXPECT_EQ(pages_of(cart), kVertical);
  EXPECT_EQ(prg_of(cart), (Prg{5, 6, 6, 7}));
  EXPECT_FALSE(cart.irq());
}

// ---------------------------------------------------------------- MMC2 and MMC4

TEST(ChrLatch, FetchesOfTilesFdAndFeFlipTheLatches) {
  struct Case {
    std::string_view why;
    int mapper;
    std::uint16_t fetch;
    Chr chr;  // after the fetch; $B000=1, $C000=2, $D000=3, $E000=4 (4 KiB banks)
  };
  const Case cases[] = {
      {"power-up: both latches at $FE", 9, 0x0000, {8, 9, 10, 11, 16, 17, 18, 19}},
      {"MMC2 $0FD8 sets latch 0 to $FD", 9, 0x0FD8, {4, 5, 6, 7, 16, 17, 18, 19}},
      {"MMC2 latch 0 reacts to $0FD8 only", 9, 0x0FDA, {8, 9, 10, 11, 16, 17, 18, 19}},
      {"MMC2 latch 1 reacts to $1FD8-$1FDF", 9, 0x1FDF, {8, 9, 10, 11, 12, 13, 14, 15}},
      {"MMC4 latch 0 reacts to $0FD8-$0FDF", 10, 0x0FDA, {4, 5, 6, 7, 16, 17, 18, 19}},
      {"MMC4 $1FDB sets latch 1 to $FD", 10, 0x1FDB, {8, 9, 10, 11, 12, 13, 14, 15}},
      {"the low plane of tile $FD does not trip it", 10, 0x0FD3, {8, 9, 10, 11, 16, 17, 18, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Cartridge cart = load({.mapper = c.mapper, .prg_16k = 8, .chr_8k = 8});
    for (int r = 0; r < 4; ++r)
      cart.cpu_write(static_cast<std::uint16_t>(0xB000 + r * 0x1000), static_cast<std::uint8_t>(r + 1), 0);
    cart.ppu_read(c.fetch, 0);
    EXPECT_EQ(chr_of(cart), c.chr);
  }
}

TEST(ChrLatch, TrippingFetchReadsTheOldBankAndPeeksHaveNoEffect) {
  Cartridge cart = load({.mapper = 9, .prg_16k = 8, .chr_8k = 8});
  cart.cpu_write(0xB000, 1, 0);  // latch 0 $FD: 4 KiB bank 1 (1 KiB banks 4-7)
  cart.cpu_write(0xC000, 2, 0);  // latch 0 $FE: bank 2 (8-11)
  EXPECT_EQ(cart.ppu_peek(0x0FD8), 11);
  EXPECT_EQ(cart.ppu_peek(0x0FD8), 11) << "peeking does not flip";
  std::array<std::uint8_t, kPatternBytes> patterns{};
  cart.sprite_patterns(patterns);
  EXPECT_EQ(patterns[0x0FD8], 11);
  EXPECT_EQ(cart.ppu_read(0x0FD8, 0), 11) << "the fetch itself still sees $FE's bank";
  EXPECT_EQ(cart.ppu_read(0x0FD8, 0), 7);
  cart.sprite_patterns(patterns);
  EXPECT_EQ(patterns[0x0000], 4);
  EXPECT_EQ(cart.ppu_read(0x0FE8, 0), 7);
  EXPECT_EQ(cart.ppu_peek(0x0000), 8);
}

TEST(ChrLatch, PrgBanksAndMirroring) {
  Cartridge mmc2 = load({.mapper = 9, .prg_16k = 8, .chr_8k = 8});
  mmc2.cpu_write(0xA000, 5, 0);
  EXPECT_EQ(prg_of(mmc2), (Prg{5, 13, 14, 15}));
  Cartridge mmc4 = load({.mapper = 10, .prg_16k = 8, .chr_8k = 8});
  mmc4.cpu_write(0xA000, 5, 0);
  EXPECT_EQ(prg_of(mmc4), (Prg{10, 11, 14, 15}));
  for (Cartridge* cart : {&mmc2, &mmc4}) {
    cart->cpu_write(0xF000, 1, 0);
    EXPECT_EQ(pages_of(*cart), kHorizontal);
    cart->cpu_write(0xF000, 0, 0);
    EXPECT_EQ(pages_of(*cart), kVertical);
  }
}

}  // namespace
}  // namespace nes
