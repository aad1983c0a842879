// The console's sound: the tone fixture's frequencies and levels against the mixer formulas
// and the output stage's filter corners, no aliases from a high pulse, seamless rate changes,
// and frames that are the same with sound on and off.
#include "nes/sound.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "busy_rom.hpp"
#include "nes/apu.hpp"
#include "nes/console.hpp"
#include "rom_file.hpp"

namespace {

constexpr double kRate = 48000;
constexpr double kPi = std::numbers::pi;

// The mixer's documented formulas (NESdev wiki "APU Mixer").
double pulse_out(int n) {
  return n == 0 ? 0 : 95.52 / (8128.0 / n + 100);
}
double tnd_out(int n) {
  return n == 0 ? 0 : 163.67 / (24329.0 / n + 100);
}
// The output stage as first-order analog filters: high-pass 90 Hz and 440 Hz, low-pass 14 kHz.
double stage_gain(double f) {
  const auto high = [&](double c) { return f / std::sqrt(f * f + c * c); };
  const auto low = [&](double c) { return c / std::sqrt(f * f + c * c); };
  return high(90) * high(440) * low(14000);
}

// Amplitude of the component at `f` Hz in s[from, to), Hann-windowed (gain corrected).
double amplitude(const std::vector<float>& s, std::size_t from, std::size_t to, double f) {
  std::complex<double> sum = 0;
  double weights = 0;
  const double n = static_cast<double>(to - from);
  for (std::size_t i = from; i < to; ++i) {
    const double k = static_cast<double>(i - from);
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * k / n);
    sum += w * s[i] * std::polar(1.0, -2 * kPi * f * k / kRate);
    weights += w;
  }
  return 2 * std::abs(sum) / weights;
}

// The strongest frequency between lo and hi Hz, to 0.05 Hz.
double peak(const std::vector<float>& s, std::size_t from, std::size_t to, double lo, double hi) {
  double best = lo, best_amplitude = -1;
  for (double step : {1.0, 0.05}) {
    const double a = step == 1.0 ? lo : best - 1, b = step == 1.0 ? hi : best + 1;
    for (double f = a; f <= b; f += step) {
      const double v = amplitude(s, from, to, f);
      if (v > best_amplitude) {
        best_amplitude = v;
        best = f;
      }
    }
  }
  return best;
}

// Mean power density (per Hz) between lo and hi Hz of s[from, to), from its DFT bins.
double band_density(const std::vector<float>& s, std::size_t from, std::size_t to, double lo, double hi) {
  const double n = static_cast<double>(to - from);
  const double bin = kRate / n;
  double power = 0;
  int bins = 0;
  for (double f = std::ceil(lo / bin) * bin; f <= hi; f += bin) {
    const double a = amplitude(s, from, to, f);
    power += a * a / 2;
    ++bins;
  }
  // A Hann-windowed bin of white noise holds 1.5 bins' worth of its power.
  return power / bins / (1.5 * bin);
}

struct Recording {
  std::vector<float> samples;
  std::vector<std::size_t> frame_starts;  // index of each frame's first sample
  std::size_t at(int frame) const { return frame_starts[static_cast<std::size_t>(frame)]; }
};

Recording record(nes::Console& console, int frames, double rate = kRate) {
  nes::Sound sound(rate);
  Recording r;
  for (int f = 0; f < frames; ++f) {
    r.frame_starts.push_back(r.samples.size());
    EXPECT_TRUE(console.run_frame(sound).has_value());
    r.samples.insert(r.samples.end(), sound.samples().begin(), sound.samples().end());
    sound.clear_samples();
  }
  r.frame_starts.push_back(r.samples.size());
  return r;
}

nes::Console tone_console() {
  const std::vector<std::uint8_t> image = test_support::read_rom(NES_FIXTURE_DIR "/tone.nes");
  EXPECT_FALSE(image.empty()) << "tone.nes is built with the tests";
  auto console = nes::Console::load(image);
  EXPECT_TRUE(console.has_value());
  return std::move(*console);
}

// Where each of the fixture's tones plays in a recording, as sample indices.
struct Segments {
  std::size_t pulse_from, pulse_to, noise_from, noise_to, triangle_from, triangle_to, quiet_from, quiet_to;
};

// The fixture's truth is in tests/nes/fixtures/tone.s.
void check_tones(const std::vector<float>& s, const Segments& at, double tolerance) {
  // Pulse: a square of height A has a fundamental of 2A / pi.
  {
    SCOPED_TRACE("pulse");
    const double f = peak(s, at.pulse_from, at.pulse_to, 400, 480);
    EXPECT_NEAR(f, 440.40, 0.3);
    const double expected = 2 * pulse_out(15) / kPi * stage_gain(f);
    EXPECT_NEAR(amplitude(s, at.pulse_from, at.pulse_to, f), expected, tolerance * expected);
    EXPECT_LT(amplitude(s, at.pulse_from, at.pulse_to, 2 * f), 0.02 * expected)
        << "a 50% duty has no even harmonics";
  }
  // Triangle: the fundamental of its 32 steps through the mixer.
  {
    SCOPED_TRACE("triangle");
    const double f = peak(s, at.triangle_from, at.triangle_to, 180, 260);
    EXPECT_NEAR(f, 220.20, 0.3);
    std::complex<double> fundamental = 0;
    for (int k = 0; k < 32; ++k) {
      const int step = k < 16 ? 15 - k : k - 16;
      fundamental += tnd_out(3 * step) * std::polar(1.0, -2 * kPi * (k + 0.5) / 32);
    }
    const double expected = 2 * std::abs(fundamental) / 32 * stage_gain(f);
    EXPECT_NEAR(amplitude(s, at.triangle_from, at.triangle_to, f), expected, tolerance * expected);
  }
  // Noise: random steps of height L at rate R have a power density of L^2 / (4R) sinc^2(f / R)
  // (one-sided: twice that), with nulls at multiples of R.
  {
    SCOPED_TRACE("noise");
    const double rate = 1789773.0 / 380, height = tnd_out(75) - tnd_out(45);
    const auto model = [&](double f) {
      const double x = kPi * f / rate;
      const double sinc = std::sin(x) / x;
      return 2 * height * height / (4 * rate) * sinc * sinc * stage_gain(f) * stage_gain(f);
    };
    const double measured = band_density(s, at.noise_from, at.noise_to, 1000, 2000);
    const double expected = (model(1000) + model(1500) + model(2000)) / 3;
    EXPECT_NEAR(measured, expected, 0.2 * expected);
    const double null = band_density(s, at.noise_from, at.noise_to, rate - 60, rate + 60);
    EXPECT_LT(null, 0.05 * measured) << "the first null sits at the step rate";
    EXPECT_GT(band_density(s, at.noise_from, at.noise_to, 1.4 * rate, 1.6 * rate), 2 * null) << "then a lobe";
  }
  // Then silence: the filters let the output settle to zero.
  for (std::size_t i = at.quiet_from; i < at.quiet_to; ++i) ASSERT_NEAR(s[i], 0.0f, 2e-3f) << i;
}

TEST(ToneFixture, EachToneHasItsFrequencyAndLevel) {
  nes::Console console = tone_console();
  const Recording r = record(console, 120);
  const double cycles = static_cast<double>(console.cpu_state().cycles);
  ASSERT_NEAR(static_cast<double>(r.samples.size()), cycles * kRate / 1789773.0, 2.0);
  check_tones(r.samples, {r.at(4), r.at(34), r.at(40), r.at(70), r.at(76), r.at(106), r.at(112), r.at(120)},
              0.03);
}

// The headless proof: tandry-bench --wav writes the fixture's first 2 seconds as a 48 kHz,
// 16-bit mono WAV file, and the tones in the file are the ones the cartridge plays.
TEST(ToneFixture, TheBenchWritesItsFirstTwoSecondsToAWavFile) {
  const std::string path = testing::TempDir() + "tone.wav";
  std::remove(path.c_str());
  const std::string command = std::string("'") + TANDRY_BENCH + "' --wav '" + path + "' --rom '" +
                              NES_FIXTURE_DIR "/tone.nes' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<std::uint8_t> file = test_support::read_rom(path);
  ASSERT_EQ(file.size(), 44u + 2u * 96000u);
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
  };
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(file[at] | file[at + 1] << 8); };
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), file.size() - 8);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1) << "PCM";
  EXPECT_EQ(u16(22), 1) << "mono";
  EXPECT_EQ(u32(24), 48000u);
  EXPECT_EQ(u16(34), 16) << "bits a sample";
  EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
  EXPECT_EQ(u32(40), 2u * 96000u);
  std::vector<float> s(96000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(u16(44 + 2 * i)) / 32767.0f;
  // Frames of 29780 2/3 cycles: 798.7 samples each (the first is shorter; a few samples off
  // do not matter here).
  const auto frame = [](int f) { return static_cast<std::size_t>(f * 798.7); };
  check_tones(s, {frame(4), frame(34), frame(40), frame(70), frame(76), frame(106), frame(112), 96000}, 0.03);
}

// A pulse at 5.3 kHz has odd harmonics far above the output's Nyquist frequency (24 kHz);
// sampled without a band limit they fold back to frequencies no harmonic has.
TEST(Sound, HighPulseNotesLeaveNoAliases) {
  nes::Apu apu;
  apu.power();
  apu.write(0x4015, 0x01);
  apu.write(0x4000, 0xBF);  // 50% duty, constant volume 15
  apu.write(0x4002, 20);    // 1789773 / (16 * 21) = 5326.7 Hz
  apu.write(0x4003, 0x08);
  nes::Sound sound(kRate);
  std::vector<float> s;
  apu.attach_sound(&sound);
  for (int frame = 0; frame < 30; ++frame) {
    for (int c = 0; c < 29830; ++c) apu.cpu_cycle();
    apu.finish_sound();
    s.insert(s.end(), sound.samples().begin(), sound.samples().end());
    sound.clear_samples();
  }
  const double f0 = 1789773.0 / (16 * 21);
  const std::size_t from = 2400, to = s.size();
  const double fundamental = amplitude(s, from, to, f0);
  EXPECT_NEAR(fundamental, 2 * pulse_out(15) / kPi * stage_gain(f0), 0.05 * fundamental);
  double worst = 0, worst_at = 0;
  for (int h = 5; h <= 61; h += 2) {
    double alias = std::fmod(h * f0, kRate);
    if (alias > kRate / 2) alias = kRate - alias;
    if (alias < 500 || alias > 14000) continue;
    const double a = amplitude(s, from, to, alias);
    if (a > worst) {
      worst = a;
      worst_at = alias;
    }
  }
  // A point-sampled square leaves its 7th harmonic at 10.7 kHz only 17 dB below the fundamental.
  EXPECT_LT(20 * std::log10(worst / fundamental), -60.0) << "at " << worst_at << " Hz";
}

// The rate moves a little every frame under the player's queue control: the sample count
// follows it exactly and the output has no seam where it changes.
TEST(Sound, RateChangesAreSeamless) {
  nes::Console steady = tone_console();
  nes::Console varied = steady;
  nes::Sound a(kRate), b(kRate);
  std::vector<float> sa, sb;
  double expected = 0;
  for (int f = 0; f < 30; ++f) {
    const auto before = static_cast<double>(varied.cpu_state().cycles);
    const double rate = kRate * (1 + 0.004 * ((f % 5) - 2) / 2);
    b.set_rate(rate);
    ASSERT_TRUE(steady.run_frame(a).has_value());
    ASSERT_TRUE(varied.run_frame(b).has_value());
    expected += (static_cast<double>(varied.cpu_state().cycles) - before) * rate / 1789773.0;
    sa.insert(sa.end(), a.samples().begin(), a.samples().end());
    sb.insert(sb.end(), b.samples().begin(), b.samples().end());
    a.clear_samples();
    b.clear_samples();
  }
  EXPECT_NEAR(static_cast<double>(sb.size()), expected, 2.0);
  const auto largest_step = [](const std::vector<float>& s) {
    float most = 0;
    for (std::size_t i = 1; i < s.size(); ++i) most = std::max(most, std::abs(s[i] - s[i - 1]));
    return most;
  };
  // The square's own edges are the largest steps in both.
  EXPECT_NEAR(largest_step(sb), largest_step(sa), 0.05f * largest_step(sa));
  EXPECT_NEAR(peak(sb, 500, sb.size() - 100, 400, 480), 440.40, 1.0);
}

// A state put back into the console (a rewind, a loaded slot) is a jump in the APU's time:
// the Sound starts a new timeline there instead of placing the steps far away.
TEST(Sound, ARestoredStateStartsANewTimeline) {
  nes::Console console = tone_console();
  nes::Sound sound(kRate);
  for (int f = 0; f < 10; ++f) ASSERT_TRUE(console.run_frame(sound).has_value());
  const nes::Console earlier = console;
  for (int f = 0; f < 10; ++f) ASSERT_TRUE(console.run_frame(sound).has_value());
  sound.clear_samples();
  console = earlier;
  ASSERT_TRUE(console.run_frame(sound).has_value());
  EXPECT_NEAR(static_cast<double>(sound.samples().size()), 29780.5 * kRate / 1789773.0, 2.0);
  const auto [lo, hi] = std::minmax_element(sound.samples().begin(), sound.samples().end());
  EXPECT_GT(*hi - *lo, 0.1f) << "the pulse plays on";
  EXPECT_LT(*hi - *lo, 0.5f);
}

// Sound on must change nothing the game or any layer above can see.
TEST(Sound, FramesAreTheSameWithSoundOnAndOff) {
  std::vector<std::vector<std::uint8_t>> images = {nes::test::busy_rom_copy(),
                                                   test_support::read_rom(NES_FIXTURE_DIR "/tone.nes")};
  const std::string dir = std::getenv("NES_TEST_ROMS") ? std::getenv("NES_TEST_ROMS") : NES_TEST_ROMS_DEFAULT;
  for (const char* rom :
       {"/apu_test/rom_singles/7-dmc_basics.nes", "/sprdma_and_dmc_dma/sprdma_and_dmc_dma.nes",
        "/dmc_dma_during_read4/dma_4016_read.nes"}) {
    std::vector<std::uint8_t> image = test_support::read_rom(dir + rom);
    if (!image.empty()) images.push_back(std::move(image));
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    auto quiet = nes::Console::load(images[i]);
    ASSERT_TRUE(quiet.has_value());
    nes::Console heard = *quiet;
    nes::Sound sound(kRate);
    for (int f = 0; f < 240; ++f) {
      const auto buttons = static_cast<std::uint8_t>(f % 40 < 20 ? 0 : nes::kButtonRight | nes::kButtonA);
      quiet->set_buttons(0, buttons);
      heard.set_buttons(0, buttons);
      ASSERT_TRUE(quiet->run_frame().has_value());
      ASSERT_TRUE(heard.run_frame(sound).has_value());
      sound.clear_samples();
      const nes::CpuState a = quiet->cpu_state(), b = heard.cpu_state();
      ASSERT_EQ(a.cycles, b.cycles) << f;
      ASSERT_EQ(a.pc, b.pc) << f;
      ASSERT_TRUE(std::ranges::equal(quiet->view().ram, heard.view().ram)) << f;
      ASSERT_TRUE(std::ranges::equal(quiet->view().rgba, heard.view().rgba)) << f;
      ASSERT_EQ(quiet->peek(0x4015), heard.peek(0x4015)) << f;
    }
  }
}

}  // namespace

// A run of tone changes handed over at once must sound exactly as the same changes told one
// by one, on top of the other channels' changes: fast and slow tones, a run starting before a new timeline's first cycle, runs
// past the room a frame has, over several frames and at several rates.
TEST(Sound, ARunOfChangesIsTheChangesOneByOne) {
  struct Case {
    double rate;
    std::uint64_t stride;
    std::uint64_t start;  // first change, from the frame's first cycle (the timeline's)
    std::uint64_t early;  // the first run starts this many cycles before the timeline does
    std::uint64_t frame = 29781;  // cycles between end()s: two frames overrun the room for changes
  };
  const Case cases[] = {{48000, 3, 0, 0}, {48000, 9, 5, 0}, {44100, 3, 1, 0}, {48000, 4, 0, 10},
                        {48000, 457, 7, 0}, {192000, 2, 0, 7}, {8000, 3, 2, 0}, {192000, 3, 0, 0, 2 * 29781}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " stride " << c.stride << " early " << c.early);
    nes::Sound single(c.rate), run(c.rate);
    // Triangle-like levels with repeats (no change there) and a level shift by another channel.
    const auto level = [&](std::uint64_t i) {
      const int tri = static_cast<int>(i % 32 < 16 ? 15 - i % 32 : i % 32 - 16);
      return static_cast<float>(tri) * 0.01f + (i / 50 % 2 ? 0.03f : 0.0f);
    };
    const std::uint64_t origin = 1000;
    std::uint64_t told = 0;  // changes told so far
    for (std::uint64_t f = 0; f < 4; ++f) {
      const std::uint64_t from = origin + f * c.frame, to = from + c.frame;
      single.begin(from);
      run.begin(from);
      // The stride goes on across frames, as a timer does.
      const std::uint64_t first = origin + c.start - c.early + told * c.stride;
      const std::uint64_t last = to - 1;
      // The pulses' changes of the span are told first, as the APU does: the run adds to them.
      for (std::uint64_t cycle = from; cycle < to; cycle += 101) {
        const float pulse = (cycle / 101) % 2 ? 0.05f : 0.0f;
        single.set_pulse(cycle, pulse);
        run.set_pulse(cycle, pulse);
      }
      std::uint64_t n = 0;
      for (std::uint64_t cycle = first; cycle <= last; cycle += c.stride) single.set_tnd(cycle, level(told + n++));
      const std::uint64_t base = told;
      EXPECT_EQ(run.tnd_run(first, c.stride, last, [&](std::uint64_t k) { return level(base + k); }), n);
      told += n;
      single.end(to);
      run.end(to);
    }
    ASSERT_EQ(single.samples().size(), run.samples().size());
    ASSERT_GT(single.samples().size(), 100u);
    for (std::size_t i = 0; i < single.samples().size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(single.samples()[i]), std::bit_cast<std::uint32_t>(run.samples()[i])) << i;
    }
    float most = 0;
    for (float s : run.samples()) most = std::max(most, std::abs(s));
    EXPECT_GT(most, 0.01f) << "the tone is heard";
  }
}
