// The console as a value: copies step like their original, runs are reproducible,
// the pads follow the opposite-direction rule, reset keeps RAM, bad images fail cleanly.
#include "nes/console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "busy_rom.hpp"
#include "cart_image.hpp"
#include "rom_file.hpp"

namespace {

using nes::Console;

Console load_busy() {
  auto c = Console::load(nes::test::busy_rom());
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return std::move(*c);
}

// A button script that changes every few frames.
std::uint8_t script(int frame) {
  constexpr std::uint8_t kSteps[] = {0,
                                     nes::kButtonRight,
                                     nes::kButtonRight | nes::kButtonA,
                                     nes::kButtonUp,
                                     nes::kButtonStart,
                                     nes::kButtonLeft | nes::kButtonB,
                                     0,
                                     nes::kButtonDown};
  return kSteps[(frame / 5) % 8];
}

void expect_same(const Console& a, const Console& b, const std::string& why) {
  SCOPED_TRACE(why);
  nes::View va = a.view(), vb = b.view();
  EXPECT_TRUE(std::ranges::equal(va.rgba, vb.rgba));
  EXPECT_TRUE(std::ranges::equal(va.indices, vb.indices));
  EXPECT_TRUE(std::ranges::equal(va.palette, vb.palette));
  EXPECT_TRUE(std::ranges::equal(va.oam, vb.oam));
  EXPECT_TRUE(std::ranges::equal(va.ram, vb.ram));
  EXPECT_EQ(va.frame, vb.frame);
  EXPECT_EQ(va.sprite_height, vb.sprite_height);
  EXPECT_EQ(va.sprite_table, vb.sprite_table);
  nes::CpuState sa = a.cpu_state(), sb = b.cpu_state();
  EXPECT_EQ(sa.pc, sb.pc);
  EXPECT_EQ(sa.cycles, sb.cycles);
  EXPECT_EQ(a.scanline(), b.scanline());
  EXPECT_EQ(a.dot(), b.dot());
}

TEST(Console, CopyOfARunningConsoleStepsLikeTheOriginal) {
  Console a = load_busy();
  for (int f = 0; f < 40; ++f) {
    a.set_buttons(0, script(f));
    ASSERT_TRUE(a.run_frame());
  }
  Console b = a;
  expect_same(a, b, "right after the copy");
  for (int f = 40; f < 80; ++f) {
    a.set_buttons(0, script(f));
    b.set_buttons(0, script(f));
    ASSERT_TRUE(a.run_frame());
    ASSERT_TRUE(b.run_frame());
  }
  expect_same(a, b, "after 40 more frames each");
  // The program really did something in those frames.
  EXPECT_GT(a.view().ram[0x12], 0);
  EXPECT_GT(a.view().frame, 70u);
}

TEST(Console, CopyIsIndependentOfItsOriginal) {
  Console a = load_busy();
  for (int f = 0; f < 20; ++f) ASSERT_TRUE(a.run_frame());
  Console b = a;
  const std::vector<std::uint8_t> ram_before(b.view().ram.begin(), b.view().ram.end());
  const std::vector<std::uint8_t> rgba_before(b.view().rgba.begin(), b.view().rgba.end());
  a.set_buttons(0, nes::kButtonRight);
  for (int f = 0; f < 10; ++f) ASSERT_TRUE(a.run_frame());
  EXPECT_TRUE(std::ranges::equal(b.view().ram, ram_before)) << "stepping the original changed the copy's RAM";
  EXPECT_TRUE(std::ranges::equal(b.view().rgba, rgba_before)) << "the copy's picture changed";
  EXPECT_NE(a.view().ram[0x13], b.view().ram[0x13]) << "Right was held only on the original";
  // Writing CHR through the copy leaves the original's CHR alone.
  std::uint8_t before = a.chr()[0];
  b.chr()[0] = static_cast<std::uint8_t>(before ^ 0xFF);
  EXPECT_EQ(a.chr()[0], before);
}

// The PPU catching up lazily must be invisible: the same run in lock step gives the
// same pictures, memory and timing.
TEST(Console, LazyPpuCatchUpMatchesLockStep) {
  // The first images take the button script; the test ROMs run without buttons.
  std::vector<std::vector<std::uint8_t>> images = {nes::test::busy_rom_copy()};
  const auto add = [&](const std::string& path) {
    std::vector<std::uint8_t> image = test_support::read_rom(path);
    if (image.empty()) return false;
    images.push_back(std::move(image));
    return true;
  };
  // $2002 polled from every phase; register writes inside the picture from every phase;
  // polling for vblank and a sprite-0 split; mid-frame $2006/$2005 writes.
  ASSERT_TRUE(add(NES_FIXTURE_DIR "/status_poll.nes"));
  ASSERT_TRUE(add(NES_FIXTURE_DIR "/midline.nes"));
  ASSERT_TRUE(add(NES_FIXTURE_DIR "/midline_mmc3.nes"));
  ASSERT_TRUE(add(NES_FIXTURE_DIR "/polling.nes"));
  ASSERT_TRUE(add(NES_FIXTURE_DIR "/raster.nes"));
  ASSERT_TRUE(add(NES_FIXTURE_DIR "/vblank_writes.nes"));  // register writes on the NMI line's rise
  const std::size_t scripted = images.size();
  const std::string dir = std::getenv("NES_TEST_ROMS") ? std::getenv("NES_TEST_ROMS") : NES_TEST_ROMS_DEFAULT;
  for (const char* rom :
       {"/sprite_hit_tests_2005.10.05/09.timing_basics.nes", "/sprite_hit_tests_2005.10.05/05.left_clip.nes",
        "/sprite_hit_tests_2005.10.05/03.corners.nes", "/ppu_vbl_nmi/rom_singles/05-nmi_timing.nes",
        "/ppu_vbl_nmi/rom_singles/02-vbl_set_time.nes", "/sprite_overflow_tests/3.Timing.nes",
        "/cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes", "/mmc3_test_2/rom_singles/4-scanline_timing.nes",
        "/mmc3_test_2/rom_singles/3-A12_clocking.nes", "/mmc3_test_2/rom_singles/5-MMC3.nes"}) {
    add(dir + rom);
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    auto lazy = Console::load(images[i]);
    auto strict = Console::load(images[i]);
    ASSERT_TRUE(lazy && strict);
    strict->set_ppu_lock_step(true);
    // Every frame: a difference can heal later. mmc3 4-scanline_timing reaches its
    // pre-render IRQ case after frame 180. Test ROMs run without buttons.
    for (int f = 0; f < 200 && !HasFailure(); ++f) {
      const std::uint8_t buttons = i < scripted ? script(f) : 0;
      lazy->set_buttons(0, buttons);
      strict->set_buttons(0, buttons);
      ASSERT_TRUE(lazy->run_frame());
      ASSERT_TRUE(strict->run_frame());
      expect_same(*lazy, *strict, "frame " + std::to_string(f));
    }
    EXPECT_EQ(lazy->peek(0x6000), strict->peek(0x6000));
  }
}

// run_frame takes the passes of a wait loop that only reads RAM and ROM as a whole, up to
// the next thing that can end the wait; stepping the instructions one at a time takes each
// pass. Both must reach the same machine, cycle for cycle.
TEST(Console, FramesRunLikeTheirInstructionsSteppedOneByOne) {
  std::vector<std::vector<std::uint8_t>> images = {nes::test::busy_rom_copy()};
  const std::string dir = std::getenv("NES_TEST_ROMS") ? std::getenv("NES_TEST_ROMS") : NES_TEST_ROMS_DEFAULT;
  for (const char* path : {NES_FIXTURE_DIR "/wait_loops.nes", NES_FIXTURE_DIR "/status_poll.nes"}) {
    std::vector<std::uint8_t> image = test_support::read_rom(path);
    ASSERT_FALSE(image.empty()) << path;
    images.push_back(std::move(image));
  }
  // The public ROMs join where the checkout has them (a bare clone has only our fixtures).
  for (const char* rom : {"/cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes", "/apu_test/rom_singles/4-jitter.nes",
                          "/sprdma_and_dmc_dma/sprdma_and_dmc_dma.nes"}) {
    std::vector<std::uint8_t> image = test_support::read_rom(dir + rom);
    if (!image.empty()) images.push_back(std::move(image));
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    auto framed = Console::load(images[i]);
    auto stepped = Console::load(images[i]);
    ASSERT_TRUE(framed && stepped);
    for (int f = 0; f < 150 && !HasFailure(); ++f) {
      const std::uint8_t buttons = i == 0 ? script(f) : 0;
      framed->set_buttons(0, buttons);
      stepped->set_buttons(0, buttons);
      ASSERT_TRUE(framed->run_frame());
      const std::uint64_t frame = stepped->view().frame;
      while (stepped->view().frame == frame) stepped->step_instruction();
      SCOPED_TRACE("frame " + std::to_string(f));
      nes::View a = framed->view(), b = stepped->view();
      EXPECT_TRUE(std::ranges::equal(a.ram, b.ram));
      EXPECT_TRUE(std::ranges::equal(a.oam, b.oam));
      EXPECT_TRUE(std::ranges::equal(a.indices, b.indices));
      EXPECT_EQ(framed->cpu_state().cycles, stepped->cpu_state().cycles);
      EXPECT_EQ(framed->cpu_state().pc, stepped->cpu_state().pc);
      EXPECT_EQ(framed->peek(0x4015), stepped->peek(0x4015));
    }
    EXPECT_EQ(framed->peek(0x6000), stepped->peek(0x6000));
  }
  // The fixture did wait in every way it has, interrupted by both sources.
  auto fixture = Console::load(images[1]);
  ASSERT_TRUE(fixture);
  for (int f = 0; f < 150; ++f) ASSERT_TRUE(fixture->run_frame());
  const nes::View v = fixture->view();
  EXPECT_GT(v.ram[0x11], 140) << "frames counted by the NMI";
  EXPECT_GT(v.ram[0x15], 100) << "frame counter IRQs taken";
  EXPECT_EQ(v.ram[0x12], v.ram[0x11] & 3) << "the kind of the wait under way";
}

TEST(Console, SameImageAndInputGiveIdenticalRuns) {
  Console a = load_busy();
  Console b = load_busy();
  for (int f = 0; f < 90; ++f) {
    a.set_buttons(0, script(f));
    b.set_buttons(0, script(f));
    ASSERT_TRUE(a.run_frame());
    ASSERT_TRUE(b.run_frame());
    if (f % 30 == 29) expect_same(a, b, "frame " + std::to_string(f));
  }
}

TEST(Console, PowerUpStateIsFixed) {
  Console a = load_busy();
  nes::View v = a.view();
  EXPECT_TRUE(std::ranges::all_of(v.ram, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(v.frame, 0u);
  a.step_instruction();  // the reset sequence
  EXPECT_EQ(a.cpu_state().pc, 0xC000);
  EXPECT_EQ(a.cpu_state().s, 0xFD);
  EXPECT_EQ(a.cpu_state().cycles, 7u);
}

struct PadCase {
  std::uint8_t pressed;
  bool concurrent;
  std::uint8_t held;
  const char* why;
};

TEST(Console, OppositeDirectionsReleaseUnlessConcurrent) {
  using namespace nes;
  constexpr PadCase kCases[] = {
      {kButtonLeft | kButtonRight, false, kButtonRight, "left and right leave right"},
      {kButtonUp | kButtonDown, false, kButtonDown, "up and down leave down"},
      {kButtonUp | kButtonDown | kButtonLeft | kButtonRight | kButtonA, false,
       kButtonDown | kButtonRight | kButtonA, "all four directions leave down-right"},
      {kButtonLeft | kButtonUp | kButtonStart, false, kButtonLeft | kButtonUp | kButtonStart,
       "a diagonal stays"},
      {kButtonLeft | kButtonRight, true, kButtonLeft | kButtonRight, "concurrent d-pad keeps both"},
  };
  for (const PadCase& c : kCases) {
    SCOPED_TRACE(c.why);
    Console console = load_busy();
    console.set_concurrent_dpad(c.concurrent);
    console.set_buttons(0, c.pressed);
    EXPECT_EQ(console.buttons(0), c.held);
    // The program reads the pad through $4016 and stores the bits reversed.
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(console.run_frame());
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (c.held & (1 << bit)) reversed |= static_cast<std::uint8_t>(0x80 >> bit);
    }
    EXPECT_EQ(console.view().ram[0x10], reversed);
  }
}

TEST(Controllers, StrobeLatchesAndReadsShiftAFirstThenOnes) {
  nes::Controllers pads;
  pads.set_buttons(0, nes::kButtonA | nes::kButtonStart | nes::kButtonRight);
  pads.set_buttons(1, nes::kButtonB);
  pads.write_strobe(1);
  EXPECT_EQ(pads.read(0, 0x40), 0x41) << "strobe high: A over and over, open bus above";
  EXPECT_EQ(pads.read(0, 0x40), 0x41);
  pads.write_strobe(0);
  const int expected[] = {1, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};  // A B Select Start Up Down Left Right, then ones
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pads.peek(0, 0), expected[i]) << "peek shows the next bit without shifting";
    EXPECT_EQ(pads.read(0, 0xE0), 0xE0 | expected[i]);
  }
  EXPECT_EQ(pads.read(1, 0) & 1, 0) << "port 2 shifts on its own";
  EXPECT_EQ(pads.read(1, 0) & 1, 1);
}

TEST(Console, ResetKeepsWorkRamAndRestartsTheProgram) {
  Console c = load_busy();
  for (int f = 0; f < 30; ++f) ASSERT_TRUE(c.run_frame());
  const std::uint8_t nmis = c.view().ram[0x12];
  ASSERT_GT(nmis, 0);
  c.reset();
  EXPECT_EQ(c.view().ram[0x12], nmis);
  c.step_instruction();
  EXPECT_EQ(c.cpu_state().pc, 0xC000);
  ASSERT_TRUE(c.run_frame());
  EXPECT_GE(c.view().ram[0x12], nmis) << "RAM survives the reset sequence";
}

TEST(Console, ResetRightAfterPowerUp) {
  Console c = load_busy();
  c.reset();
  c.set_ppu_lock_step(false);
  ASSERT_TRUE(c.run_frame());
  EXPECT_EQ(c.view().frame, 1u);
}

// A 32 KiB NROM image with `program` at $8000 and every vector pointing there.
std::vector<std::uint8_t> image_running(std::span<const std::uint8_t> program) {
  std::vector<std::uint8_t> image = nes::testing::make_image({.mapper = 0, .prg_16k = 2, .chr_8k = 1});
  std::copy(program.begin(), program.end(), image.begin() + 16);
  const std::size_t vectors = 16 + 0x7FFA;
  for (std::size_t i = 0; i < 6; ++i)
    image[vectors + i] = static_cast<std::uint8_t>(i % 2 == 0 ? 0x00 : 0x80);
  return image;
}

TEST(Console, JammedCpuHaltsWhileThePpuRuns) {
  std::vector<std::uint8_t> image = nes::test::busy_rom_copy();
  image[16] = 0x02;  // JAM at the reset entry
  auto c = Console::load(image);
  ASSERT_TRUE(c);
  for (int f = 0; f < 3; ++f) ASSERT_TRUE(c->run_frame());
  EXPECT_TRUE(c->cpu_state().jammed);
  EXPECT_EQ(c->cpu_state().pc, 0xC000);
  EXPECT_EQ(c->view().frame, 3u);
  c->reset();
  c->step_instruction();
  EXPECT_FALSE(c->cpu_state().jammed) << "reset releases a jammed CPU";
}

TEST(Console, BadImagesFailWithTheCartridgeMessage) {
  std::vector<std::uint8_t> good = nes::test::busy_rom_copy();
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 100);
  std::vector<std::uint8_t> mapper = good;
  mapper[6] = 0xB0;  // mapper 123
  mapper[7] = 0x70;
  const std::vector<std::uint8_t> kImages[] = {{}, {'N', 'E', 'S'}, truncated, mapper};
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.size());
    auto console = Console::load(image);
    auto cart = nes::Cartridge::load(image);
    ASSERT_FALSE(console.has_value());
    ASSERT_FALSE(cart.has_value());
    EXPECT_EQ(console.error(), cart.error());
    EXPECT_FALSE(console.error().empty());
  }
}

TEST(Console, ViewsPointIntoTheLiveState) {
  Console c = load_busy();
  nes::View before = c.view();
  for (int f = 0; f < 10; ++f) ASSERT_TRUE(c.run_frame());
  nes::View after = c.view();
  EXPECT_EQ(before.ram.data(), after.ram.data());
  EXPECT_EQ(before.oam.data(), after.oam.data());
  EXPECT_EQ(after.ram[0x12], c.peek(0x0012));
  EXPECT_EQ(after.sprite_height, 8);
  EXPECT_EQ(after.sprite_table, 0x1000);  // the program writes $88 to PPUCTRL
  EXPECT_EQ(after.palette[5], 5);         // and 0..31 to the palette
  // RGBA alpha is opaque everywhere and colours follow the index frame.
  for (std::size_t i = 0; i < nes::kFramePixels; i += 997) EXPECT_EQ(after.rgba[i * 4 + 3], 0xFF);
}

TEST(Console, RgbaConversionCanBeSkipped) {
  Console a = load_busy();
  Console b = load_busy();
  b.set_render_rgba(false);
  for (int f = 0; f < 20; ++f) {
    ASSERT_TRUE(a.run_frame());
    ASSERT_TRUE(b.run_frame());
  }
  EXPECT_TRUE(std::ranges::equal(a.view().indices, b.view().indices)) << "the game sees the same PPU";
  EXPECT_TRUE(std::ranges::equal(a.view().ram, b.view().ram));
  EXPECT_FALSE(std::ranges::equal(a.view().rgba, b.view().rgba)) << "b's picture was never converted";
}

// A $4015 write that stops the sample reaches the DMC two or three cycles later. When the
// reload DMA starts there (its request up then, or the buffer emptying at that cycle's end)
// it is a DMA of one cycle, the halt, repeating the CPU's next read; one requested before
// runs whole. The program starts and stops a long sample every 17 cycles or so; the buffer
// empties every 432 cycles, so over many turns the stop meets each cycle around the empty
// buffer. The NOP after the stop takes 2 cycles, 3 when it was halted that one cycle, or
// 5-6 with a whole DMA.
TEST(Console, StoppingTheDmcAsItsDmaStartsHaltsOneCycle) {
  const std::uint8_t program[] = {
      0x78,                          // 8000 SEI
      0xA9, 0x40, 0x8D, 0x17, 0x40,  // LDA #$40, STA $4017: no frame IRQ
      0xA9, 0x0F, 0x8D, 0x10, 0x40,  // LDA #$0F, STA $4010: fastest rate, no loop, no IRQ
      0xA9, 0xFF, 0x8D, 0x13, 0x40,  // LDA #$FF, STA $4013: 4081 bytes
      0xA9, 0x10, 0x8D, 0x15, 0x40,  // 8010 LDA #$10, STA $4015: start
      0xA9, 0x00, 0x8D, 0x15, 0x40,  // 8015 LDA #$00, STA $4015: stop
      0xEA,                          // 801A NOP
      0x4C, 0x10, 0x80,              // JMP $8010
  };
  auto loaded = Console::load(image_running(program));
  ASSERT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
  Console c = std::move(*loaded);
  int plain = 0;
  int halted = 0;
  int whole = 0;
  for (int i = 0; i < 200000; ++i) {
    const bool nop = c.cpu_state().pc == 0x801A;
    const std::uint64_t before = c.cpu_state().cycles;
    c.step_instruction();
    if (!nop) continue;
    const std::uint64_t took = c.cpu_state().cycles - before;
    ASSERT_TRUE(took == 2 || took == 3 || took == 5 || took == 6)
        << "NOP after the stop took " << took << " cycles";
    (took == 2 ? plain : took == 3 ? halted : whole) += 1;
  }
  EXPECT_GT(plain, 1000);
  EXPECT_GT(halted, 0) << "no stop ever met a starting DMA";
  EXPECT_GT(whole, 0) << "no DMA requested before the stop reached the DMC ran whole";
}

// A one-byte sample started when the buffer is empty: its load DMA (3 cycles) fetches the
// last byte, and when that fetch lands just in time for the output unit to take the byte
// (two cycles before its output cycle ends; a later fetch misses it), a second DMA starts
// two cycles after the fetch and gives up after its halt cycle. Each turn starts the sample
// once and is 515 cycles long, prime to the 432-cycle output period, so the fetch meets
// every cycle of it. The NOP the load DMA lands in takes 5 cycles; the halt cycle lands in
// the same NOP (6) or the next one (3).
TEST(Console, LastByteFetchedAsTheOutputTakesItAddsAHaltCycle) {
  std::vector<std::uint8_t> program = {
      0x78,                          // 8000 SEI
      0xA9, 0x40, 0x8D, 0x17, 0x40,  // LDA #$40, STA $4017: no frame IRQ
      0xA9, 0x0F, 0x8D, 0x10, 0x40,  // LDA #$0F, STA $4010: fastest rate, no loop, no IRQ
      0xA9, 0x00, 0x8D, 0x13, 0x40,  // LDA #$00, STA $4013: one byte
      0x24, 0x00,                    // 8010 BIT $00
      0xA9, 0x10, 0x8D, 0x15, 0x40,  // 8012 LDA #$10, STA $4015: start
  };
  constexpr std::uint16_t kSlide = 0x8017;
  constexpr int kNops = 250;
  program.insert(program.end(), kNops, 0xEA);
  program.insert(program.end(), {0x4C, 0x10, 0x80});  // JMP $8010
  auto loaded = Console::load(image_running(program));
  ASSERT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
  Console c = std::move(*loaded);
  int loads = 0;
  int aborted = 0;
  std::uint64_t last = 0;  // what the NOP before took
  for (int i = 0; i < 120000; ++i) {
    const std::uint16_t pc = c.cpu_state().pc;
    const std::uint64_t before = c.cpu_state().cycles;
    c.step_instruction();
    // The first turns, while the rate written at the start reaches the timer, are left out.
    if (pc < kSlide || pc >= kSlide + kNops || before < 20000) {
      last = 0;
      continue;
    }
    const std::uint64_t took = c.cpu_state().cycles - before;
    ASSERT_TRUE(took == 2 || took == 5 || took == 6 || (took == 3 && last == 5))
        << "a NOP took " << took << " cycles after one of " << last;
    if (took >= 5) ++loads;
    if (took == 6 || took == 3) ++aborted;
    last = took;
  }
  EXPECT_GT(loads, 200);
  EXPECT_GT(aborted, 0) << "no load DMA met the output cycle's end";
}

// The reset button leaves $4017's two bits as last written and restarts the frame counter
// in that mode, timed as at power: a four-step sequence ends about 29830 cycles after the
// reset (its second half-frame clock, and the IRQ flag, which stays unless inhibited and
// shows for its first two cycles even then), a five-step one has its second half-frame
// clock about 37282 cycles after and no IRQ flag. The program writes
// $4017 on its first run; after the reset it loads pulse 1's length counter with 2, which
// the second half-frame clock empties.
TEST(Console, ResetRestartsTheFrameCounterInItsLastMode) {
  struct Case {
    std::uint8_t mode;
    long empty_from;  // cycles after the reset
    bool irq;         // the flag rises
    bool irq_stays;
  };
  for (const Case& k : {Case{0x00, 29830, true, true}, Case{0x40, 29830, true, false},
                        Case{0x80, 37282, false, false}, Case{0xC0, 37282, false, false}}) {
    SCOPED_TRACE(testing::Message() << "$4017 = " << int{k.mode});
    const std::uint8_t program[] = {
        0x78,              // 8000 SEI
        0xA5, 0x00,        // LDA $00: 0 on the first run
        0xD0, 0x08,        // BNE $800D
        0xE6, 0x00,        // INC $00
        0xA9, k.mode,      // LDA #mode
        0x8D, 0x17, 0x40,  // STA $4017
        0xEA,              // 800C NOP
        0xA9, 0x01,        // 800D LDA #$01
        0x8D, 0x15, 0x40,  // STA $4015: pulse 1 on
        0xA9, 0x18,        // LDA #$18
        0x8D, 0x03, 0x40,  // STA $4003: length 2
        0x4C, 0x17, 0x80,  // 8017 JMP $8017
    };
    auto loaded = Console::load(image_running(program));
    ASSERT_TRUE(loaded.has_value());
    Console c = std::move(*loaded);
    for (int i = 0; i < 3000; ++i) c.step_instruction();  // runs into the loop at $8017
    c.reset();
    const std::uint64_t reset_at = c.cpu_state().cycles;
    long empty = -1;
    long irq = -1;
    while (c.cpu_state().cycles - reset_at < 60000) {
      c.step_instruction();
      const long t = static_cast<long>(c.cpu_state().cycles - reset_at);
      const std::uint8_t status = c.peek(0x4015);
      if (t > 100 && empty < 0 && !(status & 0x01)) empty = t;
      if (irq < 0 && (status & 0x40)) irq = t;
    }
    EXPECT_NEAR(empty, k.empty_from, 4);
    if (k.irq) {
      EXPECT_NEAR(irq, 29830, 4);
    } else {
      EXPECT_EQ(irq, -1);
    }
    EXPECT_EQ((c.peek(0x4015) & 0x40) != 0, k.irq_stays);
  }
}

// $4015 reads drive only the CPU's internal data bus, and its bit 5 is whatever that bus
// held; a DMC DMA halting the read fetches over the external bus alone. The sample is all
// $FF, so a DMA byte leaking into bit 5 shows. The loop is 7 cycles, prime to the DMA's
// 432, so over many turns the DMA meets every cycle of the LDA, its read included. Then
// LDA $40FF,X reads $4015 in its fix-up cycle and open bus after it: still $40, the
// address's high byte, as the $4015 read did not reach the external bus.
TEST(Console, StatusReadsTakeBitFiveFromTheInternalBusOnly) {
  const std::uint8_t program[] = {
      0x78,                          // 8000 SEI
      0xA9, 0x40, 0x8D, 0x17, 0x40,  // LDA #$40, STA $4017: no frame IRQ
      0xA9, 0x4F, 0x8D, 0x10, 0x40,  // LDA #$4F, STA $4010: fastest rate, looping
      0xA9, 0xFF, 0x8D, 0x13, 0x40,  // LDA #$FF, STA $4013: 4081 bytes from $C000
      0xA9, 0x10, 0x8D, 0x15, 0x40,  // LDA #$10, STA $4015: start
      0xAD, 0x15, 0x40,              // 8015 LDA $4015
      0x4C, 0x15, 0x80,              // JMP $8015
  };
  std::vector<std::uint8_t> image = image_running(program);
  std::fill_n(image.begin() + 16 + 0x4000, 0x1000, 0xFF);
  auto loaded = Console::load(image);
  ASSERT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
  Console c = std::move(*loaded);
  int halted = 0;
  for (int i = 0; i < 60000; ++i) {
    const bool status_read = c.cpu_state().pc == 0x8015;
    const std::uint64_t before = c.cpu_state().cycles;
    c.step_instruction();
    if (!status_read) continue;
    ASSERT_EQ(c.cpu_state().a, 0x10) << "at cycle " << before;
    if (c.cpu_state().cycles - before > 4) ++halted;
  }
  EXPECT_GT(halted, 50);

  const std::uint8_t open_bus[] = {
      0xA2, 0x16,        // 8000 LDX #$16
      0xBD, 0xFF, 0x40,  // LDA $40FF,X: reads $4015, then $4115
  };
  auto second = Console::load(image_running(open_bus));
  ASSERT_TRUE(second.has_value());
  for (int i = 0; i < 3; ++i) second->step_instruction();  // reset, LDX, LDA
  EXPECT_EQ(second->cpu_state().a, 0x40);
}

}  // namespace

// Every RGBA pixel is the palette colour of its index (no emphasis here), in pixel order.
TEST(Console, RgbaIsThePaletteColourOfEachIndex) {
  Console c = load_busy();
  for (int f = 0; f < 10; ++f) ASSERT_TRUE(c.run_frame());
  const nes::View v = c.view();
  const auto& lut = nes::rgba_palette();
  int neighbours_differ = 0;
  for (std::size_t i = 0; i < nes::kFramePixels; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, v.rgba.data() + i * 4, 4);
    ASSERT_EQ(word, lut[v.indices[i] & 0x3F]) << "pixel " << i;
    if (i % 2 == 1 && v.indices[i] != v.indices[i - 1]) ++neighbours_differ;
  }
  EXPECT_GT(neighbours_differ, 0) << "the picture must mix colours within pixel pairs to show their order";
}
