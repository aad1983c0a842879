// The APU alone, driven cycle by cycle the way the console drives it: a register access
// "in cycle W" is made before that cycle's cpu_cycle() call. Positions are counted from the
// $4017 write cycle, as in blargg's frame counter notes (2005.07.30 readme): an event at
// clock t is visible to a $4015 read in cycle t + 1.
#include "nes/apu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "nes/sound.hpp"

namespace {

using nes::Apu;

constexpr std::uint16_t kPulse1Control = 0x4000;
constexpr std::uint16_t kPulse1Low = 0x4002;
constexpr std::uint16_t kPulse1Length = 0x4003;
constexpr std::uint16_t kTriangleLength = 0x400B;
constexpr std::uint16_t kNoiseLength = 0x400F;
constexpr std::uint16_t kPulse2Length = 0x4007;
constexpr std::uint16_t kDmcControl = 0x4010;
constexpr std::uint16_t kDmcLevel = 0x4011;
constexpr std::uint16_t kDmcAddress = 0x4012;
constexpr std::uint16_t kDmcLength = 0x4013;
constexpr std::uint16_t kStatus = 0x4015;
constexpr std::uint16_t kFrameCounter = 0x4017;

constexpr std::uint8_t kPulse1Active = 0x01;
constexpr std::uint8_t kDmcActive = 0x10;
constexpr std::uint8_t kFrameIrq = 0x40;
constexpr std::uint8_t kDmcIrq = 0x80;

// Length index 3 loads 2, index 1 loads 254 (table value for bits 7-3 of $4003).
constexpr std::uint8_t kLength2 = 3 << 3;

// A powered APU and a count of the cycles run, so tests can pick the cycle of a write.
struct Bench {
  Apu apu;
  std::uint64_t cycles = 0;  // cpu_cycle() calls since power-up

  Bench() { apu.power(); }
  void run(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) apu.cpu_cycle();
    cycles += n;
  }
  // Runs 0 or 1 cycle so that the next cycle is a get (first) or put (second) half of an
  // APU cycle. The first cycle after power-up is a get cycle, like the console's DMA cadence.
  void align(bool get) {
    if (((cycles % 2) == 0) != get) run(1);
  }
  // Makes pulse 1's length counter hold `load` (a $4003 value) with the frame counter out
  // of the way, and leaves the next cycle a `get` or put cycle.
  void load_pulse1(std::uint8_t load, bool get) {
    apu.write(kFrameCounter, 0x40);  // four-step, no IRQ; restarts the sequence
    run(4);
    apu.write(kStatus, kPulse1Active);
    run(1);
    apu.write(kPulse1Length, load);
    run(1);
    align(get);
  }
};

// The first cycle t (after a write made in cycle 0) whose $4015 read satisfies `pred`.
template <typename Pred>
long first_read(Bench& b, long limit, Pred pred) {
  for (long t = 0; t <= limit; ++t) {
    if (pred(b.apu.peek_status())) return t;
    b.run(1);
  }
  return -1;
}

// ---- frame counter ----

struct StepCase {
  bool get;          // the $4017 write lands on a get cycle: one extra cycle of delay
  long length_zero;  // first read with pulse 1's length (2) at zero
  long irq_flag;     // first read with the frame IRQ flag set, -1 never
  std::string_view why;
};

TEST(ApuFrameCounter, FourStepPositions) {
  constexpr StepCase kCases[] = {
      {false, 29832, 29831, "second half clock at 29831, IRQ flag from 29830 visible at 29831"},
      {true, 29833, 29832, "a write on a get cycle starts the sequence one cycle later"},
  };
  for (const StepCase& c : kCases) {
    SCOPED_TRACE(c.why);
    Bench b;
    b.run(40000);
    b.load_pulse1(kLength2, c.get);
    b.apu.read_status();
    b.apu.write(kFrameCounter, 0x00);
    long len = -1, flag = -1;
    for (long t = 0; t <= 40000 && (len < 0 || flag < 0); ++t) {
      const std::uint8_t s = b.apu.peek_status();
      if (len < 0 && !(s & kPulse1Active)) len = t;
      if (flag < 0 && (s & kFrameIrq)) flag = t;
      b.run(1);
    }
    EXPECT_EQ(len, c.length_zero);
    EXPECT_EQ(flag, c.irq_flag);
  }
}

TEST(ApuFrameCounter, FirstHalfClockOfEachMode) {
  struct Case {
    std::uint8_t mode;
    bool get;
    long zero_at;
    std::string_view why;
  };
  // Four-step starts from a counter of 1; five-step from 2, its write clocking once at once.
  constexpr Case kCases[] = {
      {0x40, false, 14916, "four-step: first half clock at 14915"},
      {0x40, true, 14917, "four-step, get cycle: one later"},
      {0xC0, false, 14916, "five-step: first sequenced half clock at 14915"},
      {0xC0, true, 14917, "five-step, get cycle: one later"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Bench b;
    b.run(1000);
    b.load_pulse1(kLength2, true);
    if (c.mode == 0x40) {
      b.apu.write(kFrameCounter, 0xC0);  // one immediate clock: 2 -> 1
      b.run(8);
      ASSERT_TRUE(b.apu.peek_status() & kPulse1Active);
      b.align(c.get);
    } else {
      b.align(c.get);
    }
    b.apu.write(kFrameCounter, c.mode);
    EXPECT_EQ(first_read(b, 20000, [](std::uint8_t s) { return !(s & kPulse1Active); }), c.zero_at);
  }
}

TEST(ApuFrameCounter, FiveStepClocksAtOnceAndFourStepDoesNot) {
  for (bool get : {false, true}) {
    SCOPED_TRACE(get ? "get cycle" : "put cycle");
    Bench b;
    b.run(500);
    b.load_pulse1(kLength2, get);
    b.apu.write(kFrameCounter, 0x40);  // four-step: no clock
    b.run(8);
    b.apu.write(kFrameCounter, 0xC0);  // clock: 2 -> 1
    b.run(8);
    EXPECT_TRUE(b.apu.peek_status() & kPulse1Active);
    b.align(get);
    b.apu.write(kFrameCounter, 0xC0);  // clock: 1 -> 0, three or four cycles after the write
    EXPECT_EQ(first_read(b, 10, [](std::uint8_t s) { return !(s & kPulse1Active); }), get ? 3 : 2);
  }
}

TEST(ApuFrameCounter, IrqFlagIsSetThreeCyclesInARowAndRepeats) {
  Bench b;
  b.run(1001);
  b.align(false);
  b.apu.read_status();
  b.apu.write(kFrameCounter, 0x00);
  b.run(29830);
  // Reading clears the flag, but the next two cycles set it again. The read in the third
  // setting cycle is a get cycle here, so its clear lands a cycle later and the read after
  // it still sees the flag.
  std::vector<bool> seen;
  for (int i = 0; i < 6; ++i) {
    seen.push_back((b.apu.read_status() & kFrameIrq) != 0);
    b.run(1);
  }
  EXPECT_EQ(seen, (std::vector<bool>{false, true, true, true, true, false}));
  // The four-step sequence is 29830 cycles long.
  b.run(29830 - 6);
  EXPECT_FALSE(b.apu.peek_status() & kFrameIrq);
  b.run(1);
  EXPECT_TRUE(b.apu.peek_status() & kFrameIrq);
}

// With the IRQ inhibited the first two setting cycles still raise the flag, and the third
// drops it; the output never rises.
TEST(ApuFrameCounter, InhibitedIrqFlagShowsForTwoCycles) {
  Bench b;
  b.run(1001);
  b.align(false);
  b.apu.write(kFrameCounter, 0x40);
  b.run(29830);
  std::vector<bool> seen;
  for (int i = 0; i < 5; ++i) {
    seen.push_back((b.apu.peek_status() & kFrameIrq) != 0);
    EXPECT_FALSE(b.apu.irq());
    b.run(1);
  }
  EXPECT_EQ(seen, (std::vector<bool>{false, true, true, false, false}));
}

TEST(ApuFrameCounter, IrqLineFollowsTheFlagOneCycleLate) {
  Bench b;
  b.run(3001);
  b.align(false);
  b.apu.read_status();
  b.apu.write(kFrameCounter, 0x00);
  b.run(29831);  // the flag is readable now
  EXPECT_TRUE(b.apu.peek_status() & kFrameIrq);
  EXPECT_FALSE(b.apu.irq());
  b.run(1);
  EXPECT_TRUE(b.apu.irq());
  b.run(3);  // past the third setting cycle
  b.apu.read_status();
  b.run(2);  // the clear has reached the next put-to-get edge; the output holds a cycle more
  EXPECT_FALSE(b.apu.peek_status() & kFrameIrq);
  EXPECT_TRUE(b.apu.irq());
  b.run(1);
  EXPECT_FALSE(b.apu.irq());
}

TEST(ApuFrameCounter, ReadClearsTheIrqFlagAtThePutToGetEdge) {
  for (bool get : {true, false}) {
    SCOPED_TRACE(get ? "read in a get cycle" : "read in a put cycle");
    Bench b;
    b.apu.write(kFrameCounter, 0x00);
    b.run(30000);  // set, and past the three setting cycles
    b.align(get);
    EXPECT_TRUE(b.apu.read_status() & kFrameIrq);
    // The output the CPU polls drops one cycle after the flag (AccuracyCoin's interrupt
    // flag latency).
    b.run(1);
    EXPECT_EQ((b.apu.peek_status() & kFrameIrq) != 0, get) << "the put cycle after a get read still shows it";
    EXPECT_TRUE(b.apu.irq());
    b.run(1);
    EXPECT_FALSE(b.apu.peek_status() & kFrameIrq);
    EXPECT_EQ(b.apu.irq(), get);
    b.run(1);
    EXPECT_FALSE(b.apu.irq());
  }
}

TEST(ApuFrameCounter, InhibitAndClearRules) {
  struct Case {
    std::uint8_t second;  // written after the flag is set
    bool flag_after;
    std::string_view why;
  };
  constexpr Case kCases[] = {
      {0x00, true, "writing $00 keeps the flag"},
      {0x80, true, "writing $80 keeps the flag"},
      {0x40, false, "writing $40 clears it"},
      {0xC0, false, "writing $C0 clears it"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Bench b;
    b.apu.write(kFrameCounter, 0x00);
    b.run(30000);
    ASSERT_TRUE(b.apu.peek_status() & kFrameIrq);
    b.apu.write(kFrameCounter, c.second);
    b.run(1);
    EXPECT_EQ((b.apu.peek_status() & kFrameIrq) != 0, c.flag_after);
  }
  for (std::uint8_t mode : {std::uint8_t{0x40}, std::uint8_t{0x80}, std::uint8_t{0xC0}}) {
    SCOPED_TRACE(mode);
    Bench b;
    b.apu.write(kFrameCounter, mode);
    b.run(200000);
    EXPECT_FALSE(b.apu.peek_status() & kFrameIrq);
    EXPECT_FALSE(b.apu.irq());
  }
  Bench b;
  b.run(30000);
  EXPECT_TRUE(b.apu.read_status() & kFrameIrq) << "power-up runs four-step with IRQ";
  b.run(2);
  EXPECT_FALSE(b.apu.read_status() & kFrameIrq) << "the read cleared it";
}

// ---- length counters ----

TEST(ApuLength, TableValues) {
  constexpr int kTable[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                              12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
  constexpr std::uint16_t kLengthRegs[4] = {kPulse1Length, kPulse2Length, kTriangleLength, kNoiseLength};
  for (int channel = 0; channel < 4; ++channel) {
    for (int index = 0; index < 32; ++index) {
      SCOPED_TRACE(testing::Message() << "channel " << channel << " index " << index);
      Bench b;
      b.apu.write(kFrameCounter, 0x40);
      b.run(4);
      b.apu.write(kStatus, 0x0F);
      b.run(1);
      b.apu.write(kLengthRegs[channel], static_cast<std::uint8_t>(index << 3));
      b.run(1);
      // Five-step writes clock the length counters at once: count them until zero.
      int clocks = 0;
      while ((b.apu.peek_status() >> channel) & 1) {
        b.apu.write(kFrameCounter, 0xC0);
        b.run(5);
        ++clocks;
        ASSERT_LT(clocks, 300);
      }
      EXPECT_EQ(clocks, kTable[index]);
    }
  }
}

TEST(ApuLength, StatusEnableHaltAndReloadRules) {
  Bench b;
  b.apu.write(kFrameCounter, 0x40);
  b.run(4);
  b.apu.write(kPulse1Length, kLength2);
  b.run(1);
  EXPECT_FALSE(b.apu.peek_status() & kPulse1Active) << "a disabled channel ignores length loads";
  b.apu.write(kStatus, kPulse1Active);
  b.apu.write(kPulse1Length, kLength2);
  b.run(1);
  EXPECT_TRUE(b.apu.peek_status() & kPulse1Active);
  b.apu.write(kStatus, 0);
  b.run(1);
  EXPECT_FALSE(b.apu.peek_status() & kPulse1Active) << "disabling clears the counter";
  b.apu.write(kStatus, kPulse1Active);
  b.apu.write(kPulse1Control, 0x20);  // halt
  b.apu.write(kPulse1Length, kLength2);
  b.run(1);
  for (int i = 0; i < 4; ++i) {
    b.apu.write(kFrameCounter, 0xC0);
    b.run(5);
  }
  EXPECT_TRUE(b.apu.peek_status() & kPulse1Active) << "halt suspends clocking";
  b.apu.write(kPulse1Control, 0x00);
  b.run(1);
  for (int i = 0; i < 2; ++i) {
    b.apu.write(kFrameCounter, 0xC0);
    b.run(5);
  }
  EXPECT_FALSE(b.apu.peek_status() & kPulse1Active);
}

// Writes made in the same cycle as a half clock (four-step, clock 14915) land after it.
TEST(ApuLength, WritesDuringTheClockCycle) {
  struct Case {
    std::uint8_t halt_before;  // $4000 before the sequence starts
    std::uint8_t write_reg_value;
    bool write_length;  // the write is a $4003 reload rather than a $4000 halt change
    bool start_zero;    // the counter is zero before the write
    long write_at;
    int expect_left;  // clocks of $C0 needed afterwards to reach zero; 0: already zero
    std::string_view why;
  };
  constexpr Case kCases[] = {
      {0x00, 0x20, false, false, 14914, 2, "halt set at 14914: not clocked at 14915"},
      {0x00, 0x20, false, false, 14915, 1, "halt set at 14915: still clocked"},
      {0x20, 0x00, false, false, 14914, 1, "halt cleared at 14914: clocked"},
      {0x20, 0x00, false, false, 14915, 2, "halt cleared at 14915: not clocked"},
      {0x00, kLength2, true, false, 14914, 1, "reload at 14914, then clocked"},
      {0x00, kLength2, true, false, 14915, 1, "reload at 14915 with a non-zero counter is dropped"},
      {0x00, kLength2, true, true, 14915, 2, "reload at 14915 into a zero counter works"},
      {0x00, kLength2, true, false, 14916, 2, "reload after the clock works"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Bench b;
    b.apu.write(kFrameCounter, 0x40);
    b.run(4);
    b.apu.write(kStatus, kPulse1Active);
    b.apu.write(kPulse1Control, c.halt_before);
    b.run(1);
    if (!c.start_zero) {
      b.apu.write(kPulse1Length, kLength2);
      b.run(1);
    }
    b.align(false);
    b.apu.write(kFrameCounter, 0x40);
    b.run(static_cast<std::uint64_t>(c.write_at));
    b.apu.write(c.write_length ? kPulse1Length : kPulse1Control, c.write_reg_value);
    b.run(4);
    // Count the remaining length with halt off and immediate clocks.
    b.apu.write(kPulse1Control, 0x00);
    b.run(1);
    int clocks = 0;
    while (b.apu.peek_status() & kPulse1Active) {
      b.apu.write(kFrameCounter, 0xC0);
      b.run(5);
      ++clocks;
      ASSERT_LT(clocks, 10);
    }
    EXPECT_EQ(clocks, c.expect_left);
  }
}

// ---- DMC ----

// Serves DMA requests at once, the way the console would a few cycles later.
struct DmcBench : Bench {
  std::vector<std::uint64_t> fills;
  std::vector<std::uint16_t> addresses;
  void serve(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (apu.dmc_request()) {
        addresses.push_back(apu.dmc_address());
        fills.push_back(cycles);
        apu.dmc_fill(0x55);
      }
      run(1);
    }
  }
};

TEST(ApuDmc, RatesAreTheNtscPeriods) {
  constexpr int kPeriods[16] = {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54};
  for (int rate = 0; rate < 16; ++rate) {
    SCOPED_TRACE(rate);
    DmcBench b;
    b.apu.write(kDmcControl, static_cast<std::uint8_t>(rate));
    b.apu.write(kDmcLength, 2);  // 33 bytes
    b.serve(2 * 428 + 1);        // let the new rate reach the timer
    b.apu.write(kStatus, kDmcActive);
    b.serve(static_cast<std::uint64_t>(kPeriods[rate]) * 8 * 12);
    ASSERT_GE(b.fills.size(), 6u);
    for (std::size_t i = 2; i + 1 < b.fills.size(); ++i) {
      EXPECT_EQ(b.fills[i + 1] - b.fills[i], static_cast<std::uint64_t>(kPeriods[rate] * 8));
    }
  }
}

TEST(ApuDmc, SampleLengthStatusIrqAndLoop) {
  DmcBench b;
  b.apu.write(kDmcControl, 0x8F);  // IRQ on, fastest rate
  b.apu.write(kDmcAddress, 0xFF);  // $FFC0
  b.apu.write(kDmcLength, 0x04);   // 65 bytes: crosses $FFFF
  b.apu.write(kStatus, kDmcActive);
  EXPECT_TRUE(b.apu.peek_status() & kDmcActive);
  b.serve(54 * 8 * 70);
  ASSERT_EQ(b.fills.size(), 65u);
  EXPECT_EQ(b.addresses.front(), 0xFFC0);
  EXPECT_EQ(b.addresses[63], 0xFFFF);
  EXPECT_EQ(b.addresses[64], 0x8000) << "the address wraps to $8000";
  EXPECT_EQ(b.apu.peek_status() & (kDmcActive | kDmcIrq), kDmcIrq);
  EXPECT_TRUE(b.apu.irq());
  EXPECT_EQ(b.apu.read_status() & kDmcIrq, kDmcIrq) << "reading does not clear the DMC IRQ";
  EXPECT_TRUE(b.apu.peek_status() & kDmcIrq);
  b.apu.write(kStatus, 0);
  EXPECT_FALSE(b.apu.peek_status() & kDmcIrq) << "a $4015 write clears it";

  // Loop: never ends, never raises the IRQ, reloads the length each time.
  DmcBench l;
  l.apu.write(kDmcControl, 0xCF);
  l.apu.write(kDmcLength, 0x00);  // one byte
  l.apu.write(kStatus, kDmcActive);
  l.serve(54 * 8 * 20);
  EXPECT_GE(l.fills.size(), 19u);
  EXPECT_TRUE(l.apu.peek_status() & kDmcActive);
  EXPECT_FALSE(l.apu.peek_status() & kDmcIrq);
  l.apu.write(kDmcControl, 0x8F);  // loop off: ends after the byte in flight
  l.serve(54 * 8 * 3);
  EXPECT_EQ(l.apu.peek_status() & (kDmcActive | kDmcIrq), kDmcIrq);
  l.apu.write(kDmcControl, 0x0F);
  EXPECT_FALSE(l.apu.peek_status() & kDmcIrq) << "turning the IRQ off clears the flag";
}

TEST(ApuDmc, StartStopAndLengthChanges) {
  DmcBench b;
  b.apu.write(kDmcControl, 0x0F);
  b.apu.write(kDmcLength, 0x01);  // 17 bytes
  b.apu.write(kStatus, kDmcActive);
  b.serve(54 * 8 * 4);
  const std::size_t early = b.fills.size();
  b.apu.write(kDmcLength, 0x00);     // doesn't shorten the sample in flight
  b.apu.write(kStatus, kDmcActive);  // already playing: no restart
  b.serve(54 * 8 * 40);
  EXPECT_EQ(b.fills.size(), 17u);
  EXPECT_GT(early, 1u);
  b.apu.write(kDmcLength, 0x01);
  b.apu.write(kStatus, kDmcActive);  // finished: restarts with the new length
  b.serve(54 * 8 * 4);
  b.apu.write(kStatus, 0);  // stops the sample
  EXPECT_FALSE(b.apu.peek_status() & kDmcActive);
  const std::size_t stopped = b.fills.size();
  b.serve(54 * 8 * 10);
  EXPECT_EQ(b.fills.size(), stopped);

  // A looping sample reads $4012 and $4013 again only when it starts over: writes in
  // the middle move neither the fetch address nor the bytes left of the pass in flight.
  DmcBench l;
  l.apu.write(kDmcControl, 0x4F);  // loop, fastest rate
  l.apu.write(kDmcAddress, 0x00);  // $C000
  l.apu.write(kDmcLength, 0x01);   // 17 bytes
  l.apu.write(kStatus, kDmcActive);
  l.serve(54 * 8 * 4);
  ASSERT_GE(l.addresses.size(), 2u);
  const std::size_t mid = l.addresses.size();
  l.apu.write(kDmcAddress, 0x10);  // $C400
  l.apu.write(kDmcLength, 0x00);   // 1 byte
  l.serve(54 * 8 * 30);
  ASSERT_GE(l.addresses.size(), 20u);
  for (std::size_t i = mid; i < 17; ++i) {
    EXPECT_EQ(l.addresses[i], 0xC000 + i) << "the pass in flight runs on at its own address";
  }
  EXPECT_EQ(l.addresses[17], 0xC400) << "the next pass starts at the new address";
  EXPECT_EQ(l.addresses[18], 0xC400) << "and is one byte long";
  EXPECT_TRUE(l.apu.peek_status() & kDmcActive);
}

// A stop reaches the DMA logic where a start's load DMA would halt: 2 cycles after a write
// in a put cycle, 3 after one in a get cycle (AccuracyCoin's explicit DMA abort). Meeting
// the reload DMA as it starts there (in the cycle whose end empties the buffer, or with the
// request up) it leaves the DMA unit a cycle to run; earlier, the sample just ends. Until
// then the request stays as it was, and the program reads the channel as stopped at once.
TEST(ApuDmc, StopAsTheReloadStartsAbortsTheDma) {
  DmcBench base;
  base.apu.write(kDmcControl, 0x0F);
  base.apu.write(kDmcLength, 0xFF);
  base.apu.write(kStatus, kDmcActive);
  base.serve(100);  // the load DMA has filled the buffer
  ASSERT_EQ(base.fills.size(), 1u);
  long empties = -1;  // run(1) calls after `base` until the reload request is up
  {
    DmcBench probe = base;
    for (long t = 1; t < 5000 && empties < 0; ++t) {
      probe.run(1);
      if (probe.apu.dmc_request()) empties = t;
    }
  }
  ASSERT_GT(empties, 8);
  int aborted = 0;
  for (long before = 0; before <= 7; ++before) {
    SCOPED_TRACE(testing::Message() << "stop written " << before << " cycles before the request");
    DmcBench b = base;
    b.run(static_cast<std::uint64_t>(empties - before));
    const bool get = (b.cycles % 2) == 0;
    b.apu.write(kStatus, 0);
    EXPECT_FALSE(b.apu.peek_status() & kDmcActive);
    EXPECT_FALSE(b.apu.take_dmc_abort()) << "not in the write's own cycle";
    const long reach = get ? 3 : 2;
    bool aborts = false;
    for (long t = 1; t <= 4; ++t) {
      b.run(1);
      if (b.apu.take_dmc_abort()) {
        EXPECT_EQ(t, reach) << "reported where the stop reaches the DMA logic";
        aborts = true;
      }
    }
    EXPECT_EQ(aborts, before <= reach + 1);
    EXPECT_FALSE(b.apu.dmc_request());
    aborted += aborts ? 1 : 0;
  }
  EXPECT_GE(aborted, 3);
}

// A one-byte sample whose load DMA fetches just in time for the output unit to take the
// byte (two cycles before the output cycle ends): the DMC, deciding from the state before
// that fetch, starts another DMA, which has nothing to fetch and gives up. Starts swept
// over one output cycle (8 bits of 54 cycles) meet that cycle once or twice; no other
// start does it.
TEST(ApuDmc, LastByteTakenInItsFetchCycleStartsAnAbortedDma) {
  DmcBench base;
  base.apu.write(kDmcControl, 0x0F);  // fastest rate, no loop, no IRQ
  base.apu.write(kDmcLength, 0x00);   // one byte
  base.run(2000);                     // silent, buffer empty
  int aborts = 0;
  for (int k = 0; k < 432; ++k) {
    DmcBench b = base;
    b.run(static_cast<std::uint64_t>(k));
    b.apu.write(kStatus, kDmcActive);
    for (int t = 0; t < 900; ++t) {
      b.serve(1);
      if (b.apu.take_dmc_abort()) {
        ++aborts;
        EXPECT_EQ(b.fills.size(), 1u) << "only right after the one fetch";
        EXPECT_FALSE(b.apu.dmc_request()) << "nothing left to fetch";
      }
    }
    EXPECT_EQ(b.fills.size(), 1u);
  }
  EXPECT_GE(aborts, 1);
  EXPECT_LE(aborts, 2);
}

// A stopped sample's last byte still plays out of the buffer. A restart written just
// before the buffer empties takes effect only where a load DMA would halt (3 or 4 cycles
// on): the emptied buffer's request waits for it instead of coming at once.
TEST(ApuDmc, RestartJustBeforeTheBufferEmptiesWaitsForTheEnable) {
  DmcBench base;
  base.apu.write(kDmcControl, 0x4F);  // fastest rate, looping
  base.apu.write(kDmcLength, 0x00);
  base.apu.write(kStatus, kDmcActive);
  base.serve(100);  // the load DMA has filled the buffer
  ASSERT_EQ(base.fills.size(), 1u);
  base.apu.write(kStatus, 0);  // stop; the buffered byte stays
  long empties = -1;           // run(1) calls after `base` until the buffer is empty
  {
    DmcBench probe = base;
    probe.apu.write(kStatus, kDmcActive);  // restarted long before: the request comes at once
    for (long t = 1; t < 1000 && empties < 0; ++t) {
      probe.run(1);
      if (probe.apu.dmc_request()) empties = t;
    }
  }
  ASSERT_GT(empties, 10);
  for (long before = 0; before <= 6; ++before) {
    SCOPED_TRACE(testing::Message() << "restart " << before << " cycles before the buffer empties");
    DmcBench b = base;
    b.run(static_cast<std::uint64_t>(empties - before));
    const bool get = (b.cycles % 2) == 0;
    b.apu.write(kStatus, kDmcActive);
    long first = -1;
    for (long t = 0; t < 20 && first < 0; ++t) {
      if (b.apu.dmc_request()) first = t;
      b.run(1);
    }
    EXPECT_EQ(first, std::max(before, get ? 4L : 3L));
  }
}

// A byte the DMA puts in the buffer reaches the output unit one APU cycle later: filled in
// the last two cycles before an output cycle ends, it misses that output cycle (no request
// follows it; the buffer stays full), filled earlier it is taken and the next request comes
// as the output cycle ends (AccuracyCoin's implicit DMA abort).
TEST(ApuDmc, AByteFilledInTheLastTwoCyclesMissesTheOutputCycle) {
  DmcBench base;
  base.apu.write(kDmcControl, 0x4F);  // fastest rate (432 cycles a byte), looping
  base.apu.write(kDmcLength, 0x00);   // one byte
  base.apu.write(kStatus, kDmcActive);
  base.serve(3000);  // steady: every request served at once
  // Unserved from here: the request is up just after an output cycle took the buffer.
  while (!base.apu.dmc_request()) base.run(1);
  // When the next request comes with the byte filled at once: one output cycle on.
  long next = -1;
  {
    DmcBench probe = base;
    probe.apu.dmc_fill(0x55);
    for (long t = 1; t < 1000 && next < 0; ++t) {
      probe.run(1);
      if (probe.apu.dmc_request()) next = t;
    }
  }
  ASSERT_EQ(next, 432);
  std::vector<bool> taken;  // filled 8..1 cycles before `next`
  for (long before = 8; before >= 1; --before) {
    DmcBench b = base;
    b.run(static_cast<std::uint64_t>(next - before));
    b.apu.dmc_fill(0x55);
    bool requested = false;
    for (long t = 0; t < before + 4; ++t) {
      b.run(1);
      requested = requested || b.apu.dmc_request();
    }
    taken.push_back(requested);
  }
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, true, true, true, false, false}));
}

TEST(ApuDmc, LoadDmaWaitsForTheSecondApuCycleAndReloadsHaltOnPut) {
  for (bool get : {true, false}) {
    SCOPED_TRACE(get ? "start written on a get cycle" : "start written on a put cycle");
    DmcBench b;
    b.run(100);
    b.align(get);
    b.apu.write(kStatus, kDmcActive);
    // The console halts in the first cycle for which dmc_request() is true before it runs.
    long first = -1;
    for (long t = 0; t < 10 && first < 0; ++t) {
      if (b.apu.dmc_request()) first = t;
      b.run(1);
    }
    EXPECT_EQ(first, get ? 4 : 3);
    EXPECT_EQ((b.cycles - 1) % 2, 0u) << "the load DMA halts on a get cycle";
  }
  DmcBench b;
  b.apu.write(kDmcLength, 0x01);
  b.apu.write(kStatus, kDmcActive);
  b.serve(428 * 8 * 4);
  ASSERT_GE(b.fills.size(), 3u);
  for (std::size_t i = 1; i < b.fills.size(); ++i) {
    EXPECT_EQ(b.fills[i] % 2, 1u) << "reload requests come before a put cycle";
  }
}

// ---- power, reset, sound, copies ----

TEST(ApuPower, StatusIsZeroAndResetSilencesButKeepsTheMode) {
  Bench b;
  EXPECT_EQ(b.apu.peek_status(), 0);
  b.apu.write(kStatus, 0x1F);
  b.apu.write(kPulse1Length, kLength2);
  b.apu.write(kNoiseLength, kLength2);
  b.apu.write(kFrameCounter, 0x40);
  b.run(10);
  ASSERT_EQ(b.apu.peek_status() & 0x1F, 0x19);
  b.apu.reset();
  EXPECT_EQ(b.apu.peek_status(), 0) << "reset writes $4015 with 0";
  b.run(100000);
  EXPECT_FALSE(b.apu.peek_status() & kFrameIrq) << "reset keeps the inhibit of the last $4017 write";
}

TEST(ApuPower, ResetActsAsAFourStepWriteBeforeTheFirstInstruction) {
  // The console's reset sequence takes 7 cycles; the write counts 9 to 12 cycles before
  // the first instruction (blargg's 09.reset_timing), so the flag shows 29831 or 29832
  // cycles after it.
  for (int lead : {0, 1}) {
    Bench b;
    b.run(5000 + static_cast<std::uint64_t>(lead));
    b.apu.write(kFrameCounter, 0x00);
    b.run(10);
    b.apu.reset();
    const long first = first_read(b, 40000, [](std::uint8_t s) { return (s & kFrameIrq) != 0; });
    const long from_first_instruction = first - 7;  // cycles 0-6 after reset are the sequence
    EXPECT_GE(from_first_instruction, 29831 - 12);
    EXPECT_LE(from_first_instruction, 29832 - 9);
  }
}

// Frame after frame into one Sound, as the console does: the samples add up to the output
// rate exactly, and samples nobody takes are dropped, not piled up.
TEST(ApuSound, FramesAddUpToTheRateAndNothingPilesUp) {
  Bench b;
  nes::Sound sound(48000);
  const auto frame = [&](std::uint64_t cycles) {
    b.apu.attach_sound(&sound);
    b.run(cycles);
    b.apu.finish_sound();
    b.apu.attach_sound(nullptr);
  };
  std::size_t total = 0;
  for (int f = 0; f < 60; ++f) {
    frame(29830);
    total += sound.samples().size();
    sound.clear_samples();
  }
  EXPECT_NEAR(static_cast<double>(total), 60.0 * 29830.0 * 48000.0 / 1789773.0, 1.0);
  for (int f = 0; f < 20; ++f) frame(29830);
  EXPECT_EQ(sound.samples().size(), nes::Sound::kOutputCapacity) << "full: further samples are dropped";
  EXPECT_NEAR(static_cast<double>(sound.dropped()), 20.0 * 800.0 - 8192.0, 20.0);
  sound.clear_samples();
  frame(29830);
  EXPECT_NEAR(static_cast<double>(sound.samples().size()), 800.0, 1.0) << "and resume once taken";
}

// Samples of `b` over `frames` frames into a new Sound, detached again afterwards.
std::vector<float> listen(Bench& b, int frames) {
  nes::Sound sound(48000);
  std::vector<float> out;
  b.apu.attach_sound(&sound);
  for (int f = 0; f < frames; ++f) {
    b.run(29830);
    b.apu.finish_sound();
    out.insert(out.end(), sound.samples().begin(), sound.samples().end());
    sound.clear_samples();
  }
  b.apu.attach_sound(nullptr);
  return out;
}

TEST(ApuSound, OutputFollowsTheChannels) {
  Bench b;
  // One Sound throughout, so that its filters settle: at power-up every channel is silent
  // and holds its DAC input (the triangle on its first step), which the high-pass removes.
  nes::Sound sound(48000);
  b.apu.attach_sound(&sound);
  b.run(29830 * 30);
  b.apu.finish_sound();
  sound.clear_samples();
  b.run(3000);
  b.apu.finish_sound();
  ASSERT_FALSE(sound.samples().empty());
  for (float s : sound.samples()) EXPECT_NEAR(s, 0.0f, 1e-3f) << "quiet at power-up";

  sound.clear_samples();
  b.apu.write(kDmcLevel, 0x7F);
  b.run(200);  // about 5 samples, plus the steps' delay of 7
  b.apu.finish_sound();
  b.run(400);
  b.apu.finish_sound();
  const auto jump = sound.samples();
  EXPECT_GT(*std::max_element(jump.begin(), jump.end()), 0.2f) << "the DMC's direct load moves the output";
  b.apu.attach_sound(nullptr);

  // Pulse 1: 50% duty, constant volume 15, period 253: (253 + 1) * 2 * 8 = 4064 cycles,
  // about 440 Hz. The output stage's high-pass lets each half of the square droop back to
  // zero, so count the rising edges, from below -0.05 to above 0.05: one a period.
  Bench p;
  p.apu.write(kStatus, kPulse1Active);
  p.apu.write(kPulse1Control, 0xBF);
  p.apu.write(kPulse1Low, 253);
  p.apu.write(kPulse1Length, 0x08);  // length 254, timer high 0
  p.apu.write(kFrameCounter, 0x40);
  const std::vector<float> s = listen(p, 30);
  int rising = 0;
  bool low = false;
  for (float v : s) {
    if (v < -0.05f) low = true;
    if (low && v > 0.05f) {
      ++rising;
      low = false;
    }
  }
  EXPECT_NEAR(rising, static_cast<double>(s.size()) / (48000.0 / 440.4), 1.5);

  p.apu.write(kStatus, 0);  // silenced: the output dies away
  const std::vector<float> after = listen(p, 6);
  for (std::size_t i = after.size() - 100; i < after.size(); ++i) EXPECT_NEAR(after[i], 0.0f, 1e-3f);
}

TEST(ApuCopy, ACopyStepsLikeItsOriginal) {
  DmcBench a;
  a.apu.write(kStatus, 0x1F);
  a.apu.write(kPulse1Control, 0x3F);
  a.apu.write(kPulse1Length, 0x08);
  a.apu.write(kDmcControl, 0x8E);
  a.apu.write(kDmcLength, 0x03);
  a.serve(12345);
  DmcBench b = a;
  nes::Sound sound_a(48000), sound_b(48000);
  a.apu.attach_sound(&sound_a);
  b.apu.attach_sound(&sound_b);
  for (int round = 0; round < 20; ++round) {
    a.serve(1500);
    b.serve(1500);
    a.apu.write(kFrameCounter, static_cast<std::uint8_t>((round % 4) * 0x40));
    b.apu.write(kFrameCounter, static_cast<std::uint8_t>((round % 4) * 0x40));
  }
  EXPECT_EQ(a.apu.peek_status(), b.apu.peek_status());
  EXPECT_EQ(a.fills, b.fills);
  a.apu.finish_sound();
  b.apu.finish_sound();
  EXPECT_GT(sound_a.samples().size(), 700u);
  EXPECT_TRUE(std::ranges::equal(sound_a.samples(), sound_b.samples()));
}

}  // namespace

namespace {

// One script of register writes, run once cycle by cycle and once in jumps from write to
// write: everything the console can see (IRQ, DMC request, status) and the sound agree, and
// irq_from(), dmc_ready() and next_event() tell the cycle where each starts to hold.
TEST(ApuAdvance, JumpsMatchCycleByCycle) {
  struct Write {
    std::uint64_t at;  // cycles after power-up
    std::uint16_t addr;
    std::uint8_t value;
  };
  const Write kScript[] = {
      {10, kPulse1Control, 0xBF},   {11, kPulse1Low, 0x40},       {12, kPulse1Length, 0x08},
      {20, kFrameCounter, 0x00},    {30, kDmcControl, 0x8F},      {31, kDmcAddress, 0x00},
      {32, kDmcLength, 0x01},       {40, kStatus, 0x1F},          {9000, kDmcLevel, 0x40},
      {31000, kFrameCounter, 0x80}, {45000, kFrameCounter, 0x00},
  };
  constexpr std::uint64_t kEnd = 80000;
  Apu stepped, jumped;
  stepped.power();
  jumped.power();
  nes::Sound stepped_sound(48000), jumped_sound(48000);
  stepped.attach_sound(&stepped_sound);
  jumped.attach_sound(&jumped_sound);
  const std::uint64_t base = jumped.cycle();
  std::size_t next = 0;
  std::uint64_t irq_cycles = 0, request_cycles = 0;
  for (std::uint64_t c = 0; c < kEnd; ++c) {
    // Registers first, as in the console: the access is made before the cycle ends.
    while (next < std::size(kScript) && kScript[next].at == c) {
      jumped.advance_to(base + c);
      stepped.write(kScript[next].addr, kScript[next].value);
      jumped.write(kScript[next].addr, kScript[next].value);
      ++next;
    }
    if (stepped.dmc_request()) {
      ++request_cycles;
      jumped.advance_to(base + c);
      ASSERT_TRUE(jumped.dmc_request()) << c;
      ASSERT_GE(base + c, jumped.dmc_ready()) << c;
      stepped.dmc_fill(0x55);
      jumped.dmc_fill(0x55);
    } else {
      ASSERT_LT(base + c, jumped.dmc_ready()) << c;
    }
    stepped.cpu_cycle();
    if (jumped.next_event() == base + c + 1) jumped.advance_to(base + c + 1);
    ASSERT_EQ(stepped.irq(), base + c + 1 >= jumped.irq_from()) << c;
    if (stepped.irq()) ++irq_cycles;
  }
  jumped.advance_to(base + kEnd);
  EXPECT_EQ(jumped.cycle(), stepped.cycle());
  EXPECT_EQ(jumped.peek_status(), stepped.peek_status());
  jumped.finish_sound();
  stepped.finish_sound();
  EXPECT_TRUE(std::ranges::equal(jumped_sound.samples(), stepped_sound.samples()));
  EXPECT_GT(irq_cycles, 0u) << "the script must raise the IRQ to show its timing";
  EXPECT_GT(request_cycles, 1u) << "and make the DMC fetch";
  EXPECT_GT(stepped_sound.samples().size(), 2000u);
}

}  // namespace
