// The player's sound: M turns it on and off (and the setting remembers it), nothing opens
// while it is off, and ten minutes at 60 frames a second keep the output's queue steady
// with no underrun and no drift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

#include "main/sound_out.hpp"
#include "nes/console.hpp"
#include "support.hpp"

namespace {

using app::testing::demo_launch;
using app::testing::Harness;
using shell::Key;

// An output that keeps what it is given: queued() is what the test has not yet taken.
struct Taken {
  std::vector<float> samples;
  std::vector<float> volumes;
  std::size_t played = 0;
  int opened = 0, closed = 0;
};
class RecordingOut final : public shell::AudioOut {
 public:
  explicit RecordingOut(Taken& taken) : taken_(taken) { ++taken_.opened; }
  ~RecordingOut() override { ++taken_.closed; }
  double rate() const override { return 48000; }
  std::size_t queued() const override { return taken_.samples.size() - taken_.played; }
  std::size_t chunk() const override { return 512; }
  void queue(std::span<const float> samples, float volume) override {
    for (float s : samples) taken_.samples.push_back(s * volume);
    taken_.volumes.push_back(volume);
  }

 private:
  Taken& taken_;
};

app::PlayerOptions recording(Taken& taken) {
  app::PlayerOptions options{.live = false};
  options.open_audio = [&taken]() -> base::Result<std::unique_ptr<shell::AudioOut>> {
    return std::make_unique<RecordingOut>(taken);
  };
  return options;
}

TEST(PlayerSound, MTurnsSoundOnAndOffAndTheSettingRemembersIt) {
  Taken taken;
  Harness h(demo_launch(), recording(taken));
  h.steps(10);
  EXPECT_EQ(taken.opened, 0) << "sound is off until the user turns it on";
  EXPECT_FALSE(h.player->settings().sound);

  h.rec.tap(Key::M);
  h.step();
  EXPECT_EQ(h.player->message(), "Sound on");
  EXPECT_EQ(taken.opened, 1);
  EXPECT_TRUE(h.player->settings().sound);
  const std::size_t at_start = taken.samples.size();
  h.steps(30);
  taken.played = taken.samples.size();  // the device kept up
  // About 800 samples a frame at 48 kHz, after the silence that fills the queue at the start.
  EXPECT_NEAR(static_cast<double>(taken.samples.size() - at_start), 30 * 800.0, 1200.0);
  EXPECT_TRUE(std::ranges::all_of(taken.volumes, [](float v) { return v == 1.0f; })) << "volume 100";

  h.rec.tap(Key::M);
  h.step();
  EXPECT_EQ(h.player->message(), "Sound off");
  EXPECT_EQ(taken.closed, 1) << "the output closes with it";
  EXPECT_FALSE(h.player->settings().sound);
  const std::size_t after_off = taken.samples.size();
  h.steps(10);
  EXPECT_EQ(taken.samples.size(), after_off);
}

TEST(PlayerSound, TheKeyCanBeBoundToAnother) {
  Taken taken;
  app::PlayerOptions options = recording(taken);
  ASSERT_TRUE(options.settings.change([](base::Settings& s) { s.keys["sound"] = "N"; }));
  Harness h(demo_launch(), std::move(options));
  h.steps(3);
  h.rec.tap(Key::M);
  h.step();
  EXPECT_EQ(taken.opened, 0) << "M is no longer the sound key";
  h.rec.tap(Key::N);
  h.step();
  EXPECT_EQ(h.player->message(), "Sound on");
  EXPECT_EQ(taken.opened, 1);
}

TEST(PlayerSound, TheKeyDoesNothingWhileTheDirectorsInputHasTheKeyboard) {
  Taken taken;
  Harness h(demo_launch(), recording(taken));
  h.steps(3);
  const std::string before = h.player->message();
  h.player->director().focused = true;
  h.rec.tap(Key::M);
  h.step();
  EXPECT_EQ(taken.opened, 0);
  EXPECT_EQ(h.player->message(), before);
  EXPECT_FALSE(h.player->settings().sound);
}

TEST(PlayerSound, SoundLeftOnComesBackAtTheVolumeSetAndAFailedOpenIsSaid) {
  {
    Taken taken;
    app::PlayerOptions options = recording(taken);
    ASSERT_TRUE(options.settings.change([](base::Settings& s) {
      s.sound = true;
      s.volume = 40;
    }));
    Harness h(demo_launch(), std::move(options));
    h.steps(5);
    EXPECT_EQ(taken.opened, 1);
    ASSERT_FALSE(taken.volumes.empty());
    EXPECT_FLOAT_EQ(taken.volumes.back(), 0.4f);
  }
  app::PlayerOptions options{.live = false};
  options.open_audio = []() -> base::Result<std::unique_ptr<shell::AudioOut>> {
    return std::unexpected(std::string("Sound unavailable: no device here"));
  };
  Harness h(demo_launch(), std::move(options));
  h.steps(2);
  h.rec.tap(Key::M);
  h.step();
  EXPECT_EQ(h.player->message(), "Sound unavailable: no device here");
  EXPECT_FALSE(h.player->settings().sound) << "sound stays off";
}

// Sound on through a saved slot, a load and a rewind: the sound goes on after each jump (and is
// silent while the game plays backwards), never blows up where the timeline jumps, and the
// frames are the ones the same keys give with sound off.
TEST(PlayerSound, SlotsAndRewindWithSoundOnPlayTheSameFrames) {
  app::testing::TempHome home;
  Taken taken;
  Harness heard(demo_launch(), recording(taken));
  Harness quiet(demo_launch());
  const auto both = [&](auto script) {
    script(heard);
    script(quiet);
  };
  // Samples made over `frames` frames (the rate control keeps them within 0.5% of 800 a frame).
  const auto samples_over = [&](int frames) {
    const std::size_t before = taken.samples.size();
    both([&](Harness& h) { h.steps(frames); });
    taken.played = taken.samples.size();
    return taken.samples.size() - before;
  };
  heard.rec.tap(Key::M);
  heard.step();
  quiet.step();
  ASSERT_EQ(heard.player->message(), "Sound on");
  EXPECT_NEAR(static_cast<double>(samples_over(30)), 30 * 800.0, 1200.0);
  both([](Harness& h) {
    h.rec.tap(Key::F5);
    h.step();
  });
  EXPECT_EQ(heard.player->message(), "Saved slot 1");
  EXPECT_NEAR(static_cast<double>(samples_over(30)), 30 * 800.0, 200.0);
  both([](Harness& h) {
    h.rec.tap(Key::F7);
    h.step();
  });
  EXPECT_EQ(heard.player->message(), "Loaded slot 1");
  EXPECT_NEAR(static_cast<double>(samples_over(30)), 30 * 800.0, 200.0) << "on after the load";
  both([](Harness& h) { h.rec.key_down(Key::Backspace); });
  const std::size_t before_rewind = taken.samples.size();
  const float last_played = taken.samples.back();
  EXPECT_EQ(samples_over(20), 192u) << "backwards is silent, after a 4 ms fade";
  EXPECT_NEAR(taken.samples[before_rewind], last_played, 0.01f) << "the fade starts where the sound was";
  EXPECT_EQ(taken.samples.back(), 0.0f) << "and ends at zero";
  both([](Harness& h) { h.rec.key_up(Key::Backspace); });
  EXPECT_NEAR(static_cast<double>(samples_over(30)), 30 * 800.0, 1200.0) << "on after the rewind";
  EXPECT_TRUE(
      std::ranges::all_of(taken.samples, [](float s) { return std::isfinite(s) && std::abs(s) < 1.0f; }));
  EXPECT_EQ(heard.player->machine()->frame(), quiet.player->machine()->frame());
  EXPECT_TRUE(std::ranges::equal(heard.player->machine()->pixels(), quiet.player->machine()->pixels()));
}

// A device on its own clock takes 512-sample chunks at 48 kHz; the display shows a frame
// every 1/60.02 s, give or take 1 ms, and every 7 seconds one 4 ms late. Over ten minutes the
// queue neither runs dry nor drifts.
TEST(SoundOut, TenMinutesAtSixtyFramesKeepTheQueueSteady) {
  auto console = nes::Console::load(app::testing::spin_cartridge(1));
  ASSERT_TRUE(console.has_value());
  Taken taken;
  app::SoundOut out;
  ASSERT_TRUE(out.set(true, [&]() -> base::Result<std::unique_ptr<shell::AudioOut>> {
    return std::make_unique<RecordingOut>(taken);
  }));
  // The display's clock runs a little fast against the device's.
  constexpr double kRate = 48000, kLate = 0.004, kDisplayHz = 60.02;
  constexpr std::size_t kChunk = 512;
  double now = 0, backlog = 0, started = -1;
  std::uint64_t starved = 0, chunks = 0;
  std::vector<double> queued_ms;  // at each frame, once the first 5 seconds have passed
  unsigned jitter = 12345;
  for (int frame = 0; frame < 60 * 600; ++frame) {
    // Frames are shown on the display's beat, each up to 1 ms off it (and now and then 4 ms
    // late); the time the player measures is from one to the next.
    jitter = jitter * 1103515245u + 12345u;
    double off = (static_cast<int>((jitter >> 16) % 2001) - 1000) * 1e-6;
    if (frame % 420 == 419) off += kLate;
    const double shown = (frame + 1) / kDisplayHz + off;
    const double dt = shown - now;
    now = shown;
    // The device takes every chunk that fell due meanwhile (its clock starts with the first
    // samples); a chunk it cannot fill is a gap, played short, and its clock goes on.
    const auto due = static_cast<std::uint64_t>(std::floor(std::max(now - started, 0.0) * kRate / kChunk));
    for (; started >= 0 && chunks < due; ++chunks) {
      if (taken.samples.size() < taken.played + kChunk) {
        ++starved;
        taken.played = taken.samples.size();
      } else {
        taken.played += kChunk;
      }
    }
    if (now > 5) queued_ms.push_back(static_cast<double>(taken.samples.size() - taken.played) * 1000 / kRate);
    backlog = app::pace_for_sound(backlog + std::min(dt, 0.1) * 60);
    while (backlog >= 1) {
      ASSERT_TRUE(console->run_frame(*out.sound()).has_value());
      backlog -= 1;
    }
    out.deliver(1.0f, 1.0);
    if (started < 0 && !taken.samples.empty()) started = now;
    // Played samples are gone; keep the recording small.
    if (taken.played > 100000) {
      taken.samples.erase(taken.samples.begin(),
                          taken.samples.begin() + static_cast<std::ptrdiff_t>(taken.played));
      taken.played = 0;
    }
  }
  EXPECT_EQ(starved, 0u) << "the device never ran dry";
  EXPECT_EQ(out.stats().underruns, 0u);
  const auto [lo, hi] = std::minmax_element(queued_ms.begin(), queued_ms.end());
  EXPECT_GT(*lo, 2.0);
  EXPECT_LT(*hi, 50.0);
  EXPECT_LT(out.stats().latency_max_ms, 60.0) << "a register write reaches the speaker within 60 ms";
  const auto mean = [](auto from, auto to) {
    return std::accumulate(from, to, 0.0) / static_cast<double>(to - from);
  };
  const std::size_t minute = 3600;
  const double first = mean(queued_ms.begin(), queued_ms.begin() + minute);
  const double last = mean(queued_ms.end() - minute, queued_ms.end());
  EXPECT_NEAR(last, first, 2.0) << "no drift";
  EXPECT_GT(out.stats().rate_min, 0.995);
  EXPECT_LT(out.stats().rate_max, 1.005);
}

}  // namespace
