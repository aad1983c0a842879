// The PPU's registers and timing, driven directly with an NROM cartridge.
#include "nes/ppu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "cart_image.hpp"

namespace {

constexpr std::uint64_t kLine = nes::kDotsPerScanline;

struct PpuFixture {
  nes::Cartridge cart =
      *nes::Cartridge::load(nes::testing::make_image({.mapper = 0, .prg_16k = 1, .chr_8k = 1}));
  nes::Ppu ppu;
  PpuFixture() { ppu.power(); }

  void set_addr(std::uint16_t addr) {
    ppu.read_register(nes::ppu_reg::kStatus, cart);  // reset the write toggle
    ppu.write_register(nes::ppu_reg::kAddr, static_cast<std::uint8_t>(addr >> 8), cart);
    ppu.write_register(nes::ppu_reg::kAddr, static_cast<std::uint8_t>(addr), cart);
    ppu.run_to(ppu.clock() + 2, cart);  // v takes the address two dots on
  }
  void poke(std::uint16_t addr, std::uint8_t v) {
    set_addr(addr);
    ppu.write_register(nes::ppu_reg::kData, v, cart);
  }
  // To the given dot, one dot at a time or through the batched paths, which must agree.
  void run(std::uint64_t to, bool stepped) {
    if (stepped) {
      for (std::uint64_t at = ppu.clock(); at < to; ++at) ppu.run_to(at + 1, cart);
    } else {
      ppu.run_to(to, cart);
    }
  }
  // One CPU instruction's worth of dots between reads, as real code leaves.
  std::uint8_t read_data() {
    ppu.run_to(ppu.clock() + 12, cart);
    return ppu.read_register(nes::ppu_reg::kData, cart);
  }
};

struct MirrorCase {
  std::uint16_t write_at, read_at;
  bool same;
  const char* why;
};

TEST(Ppu, PaletteMirroring) {
  const MirrorCase kCases[] = {
      {0x3F10, 0x3F00, true, "sprite backdrop $3F10 is $3F00"},
      {0x3F04, 0x3F14, true, "$3F14 is $3F04"},
      {0x3F1C, 0x3F0C, true, "$3F1C is $3F0C"},
      {0x3F01, 0x3F21, true, "the 32 entries repeat up to $3FFF"},
      {0x3F11, 0x3F01, false, "sprite colours are their own"},
  };
  for (const MirrorCase& c : kCases) {
    SCOPED_TRACE(c.why);
    PpuFixture f;
    f.poke(c.read_at, 0x01);
    f.poke(c.write_at, 0x2A);
    f.set_addr(c.read_at);
    EXPECT_EQ(f.read_data() & 0x3F, c.same ? 0x2A : 0x01);
  }
}

TEST(Ppu, DataReadsGoThroughTheBufferExceptPalette) {
  PpuFixture f;
  f.poke(0x2000, 0x11);
  f.poke(0x2001, 0x22);
  f.poke(0x2F00, 0x77);
  f.poke(0x3F00, 0x05);
  f.set_addr(0x2000);
  f.read_data();  // stale buffer
  EXPECT_EQ(f.read_data(), 0x11);
  EXPECT_EQ(f.read_data(), 0x22);
  f.set_addr(0x3F00);
  EXPECT_EQ(f.read_data() & 0x3F, 0x05) << "palette reads are immediate";
  f.set_addr(0x2000);
  EXPECT_EQ(f.read_data(), 0x77) << "and leave the nametable byte underneath in the buffer";
  // Grey-scale masks palette reads to the grey column.
  f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kGrey, f.cart);
  f.poke(0x3F01, 0x2A);
  f.set_addr(0x3F01);
  EXPECT_EQ(f.read_data() & 0x3F, 0x20);
}

TEST(Ppu, BackToBackDataReadsCountOnce) {
  PpuFixture f;
  f.poke(0x2000, 0x11);
  f.poke(0x2001, 0x22);
  f.poke(0x2002, 0x33);
  f.set_addr(0x2000);
  f.read_data();
  EXPECT_EQ(f.read_data(), 0x11);
  // The next CPU cycle, three dots later: the PPU is still busy and ignores it.
  f.ppu.run_to(f.ppu.clock() + 3, f.cart);
  f.ppu.read_register(nes::ppu_reg::kData, f.cart);
  EXPECT_EQ(f.read_data(), 0x22) << "the ignored read neither moved v nor took the buffer";
  EXPECT_EQ(f.read_data(), 0x33);
}

TEST(Ppu, IncrementFollowsCtrlBit2) {
  PpuFixture f;
  f.poke(0x2000, 0xAA);
  f.poke(0x2020, 0xBB);
  f.ppu.write_register(nes::ppu_reg::kCtrl, nes::ctrl_bit::kIncrement32, f.cart);
  f.set_addr(0x2000);
  f.read_data();
  EXPECT_EQ(f.read_data(), 0xAA);
  EXPECT_EQ(f.read_data(), 0xBB);
}

struct VblankCase {
  std::uint64_t read_at;  // dots executed when $2002 is read (the index of the next dot)
  std::uint8_t reads;     // bit 7 of the read
  bool set_after;         // flag seen by a second read a line later
  const char* why;
};

TEST(Ppu, VblankFlagAndTheReadRace) {
  const std::uint64_t set = 241 * kLine + 1;  // the dot that sets the flag
  const VblankCase kCases[] = {
      {set, 0x00, false, "read as the setting dot comes up: clear, and the flag is never set"},
      {set + 1, 0x80, false, "read just after: set, and the read clears it"},
      {set - 10, 0x00, true, "well before: clear, the flag comes later"},
  };
  for (const VblankCase& c : kCases) {
    SCOPED_TRACE(c.why);
    PpuFixture f;
    f.ppu.run_to(c.read_at, f.cart);
    EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kStatus, f.cart) & 0x80, c.reads);
    f.ppu.run_to(242 * kLine, f.cart);
    EXPECT_EQ((f.ppu.peek_register(nes::ppu_reg::kStatus, f.cart) & 0x80) != 0, c.set_after);
  }
}

TEST(Ppu, NmiLineFollowsFlagAndEnable) {
  PpuFixture f;
  f.ppu.write_register(nes::ppu_reg::kCtrl, nes::ctrl_bit::kNmi, f.cart);
  f.ppu.run_to(241 * kLine + 1, f.cart);
  EXPECT_FALSE(f.ppu.nmi_line());
  f.ppu.run_to(241 * kLine + 2, f.cart);
  EXPECT_TRUE(f.ppu.nmi_line());
  f.ppu.write_register(nes::ppu_reg::kCtrl, 0, f.cart);
  EXPECT_FALSE(f.ppu.nmi_line()) << "disabling NMI drops the line";
  f.ppu.write_register(nes::ppu_reg::kCtrl, nes::ctrl_bit::kNmi, f.cart);
  EXPECT_TRUE(f.ppu.nmi_line()) << "enabling it during vblank raises it again";
  f.ppu.run_to(261 * kLine + 2, f.cart);
  EXPECT_FALSE(f.ppu.nmi_line()) << "the pre-render line clears the flag";
}

TEST(Ppu, OddFramesSkipADotOnlyWhileRendering) {
  PpuFixture f;
  f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kBackground, f.cart);
  std::uint64_t starts[4] = {};
  std::uint64_t clock = 0;
  for (int frame = 0; frame < 4; ++frame) {
    const std::uint64_t target_frame = f.ppu.frame() + 1;
    while (f.ppu.frame() < target_frame) f.ppu.run_to(++clock, f.cart);
    starts[frame] = clock;
  }
  const std::uint64_t full = kLine * nes::kScanlinesPerFrame;
  EXPECT_EQ(starts[1] - starts[0] + starts[2] - starts[1], 2 * full - 1)
      << "one of two frames is a dot short";
  EXPECT_NE(starts[1] - starts[0], starts[2] - starts[1]);

  PpuFixture off;
  clock = 0;
  for (int frame = 0; frame < 3; ++frame) {
    const std::uint64_t target_frame = off.ppu.frame() + 1;
    while (off.ppu.frame() < target_frame) off.ppu.run_to(++clock, off.cart);
    starts[frame] = clock;
  }
  EXPECT_EQ(starts[1] - starts[0], full);
  EXPECT_EQ(starts[2] - starts[1], full);
}

// Sprites drawn through the whole pipeline: evaluation, fetch, priority between slots,
// flips and the background-priority bit, in both the batched and the dot-stepped paths.
TEST(Ppu, SpritesReachThePicture) {
  for (bool stepped : {false, true}) {
    SCOPED_TRACE(stepped ? "dot by dot" : "batched");
    PpuFixture f;
    auto chr = f.cart.chr();
    std::fill(chr.begin(), chr.end(), 0);
    // Tile 1: row 0 has only the leftmost pixel set (colour 1), row 1 the leftmost two (colour 3).
    chr[0x10] = 0x80;
    chr[0x11] = 0xC0;
    chr[0x19] = 0xC0;
    f.poke(0x3F00, 0x0F);  // backdrop
    f.poke(0x3F11, 0x21);  // sprite palette 0
    f.poke(0x3F13, 0x23);
    f.poke(0x3F15, 0x25);  // sprite palette 1
    const std::uint8_t oam[] = {
        20, 1, 0x00, 10,   // plain
        20, 1, 0x41, 10,   // same place, flipped, palette 1: hidden behind the first where both draw
        40, 1, 0x41, 100,  // flipped horizontally, palette 1
        60, 1, 0x80, 50,   // flipped vertically: row 1 first
    };
    f.ppu.write_register(nes::ppu_reg::kOamAddr, 0, f.cart);
    for (std::uint8_t b : oam) f.ppu.write_register(nes::ppu_reg::kOamData, b, f.cart);
    for (int i = 16; i < 256; ++i) f.ppu.write_register(nes::ppu_reg::kOamData, 0xFF, f.cart);
    f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kSprites | nes::mask_bit::kSpritesLeft, f.cart);
    const std::uint64_t end = 2ull * kLine * nes::kScanlinesPerFrame;
    f.run(end, stepped);
    auto px = [&](int x, int y) { return f.ppu.indices()[static_cast<std::size_t>(y * 256 + x)]; };
    EXPECT_EQ(px(10, 21), 0x21) << "row 0 of the sprite is on the line after its Y";
    EXPECT_EQ(px(11, 21), 0x0F);
    EXPECT_EQ(px(17, 21), 0x25) << "the flipped twin shows where the first is transparent";
    EXPECT_EQ(px(10, 22), 0x23);
    EXPECT_EQ(px(11, 22), 0x23);
    EXPECT_EQ(px(107, 41), 0x25) << "horizontal flip puts the left pixel on the right";
    EXPECT_EQ(px(100, 41), 0x0F);
    EXPECT_EQ(px(50, 61), 0x0F) << "vertical flip: row 7 (empty) comes first";
    EXPECT_EQ(px(50, 67), 0x23);
    EXPECT_EQ(px(50, 68), 0x21);
  }
}

// A horizontally scrolled background crosses into the neighbouring nametable mid-line and
// through every attribute quadrant; the batched line and the dot-stepped one agree.
TEST(Ppu, ScrolledBackgroundMatchesDotByDot) {
  std::array<std::array<std::uint8_t, nes::kFramePixels>, 2> pictures{};
  for (bool stepped : {false, true}) {
    SCOPED_TRACE(stepped ? "dot by dot" : "batched");
    PpuFixture f;
    // Vertical mirroring: the horizontal neighbour is other memory.
    f.cart = *nes::Cartridge::load(
        nes::testing::make_image({.mapper = 0, .prg_16k = 1, .chr_8k = 1, .flags6_low = 1}));
    auto chr = f.cart.chr();
    for (std::size_t i = 0; i < chr.size(); ++i) chr[i] = static_cast<std::uint8_t>(i * 37 ^ (i >> 4));
    for (std::uint16_t a = 0x2000; a < 0x2800; ++a)
      f.poke(a, static_cast<std::uint8_t>(a * 7 + (a >> 10) * 91));
    for (std::uint16_t a = 0x3F00; a < 0x3F10; ++a) f.poke(a, static_cast<std::uint8_t>(a & 0x0F) | 0x10);
    f.ppu.read_register(nes::ppu_reg::kStatus, f.cart);
    f.ppu.write_register(nes::ppu_reg::kCtrl, 0x01, f.cart);          // start in nametable 1
    f.ppu.write_register(nes::ppu_reg::kScroll, 8 * 13 + 3, f.cart);  // coarse x 13, fine x 3
    f.ppu.write_register(nes::ppu_reg::kScroll, 17, f.cart);
    f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kBackground | nes::mask_bit::kBackgroundLeft,
                         f.cart);
    const std::uint64_t end = 2ull * kLine * nes::kScanlinesPerFrame;
    f.run(end, stepped);
    std::ranges::copy(f.ppu.indices(), pictures[stepped ? 1 : 0].begin());
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  std::array<bool, 16> seen{};
  for (std::uint8_t c : pictures[0]) seen[c & 0x0F] = true;
  EXPECT_EQ(std::ranges::count(seen, true), 13) << "all four palettes' colours and the backdrop show";
}

// The RGBA frame takes each line's emphasis as PPUMASK had it on that line.
// Rendering switched off inside a tile slot and on again in horizontal blank, after the
// prefetch's first reload: the next line starts from shifters whose attribute bits change
// inside a tile, and the whole-line batch must draw them pixel by pixel as the dots do.
TEST(Ppu, BackgroundAfterRenderingOffAndOnMatchesDotByDot) {
  struct Case {
    int off_dot, on_dot;  // of line 20
  };
  // Off at every dot of two tile slots (tiles whose attributes differ), on at every dot
  // of the prefetch's second slot and after it.
  std::vector<Case> cases;
  for (int off = 89; off <= 104; ++off)
    for (int on = 329; on <= 340; ++on) cases.push_back({off, on});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "off at " << c.off_dot << ", on at " << c.on_dot);
    std::array<std::array<std::uint8_t, nes::kFramePixels>, 2> pictures{};
    for (bool stepped : {false, true}) {
      PpuFixture f;
      auto chr = f.cart.chr();
      for (std::size_t i = 0; i < chr.size(); ++i) chr[i] = static_cast<std::uint8_t>(i * 37 ^ (i >> 4));
      for (std::uint16_t a = 0x2000; a < 0x2400; ++a)
        f.poke(a, static_cast<std::uint8_t>(a * 7 + (a >> 6) * 91));
      for (std::uint16_t a = 0x3F00; a < 0x3F10; ++a) f.poke(a, static_cast<std::uint8_t>(a & 0x0F) | 0x10);
      f.ppu.read_register(nes::ppu_reg::kStatus, f.cart);
      f.ppu.write_register(nes::ppu_reg::kCtrl, 0, f.cart);  // nametable 0: the pokes left t in 3
      f.ppu.write_register(nes::ppu_reg::kScroll, 0, f.cart);
      f.ppu.write_register(nes::ppu_reg::kScroll, 0, f.cart);
      constexpr std::uint8_t kOn = nes::mask_bit::kBackground | nes::mask_bit::kBackgroundLeft;
      f.ppu.write_register(nes::ppu_reg::kMask, kOn, f.cart);
      const auto run = [&](std::uint64_t to) { f.run(to, stepped); };
      // In the second frame, once the first has set v from t.
      constexpr std::uint64_t kFrame = kLine * nes::kScanlinesPerFrame;
      run(kFrame + 20 * kLine + static_cast<std::uint64_t>(c.off_dot));
      f.ppu.write_register(nes::ppu_reg::kMask, 0, f.cart);
      run(kFrame + 20 * kLine + static_cast<std::uint64_t>(c.on_dot));
      f.ppu.write_register(nes::ppu_reg::kMask, kOn, f.cart);
      run(kFrame + 40 * kLine);
      ASSERT_EQ(f.ppu.frame(), 1u);
      std::ranges::copy(f.ppu.indices(), pictures[stepped ? 1 : 0].begin());
    }
    for (int x = 0; x < nes::kScreenWidth; ++x) {
      const std::size_t i = static_cast<std::size_t>(21 * nes::kScreenWidth + x);
      EXPECT_EQ(pictures[0][i], pictures[1][i]) << "line 21, pixel " << x;
    }
    EXPECT_EQ(pictures[0], pictures[1]);
  }
}

// The background shifters take in 0 (low plane) and 1 (high plane) from the right, and
// the attribute planes their latch; a reload missed while rendering was off lets those
// bits through. Transparent tiles everywhere, the attribute latch at palette 3: rendering
// off over dots 121-138 of line 10 shows palette 3's colour 2 where the missed bits pass.
TEST(Ppu, MissedReloadsDrawTheShiftersSerialInput) {
  std::array<std::array<std::uint8_t, nes::kFramePixels>, 2> pictures{};
  for (bool stepped : {false, true}) {
    SCOPED_TRACE(stepped ? "dot by dot" : "batched");
    PpuFixture f;
    std::ranges::fill(f.cart.chr(), std::uint8_t{0});
    for (std::uint16_t a = 0x2000; a < 0x2400; ++a) f.poke(a, a >= 0x23C0 ? 0xFF : 0x00);
    for (std::uint16_t a = 0x3F00; a < 0x3F10; ++a) f.poke(a, static_cast<std::uint8_t>(a & 0x0F) | 0x20);
    f.ppu.read_register(nes::ppu_reg::kStatus, f.cart);
    f.ppu.write_register(nes::ppu_reg::kCtrl, 0, f.cart);
    f.ppu.write_register(nes::ppu_reg::kScroll, 0, f.cart);
    f.ppu.write_register(nes::ppu_reg::kScroll, 0, f.cart);
    constexpr std::uint8_t kOn = nes::mask_bit::kBackground | nes::mask_bit::kBackgroundLeft;
    f.ppu.write_register(nes::ppu_reg::kMask, kOn, f.cart);
    const auto run = [&](std::uint64_t to) { f.run(to, stepped); };
    constexpr std::uint64_t kFrame = kLine * nes::kScanlinesPerFrame;
    // $2001 writes take effect three dots on: rendering off over dots 121-138.
    run(kFrame + 10 * kLine + 118);
    f.ppu.write_register(nes::ppu_reg::kMask, 0, f.cart);
    run(kFrame + 10 * kLine + 136);
    f.ppu.write_register(nes::ppu_reg::kMask, kOn, f.cart);
    run(kFrame + 20 * kLine);
    std::ranges::copy(f.ppu.indices(), pictures[stepped ? 1 : 0].begin());
    std::vector<int> lit;
    for (int x = 0; x < nes::kScreenWidth; ++x) {
      const std::uint8_t c = f.ppu.indices()[static_cast<std::size_t>(10 * nes::kScreenWidth + x)];
      if (x >= 120 && x < 138) continue;  // rendering off: the backdrop
      if (c != 0x20) {
        lit.push_back(x);
        EXPECT_EQ(c, 0x2E) << x;
      }
    }
    EXPECT_EQ(lit, (std::vector<int>{146, 147, 148, 149, 150, 151}));
  }
  EXPECT_EQ(pictures[0], pictures[1]);
}

TEST(Ppu, RgbaUsesEachLinesEmphasis) {
  PpuFixture f;
  f.poke(0x3F00, 0x16);
  f.set_addr(0x2000);  // off the palette, so the backdrop shows while rendering is off
  f.ppu.run_to(100 * kLine, f.cart);
  f.ppu.write_register(nes::ppu_reg::kMask, 0xA0, f.cart);  // red and blue emphasis
  f.ppu.run_to(nes::kScanlinesPerFrame * kLine, f.cart);
  f.ppu.convert_rgba();
  const auto& lut = nes::rgba_palette();
  auto pixel = [&](int x, int y) {
    std::uint32_t word = 0;
    std::memcpy(&word, f.ppu.rgba().data() + (y * 256 + x) * 4, 4);
    return word;
  };
  ASSERT_NE(lut[0x16], lut[(5 << 6) | 0x16]);
  for (int x : {0, 1, 127, 255}) {
    EXPECT_EQ(pixel(x, 10), lut[0x16]) << x;
    EXPECT_EQ(pixel(x, 99), lut[0x16]) << x;
    EXPECT_EQ(pixel(x, 101), lut[(5 << 6) | 0x16]) << x;
    EXPECT_EQ(pixel(x, 239), lut[(5 << 6) | 0x16]) << x;
  }
}

// PPUMASK bits 5, 6, 7 emphasise red, green and blue: on white, the emphasised channel
// stays strongest and all eight combinations are no brighter than plain white.
TEST(Ppu, EmphasisTintsTowardsItsColour) {
  auto rgb = [](int emphasis, int index) {
    std::uint32_t word = nes::rgba_palette()[static_cast<std::size_t>((emphasis << 6) | index)];
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), &word, 4);
    return b;
  };
  for (int channel = 0; channel < 3; ++channel) {
    SCOPED_TRACE(channel);
    auto c = rgb(1 << channel, 0x20);
    for (int other = 0; other < 3; ++other) {
      if (other != channel) {
        EXPECT_GT(c[static_cast<std::size_t>(channel)], c[static_cast<std::size_t>(other)]);
      }
    }
  }
  auto white = rgb(0, 0x20), all = rgb(7, 0x20);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_LT(all[i], white[i]) << "all three bits darken evenly";
  EXPECT_EQ(rgb(5, 0x0F)[0], 0) << "black stays black";
}

TEST(Ppu, OamDataAndAttributeBits) {
  PpuFixture f;
  f.ppu.write_register(nes::ppu_reg::kOamAddr, 0x00, f.cart);
  for (std::uint8_t v : {0x10, 0x20, 0xFF, 0x40}) f.ppu.write_register(nes::ppu_reg::kOamData, v, f.cart);
  EXPECT_EQ(f.ppu.oam()[2], 0xE3) << "attribute bits 2-4 do not exist";
  f.ppu.write_register(nes::ppu_reg::kOamAddr, 0x01, f.cart);
  EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kOamData, f.cart), 0x20);
  EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kOamData, f.cart), 0x20) << "reads do not move OAMADDR";
}

// A $2002 read latches the vblank flag as it starts and the sprite flags as it ends, two
// dots later. Every sprite sits on line 10, so its evaluation sets the overflow flag on
// dot 129; pre-render dot 1 clears all three flags.
TEST(Ppu, StatusReadSeesTheSpriteFlagsAtItsEnd) {
  struct Case {
    int line, dot;  // where the read starts
    std::uint8_t flags;
    const char* why;
  };
  constexpr Case kCases[] = {
      {10, 129, 0x00, "dot 129 sets the overflow flag; the read ends before that reaches it"},
      {10, 130, 0x20, "two dots on it does: overflow"},
      {260, 339, 0xA0, "both flags up"},
      {260, 340, 0xA0, "ends before the flags are cleared"},
      {261, 0, 0x80, "ends after the clear: the vblank flag as it started"},
      {261, 1, 0x80, "starts on the clearing dot"},
      {261, 2, 0x00, "all clear"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    PpuFixture f;
    f.ppu.write_register(nes::ppu_reg::kOamAddr, 0, f.cart);
    for (int i = 0; i < 256; ++i)
      f.ppu.write_register(nes::ppu_reg::kOamData, (i & 3) == 0 ? 10 : 0xFF, f.cart);
    f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kSprites, f.cart);
    f.ppu.run_to(static_cast<std::uint64_t>(c.line) * kLine + static_cast<std::uint64_t>(c.dot), f.cart);
    EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kStatus, f.cart) & 0xE0, c.flags);
  }
}

// Sprite 0 at X 100 over an opaque background: its hit is flagged a dot after the pixel's
// dot (101), so a read ending two dots on sees it only when it starts on dot 101.
TEST(Ppu, SpriteZeroHitReachesAStatusReadADotAfterItsPixel) {
  for (const auto& [dot, flags] : {std::pair{100, 0x00}, std::pair{101, 0x40}}) {
    SCOPED_TRACE(dot);
    PpuFixture f;
    std::ranges::fill(f.cart.chr(), std::uint8_t{0xFF});
    f.ppu.write_register(nes::ppu_reg::kOamAddr, 0, f.cart);
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t sprite0[4] = {9, 0, 0, 100};
      f.ppu.write_register(nes::ppu_reg::kOamData, i < 4 ? sprite0[i] : 0xF0, f.cart);
    }
    f.ppu.write_register(nes::ppu_reg::kMask, 0x1E, f.cart);
    f.ppu.run_to(10 * kLine + static_cast<std::uint64_t>(dot), f.cart);
    EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kStatus, f.cart) & 0x60, flags);
  }
}

// A $2004 write while rendering stores nothing and moves OAMADDR to the next sprite's first
// byte (2C02G): made at dot 330 of line 10, read back with rendering off three dots later.
TEST(Ppu, OamWritesWhileRenderingSkipToTheNextSprite) {
  constexpr std::uint8_t kCases[][2] = {{0x00, 0x04}, {0x01, 0x04}, {0x03, 0x04}, {0x05, 0x08}, {0xFE, 0x00}};
  for (const auto& [from, to] : kCases) {
    SCOPED_TRACE(int{from});
    PpuFixture f;
    f.ppu.write_register(nes::ppu_reg::kOamAddr, 0, f.cart);
    for (int i = 0; i < 256; ++i)
      f.ppu.write_register(nes::ppu_reg::kOamData, static_cast<std::uint8_t>(i | 0x10), f.cart);
    f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kRendering, f.cart);
    f.ppu.run_to(10 * kLine + 326, f.cart);
    f.ppu.write_register(nes::ppu_reg::kOamAddr, from, f.cart);
    f.ppu.run_to(10 * kLine + 330, f.cart);
    f.ppu.write_register(nes::ppu_reg::kOamData, 0x00, f.cart);
    f.ppu.write_register(nes::ppu_reg::kMask, 0, f.cart);  // taken three dots on
    f.ppu.run_to(10 * kLine + 333, f.cart);
    EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kOamData, f.cart), f.ppu.oam()[to]);
    EXPECT_EQ(f.ppu.oam()[from], (from & 3) == 2 ? ((from | 0x10) & 0xE3) : (from | 0x10))
        << "nothing stored";
  }
}

// $2004 read while rendering: the byte on the OAM bus at that dot of line 10. Sprite 0 is
// off the line, sprite 1 on it; the rest sit below the picture.
TEST(Ppu, OamReadsDuringRenderingSeeEvaluationAndFetches) {
  struct Case {
    int dot;
    std::uint8_t value;
    const char* why;
  };
  constexpr Case kCases[] = {
      {30, 0xFF, "secondary OAM being cleared"},
      {66, 100, "evaluation read sprite 0's Y"},
      {68, 8, "then sprite 1's Y, in range"},
      {70, 0x44, "its tile, being copied"},
      {72, 0x01, "its attribute"},
      {74, 0x55, "its X"},
      {76, 0xF0, "sprite 2's Y, out of range"},
      {199, 100, "every sprite looked at: the Y bytes are read again from sprite 0"},
      {200, 0xF0, "and the write dots read secondary OAM's next free slot: the last sprite's Y"},
      {257, 8, "slot 0's fetch: Y"},
      {258, 0x44, "tile"},
      {259, 0x01, "attribute"},
      {260, 0x55, "X"},
      {263, 0x55, "X held for the rest of the slot"},
      {265, 0xF0, "the next slot's Y: each sprite out of range was written there"},
      {266, 0xFF, "its tile, never written"},
      {330, 8, "the first byte of secondary OAM while the next tiles are fetched"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    PpuFixture f;
    f.ppu.write_register(nes::ppu_reg::kOamAddr, 0x00, f.cart);
    const std::uint8_t sprites[8] = {100, 0x11, 0x22, 0x33, 8, 0x44, 0x01, 0x55};
    for (std::uint8_t v : sprites) f.ppu.write_register(nes::ppu_reg::kOamData, v, f.cart);
    for (int i = 8; i < 256; ++i) f.ppu.write_register(nes::ppu_reg::kOamData, 0xF0, f.cart);
    f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kRendering, f.cart);
    f.ppu.run_to(10 * kLine + static_cast<std::uint64_t>(c.dot), f.cart);
    ASSERT_EQ(f.ppu.scanline(), 10);
    ASSERT_EQ(f.ppu.dot(), c.dot);
    EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kOamData, f.cart), c.value);
  }
}

// Evaluation starts where OAMADDR points at dot 65: with $2003 written during line 10,
// nine sprites on line 10 fill the next line's slots from sprite 1 (treated as sprite 0),
// and an OAMADDR of 1 takes each sprite's tile as its Y.
TEST(Ppu, EvaluationStartsAtOamAddr) {
  struct Case {
    std::uint8_t oam_addr;
    std::uint8_t first_tile;  // slot 0's tile, read back through $2004 at dot 258
    const char* why;
  };
  constexpr Case kCases[] = {
      {0, 0, "from sprite 0"},
      {4, 1, "from sprite 1"},
      {1, 2, "misaligned: sprite 0's tile (10) read as Y, in range; its attribute is slot 0's tile"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    PpuFixture f;
    f.ppu.write_register(nes::ppu_reg::kOamAddr, 0x00, f.cart);
    for (int i = 0; i < 64; ++i) {
      const std::uint8_t sprite[4] = {static_cast<std::uint8_t>(i < 9 ? 8 : 0xF0),
                                      static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i == 0 ? 2 : 0),
                                      0x40};
      for (std::uint8_t v : sprite) f.ppu.write_register(nes::ppu_reg::kOamData, v, f.cart);
    }
    if (c.oam_addr == 1) {  // sprite 0's tile byte becomes an in-range Y
      f.ppu.write_register(nes::ppu_reg::kOamAddr, 1, f.cart);
      f.ppu.write_register(nes::ppu_reg::kOamData, 10, f.cart);
    }
    f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kRendering, f.cart);
    f.ppu.run_to(10 * kLine + 30, f.cart);
    f.ppu.write_register(nes::ppu_reg::kOamAddr, c.oam_addr, f.cart);
    f.ppu.run_to(10 * kLine + 258, f.cart);
    EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kOamData, f.cart), c.first_tile);
  }
}

TEST(Ppu, OpenBusHoldsTheLastWriteThenDecays) {
  PpuFixture f;
  f.ppu.write_register(nes::ppu_reg::kScroll, 0xA5, f.cart);
  EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kMask, f.cart), 0xA5) << "write-only registers read the bus";
  EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kStatus, f.cart) & 0x1F, 0x05)
      << "$2002 fills its low bits from it";
  const std::uint64_t second = kLine * nes::kScanlinesPerFrame * 60;
  f.ppu.run_to(second, f.cart);
  EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kMask, f.cart), 0x00) << "a second later the bits have decayed";
}

}  // namespace

// Evaluation from sprite 0 takes the sprites in range from a table kept per line; from
// any other OAMADDR it walks OAM byte by byte. The same sprites rotated in OAM and
// evaluated from their new place must choose the same next line: the overflow flag dot
// for dot and secondary OAM byte for byte (read through $2004 during the sprite fetches).
TEST(Ppu, EvaluationFromSpriteZeroMatchesAWalkFromAnyStart) {
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (int config = 0; config < 24; ++config) {
    const bool tall = config % 2 == 1;
    const int crowd = 4 + config % 7;  // how close together the Y values are
    std::array<std::uint8_t, nes::kOamBytes> sprites{};
    for (std::size_t i = 0; i < sprites.size(); ++i) sprites[i] = next();
    for (std::size_t n = 0; n < 64; ++n)
      sprites[n * 4] = next() % 4 == 0 ? 0xF0 : static_cast<std::uint8_t>(20 + next() % (crowd * 4));
    const int rotate = 1 + config % 63;  // sprite n at place n + rotate
    for (int line : {19, 24, 31, 38, 45}) {
      SCOPED_TRACE(::testing::Message() << "config " << config << " line " << line);
      PpuFixture direct, walked;
      for (PpuFixture* f : {&direct, &walked}) {
        f->ppu.write_register(nes::ppu_reg::kCtrl, tall ? nes::ctrl_bit::kSprite16 : 0, f->cart);
        f->ppu.write_register(nes::ppu_reg::kOamAddr, 0, f->cart);
        const int shift = f == &walked ? rotate : 0;
        for (int i = 0; i < 256; ++i)
          f->ppu.write_register(nes::ppu_reg::kOamData,
                                sprites[static_cast<std::size_t>((i - 4 * shift) & 0xFF)], f->cart);
        f->ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kRendering, f->cart);
        f->ppu.run_to(static_cast<std::uint64_t>(line) * kLine + 30, f->cart);
      }
      walked.ppu.write_register(nes::ppu_reg::kOamAddr, static_cast<std::uint8_t>(4 * rotate), walked.cart);
      const auto overflow = [](PpuFixture& f) {
        return (f.ppu.peek_register(nes::ppu_reg::kStatus, f.cart) & nes::status_bit::kOverflow) != 0;
      };
      // Earlier lines (OAM in another order) may have set the flag already.
      const bool compare_flag = !overflow(direct) && !overflow(walked);
      for (int dot = 31; dot < 257; ++dot) {
        for (PpuFixture* f : {&direct, &walked}) f->ppu.run_to(f->ppu.clock() + 1, f->cart);
        if (compare_flag) {
          ASSERT_EQ(overflow(direct), overflow(walked)) << "dot " << dot;
        }
      }
      for (int dot = 257; dot <= 320; ++dot) {
        for (PpuFixture* f : {&direct, &walked}) f->ppu.run_to(f->ppu.clock() + 1, f->cart);
        ASSERT_EQ(direct.ppu.read_register(nes::ppu_reg::kOamData, direct.cart),
                  walked.ppu.read_register(nes::ppu_reg::kOamData, walked.cart))
            << "dot " << dot + 1;
      }
    }
  }
}

// 2C02G OAM rows: rendering that starts (the pre-render line) with OAMADDR at 8 or more
// first copies the row of eight bytes at OAMADDR & $F8 over sprites 0 and 1, and rendering
// switched off during a line's evaluation leaves OAMADDR where the evaluation had got to.
// Two copies between OAM rows when a frame's rendering starts: with OAMADDR at 8 or more
// the row at OAMADDR & $F8 goes over row 0; after rendering was switched off inside a
// rendering line, row 0 goes over the row the secondary OAM address then named (three dots
// after the write: one row per two dots while secondary OAM is cleared, one per sprite
// found during evaluation, the fetch slot's place during the sprite fetches).
TEST(Ppu, RenderingStartCopiesOamRows) {
  struct Case {
    int off_dot;            // rendering switched off at this dot of line 10 (0: never on before vblank)
    int in_range;           // sprites 0 .. in_range-1 on line 10
    std::uint8_t oam_addr;  // written in vblank before rendering starts (with off_dot 0)
    int copied_row;         // copied over row 0, -1: none
    int corrupted_row;      // overwritten with row 0, -1: none
    const char* why;
  };
  constexpr Case kCases[] = {
      {0, 0, 0x00, -1, -1, "OAMADDR 0: nothing copied"},
      {0, 0, 0x05, -1, -1, "OAMADDR below 8: nothing copied"},
      {0, 0, 0x25, 0x20, -1, "OAMADDR $25: row $20-$27"},
      {0, 0, 0xFF, 0xF8, -1, "OAMADDR $FF: the last row"},
      {101, 0, 0, 0x48, -1, "off at dot 101 of a line without sprites: evaluation was reading sprite 18's Y"},
      {8, 0, 0, -1, 5 * 8, "off at dot 8 (taken at 11), secondary OAM being cleared: row 5"},
      {64, 0, 0, -1, -1, "off at dot 64: the clear has wrapped to row 0"},
      {67, 2, 0, -1, 4 * 8, "off at dot 67 (taken at 70) while sprite 0 is copied: row 4"},
      {300, 0, 0, -1, 23 * 8, "off at dot 300, slot 5 past its attribute: row 23"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    PpuFixture f;
    f.ppu.write_register(nes::ppu_reg::kOamAddr, 0, f.cart);
    for (int i = 0; i < 256; ++i) {  // Y below the picture (or on line 10), the other bytes their index
      const std::uint8_t y = i / 4 < c.in_range ? 5 : 0xF0;
      f.ppu.write_register(nes::ppu_reg::kOamData, static_cast<std::uint8_t>((i & 3) == 0 ? y : i), f.cart);
    }
    std::array<std::uint8_t, nes::kOamBytes> before{};
    std::ranges::copy(f.ppu.oam(), before.begin());
    if (c.off_dot) {
      f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kRendering, f.cart);
      f.ppu.run_to(10 * kLine + static_cast<std::uint64_t>(c.off_dot), f.cart);
      f.ppu.write_register(nes::ppu_reg::kMask, 0, f.cart);
      if (c.copied_row >= 0) {
        EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kOamData, f.cart), before[static_cast<std::size_t>(c.copied_row)])
            << "$2004 reads where evaluation stopped";
      }
      if (c.corrupted_row >= 0) {
        // Switched on again in the picture: nothing changes before the next frame starts.
        f.ppu.run_to(20 * kLine + 100, f.cart);
        f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kRendering, f.cart);
        f.ppu.run_to(200 * kLine, f.cart);
        EXPECT_TRUE(std::ranges::equal(f.ppu.oam(), before)) << "not before the frame starts";
      }
    }
    f.ppu.run_to(250 * kLine, f.cart);
    if (!c.off_dot) f.ppu.write_register(nes::ppu_reg::kOamAddr, c.oam_addr, f.cart);
    f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kRendering, f.cart);
    f.ppu.run_to(261 * kLine + 2, f.cart);
    std::array<std::uint8_t, nes::kOamBytes> expected = before;
    if (c.corrupted_row >= 0) std::copy_n(before.begin(), 8, expected.begin() + c.corrupted_row);
    if (c.copied_row >= 0) std::copy_n(before.begin() + c.copied_row, 8, expected.begin());
    EXPECT_TRUE(std::ranges::equal(f.ppu.oam(), expected));
  }
}

// The picture of the access tests below: tile bytes $80 | (offset & $7F) in the first
// nametable, attribute bytes $50 | (offset & 15), a CHR byte its address's two bytes
// XORed, background tiles from $1000, the palette's background entries their own index.
struct BusFixture : PpuFixture {
  explicit BusFixture(std::uint8_t flags6 = 0) {
    cart = *nes::Cartridge::load(
        nes::testing::make_image({.mapper = 0, .prg_16k = 1, .chr_8k = 1, .flags6_low = flags6}));
    ppu.power();
    std::span<std::uint8_t> chr = cart.chr();
    for (std::size_t a = 0; a < chr.size(); ++a) chr[a] = static_cast<std::uint8_t>(a ^ (a >> 8));
    set_addr(0x2000);
    for (int i = 0; i < 960; ++i)
      ppu.write_register(nes::ppu_reg::kData, static_cast<std::uint8_t>(0x80 | i), cart);
    for (int i = 0; i < 64; ++i)
      ppu.write_register(nes::ppu_reg::kData, static_cast<std::uint8_t>(0x50 | (i & 15)), cart);
    if (!(flags6 & 1)) {  // horizontal mirroring: the second nametable, tiles $40 | (offset & $3F)
      set_addr(0x2800);
      for (int i = 0; i < 960; ++i)
        ppu.write_register(nes::ppu_reg::kData, static_cast<std::uint8_t>(0x40 | (i & 0x3F)), cart);
      for (int i = 0; i < 64; ++i) ppu.write_register(nes::ppu_reg::kData, 0, cart);
    }
    for (int i = 0; i < 16; ++i) poke(static_cast<std::uint16_t>(0x3F00 + i), static_cast<std::uint8_t>(i));
    ppu.read_register(nes::ppu_reg::kStatus, cart);
    ppu.write_register(nes::ppu_reg::kScroll, 0, cart);
    ppu.write_register(nes::ppu_reg::kScroll, 0, cart);
    ppu.write_register(nes::ppu_reg::kCtrl, nes::ctrl_bit::kBackgroundTable, cart);
    ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kBackground | nes::mask_bit::kBackgroundLeft,
                       cart);
    ppu.run_to(at(0, 0), cart);  // the pre-render line has set v from t
  }
  // Dot clock of (line, dot) in the second frame, the first with a pre-render line.
  static std::uint64_t at(int line, int dot) {
    return (262 + static_cast<std::uint64_t>(line)) * kLine + static_cast<std::uint64_t>(dot);
  }
  std::uint8_t chr_at(std::uint16_t a) const { return static_cast<std::uint8_t>(a ^ (a >> 8)); }
  std::uint8_t pixel(int x, int y) const {
    return ppu.indices()[static_cast<std::size_t>(y * nes::kScreenWidth + x)];
  }
};

// 2C02G: a $2007 read's own memory read comes five dots after the CPU's, and while
// rendering it gets what the shared address/data pins carry. On a rendering read dot, the
// byte that fetch reads; on line 10 the fetch of dots 97-104 is tile $AE ($202E, the second
// row's column 14; attribute $23C3), its planes at $1AE2 and $1AEA. On a rendering ALE dot
// the latch keeps the byte read the dot before, so the read (and the fetch reading next)
// takes the new address's high bits with that byte as the low ones.
TEST(Ppu, DataReadWhileRenderingTakesWhatThePinsCarry) {
  struct Case {
    int dot;               // of line 10, where the CPU's read is made
    std::uint16_t source;  // where the buffered byte comes from
    const char* why;
  };
  const Case kCases[] = {
      {93, 0x202E, "dot 98 reads the nametable byte"},
      {95, 0x23C3, "dot 100 the attribute byte"},
      {97, 0x1AE2, "dot 102 the pattern's low plane"},
      {99, 0x1AEA, "dot 104 its high plane"},
      {253, 0x2022, "dot 258: the sprite slot's nametable read, low byte from v before dot 257's copy"},
      {327, 0x23C0, "dot 332: the next line's second tile, its attribute"},
      {96, 0x1A53, "dot 101, ALE: the attribute byte read on dot 100 as the low byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    BusFixture f(1);  // vertical mirroring: $2400 is a nametable of its own, all 0
    f.ppu.run_to(f.at(10, c.dot), f.cart);
    f.ppu.read_register(nes::ppu_reg::kData, f.cart);
    f.ppu.run_to(f.at(245, 0), f.cart);
    const std::uint8_t buffered = f.ppu.read_register(nes::ppu_reg::kData, f.cart);
    const std::uint8_t want = c.source >= 0x2000 ? f.cart.ppu_peek(c.source) : f.chr_at(c.source);
    EXPECT_EQ(int{buffered}, int{want});
  }
  // The ALE case also reads the tile's low plane through the latch: $1A53, not $1AE2.
  BusFixture plain, disturbed;
  plain.ppu.run_to(plain.at(11, 0), plain.cart);
  disturbed.ppu.run_to(disturbed.at(10, 96), disturbed.cart);
  disturbed.ppu.read_register(nes::ppu_reg::kData, disturbed.cart);
  disturbed.ppu.run_to(disturbed.at(11, 0), disturbed.cart);
  for (int x = 112; x < 120; ++x) {
    const int bit = 7 - (x - 112);
    EXPECT_EQ(plain.pixel(x, 10) & 1, (plain.chr_at(0x1AE2) >> bit) & 1) << x;
    EXPECT_EQ(disturbed.pixel(x, 10) & 1, (disturbed.chr_at(0x1A53) >> bit) & 1) << x;
  }
  for (int x = 0; x < 112; ++x) EXPECT_EQ(disturbed.pixel(x, 10), plain.pixel(x, 10)) << x;
}

// A $2006 write completing the address reaches v two dots on. Landing between a nametable
// fetch's ALE dot (97) and its read (98), the read takes the new v's high bits and the old
// v's low byte caught in the latch: $2C00 written, tile $202E's fetch reads $2C2E ($6E).
TEST(Ppu, AddressWriteBetweenAleAndReadFetchesAHybridAddress) {
  for (const int write_dot : {95, 96, 97}) {
    SCOPED_TRACE(write_dot);
    BusFixture f;  // horizontal mirroring: $2C00 is the second nametable
    f.ppu.run_to(f.at(10, write_dot), f.cart);
    f.ppu.write_register(nes::ppu_reg::kAddr, 0x2C, f.cart);
    f.ppu.write_register(nes::ppu_reg::kAddr, 0x00, f.cart);
    f.ppu.run_to(f.at(11, 0), f.cart);
    // v = $2C00 from dot write_dot + 2: fine Y 2, the second nametable's first row.
    std::uint8_t tile;
    if (write_dot == 96) {
      tile = f.cart.ppu_peek(0x2C2E);  // the hybrid
    } else if (write_dot == 95) {
      tile = f.cart.ppu_peek(0x2C00);  // before the ALE dot: the new v whole
    } else {
      tile = 0xAE;  // after the read: the old v's tile
    }
    const std::uint16_t row = static_cast<std::uint16_t>(0x1000 + tile * 16 + 2);
    for (int x = 112; x < 120; ++x) {
      const int bit = 7 - (x - 112);
      EXPECT_EQ(f.pixel(x, 10) & 1, (f.chr_at(row) >> bit) & 1) << x;
    }
  }
}

// Sprites shown, to the left edge too.
constexpr std::uint8_t kSpritesOn = nes::mask_bit::kSprites | nes::mask_bit::kSpritesLeft;

// One sprite, in slot 0 on OAM line 19 at `x`, drawn in colour $16 on a black backdrop from the
// second pattern table (its tile rows read 7 from the fixture's CHR); the other slots below the
// screen, sprites shown.
void show_one_sprite(PpuFixture& f, std::uint8_t x) {
  f.poke(0x3F00, 0x0F);
  f.poke(0x3F13, 0x16);
  f.ppu.write_register(nes::ppu_reg::kOamAddr, 0, f.cart);
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t sprite0[4] = {19, 0xC0, 0x00, x};
    f.ppu.write_register(nes::ppu_reg::kOamData, i < 4 ? sprite0[i] : 0xF0, f.cart);
  }
  f.ppu.write_register(nes::ppu_reg::kCtrl, nes::ctrl_bit::kSpriteTable, f.cart);
  f.ppu.write_register(nes::ppu_reg::kMask, kSpritesOn, f.cart);
}

// The pixels of `line` drawn in the sprite's colour $16.
std::vector<int> sprite_pixels(PpuFixture& f, int line) {
  std::vector<int> shown;
  for (int x = 0; x < nes::kScreenWidth; ++x)
    if (f.ppu.indices()[static_cast<std::size_t>(line * nes::kScreenWidth + x)] == 0x16) shown.push_back(x);
  return shown;
}

// A sprite at X 250 has pixels left in its shifters when the line ends (its counter at 0);
// with its slot's next fetch missed (rendering off over dots 258-335) they come out at the
// next line's first pixels. Opaque pixels at 255-257: 255 on line 20, 256-257 on line 21.
TEST(Ppu, SpritePixelsPastTheLineEndComeOutWhenTheirReloadIsMissed) {
  for (bool stepped : {false, true}) {
    SCOPED_TRACE(stepped ? "dot by dot" : "batched");
    PpuFixture f;
    show_one_sprite(f, 250);
    const auto run = [&](std::uint64_t to) { f.run(to, stepped); };
    run(20 * kLine + 255);  // $2001 writes are taken three dots on
    f.ppu.write_register(nes::ppu_reg::kMask, 0, f.cart);
    run(20 * kLine + 333);
    f.ppu.write_register(nes::ppu_reg::kMask, kSpritesOn, f.cart);
    run(22 * kLine);
    for (int line : {20, 21}) {
      const std::vector<int> want = line == 20 ? std::vector<int>{255} : std::vector<int>{0, 1};
      EXPECT_EQ(sprite_pixels(f, line), want) << "line " << line;
    }
  }
}

// Reset lands between a $2007 read made while rendering and its own memory read five dots
// on: the buffer ends cleared, not filled from the fetch after the reset.
TEST(Ppu, ResetCancelsAPendingReadBufferFill) {
  PpuFixture f;
  f.set_addr(0x2000);
  for (int i = 0; i < 960; ++i)
    f.ppu.write_register(nes::ppu_reg::kData, static_cast<std::uint8_t>(0x80 | i), f.cart);
  f.ppu.write_register(nes::ppu_reg::kMask, nes::mask_bit::kBackground, f.cart);
  f.ppu.run_to(10 * kLine + 95, f.cart);
  f.ppu.read_register(nes::ppu_reg::kData, f.cart);
  f.ppu.reset();
  f.ppu.run_to(245 * kLine, f.cart);
  EXPECT_EQ(f.ppu.read_register(nes::ppu_reg::kData, f.cart), 0x00);
}

// A sprite's X counter runs whether rendering is on or not, its shifters only while it is
// (AccuracyCoin's stale sprite tests): switched off and on again, a sprite still counting
// is drawn where it was, one that was drawing or whose counter ran out meanwhile comes out
// from the first pixel after rendering is back; with dot 339 passed while off, every
// fetched sprite waits so. A sprite at X 100 on line 20 whose tile row is opaque in its last
// three pixels (105-107).
TEST(Ppu, SpritesPauseWhileRenderingIsOff) {
  struct Case {
    int off_line, off_dot, on_line, on_dot;  // 0: never off
    int first_x;                             // where the three opaque pixels start on line 20
    const char* why;
  };
  constexpr Case kCases[] = {
      {0, 0, 0, 0, 105, "rendering on throughout"},
      {20, 50, 20, 60, 105, "off for ten dots before the sprite: its counter runs on"},
      {20, 106, 20, 110, 109, "off from its first opaque pixel for four dots"},
      {20, 104, 20, 107, 108, "off for three dots while it draws"},
      {20, 90, 20, 103, 107, "its counter ran out while off: out from the first pixel after"},
      {19, 300, 20, 50, 54, "off after its fetch, past dot 339: out where rendering is back"},
      {19, 300, 19, 340, 5, "on again after dot 339: from the line's first pixel"},
      {19, 300, 19, 330, 105, "on again before dot 339: counting from its X"},
      {19, 262, 20, 50, 54, "off just after its fetch: it waits past dot 339"},
      {19, 262, 19, 300, 105, "off and on again inside the fetches, after its own: in place"},
  };
  for (const Case& c : kCases)
    for (bool stepped : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.why << (stepped ? ", dot by dot" : ", batched"));
      PpuFixture f;
      const auto run = [&](std::uint64_t to) { f.run(to, stepped); };
      show_one_sprite(f, 100);
      if (c.off_dot) {
        // Written three dots early: the PPU takes a $2001 write three dots on.
        run(static_cast<std::uint64_t>(c.off_line) * kLine + static_cast<std::uint64_t>(c.off_dot) - 3);
        f.ppu.write_register(nes::ppu_reg::kMask, 0, f.cart);
        run(static_cast<std::uint64_t>(c.on_line) * kLine + static_cast<std::uint64_t>(c.on_dot) - 3);
        f.ppu.write_register(nes::ppu_reg::kMask, kSpritesOn, f.cart);
      }
      run(21 * kLine);
      EXPECT_EQ(sprite_pixels(f, 20), (std::vector<int>{c.first_x, c.first_x + 1, c.first_x + 2}));
    }
}
