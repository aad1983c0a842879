#include "shell/audio.hpp"

#include <SDL.h>

#include <algorithm>
#include <string>

namespace shell {

namespace {

constexpr int kWantedRate = 48000;
constexpr int kWantedChunk = 512;
// How much of the gap between the queue and its target a frame's measurement moves the average.
constexpr double kSmoothing = 0.1;

}  // namespace

base::Result<std::unique_ptr<AudioOut>> Audio::open() {
  const auto fail = [] { return std::unexpected(std::string("Sound unavailable: ") + SDL_GetError()); };
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail();
  SDL_AudioSpec want{};
  want.freq = kWantedRate;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kWantedChunk;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) {
    auto failed = fail();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return failed;
  }
  std::unique_ptr<Audio> audio(new Audio());
  audio->device_ = device;
  audio->rate_ = have.freq;
  audio->chunk_ = have.samples;
  SDL_PauseAudioDevice(device, 0);
  return audio;
}

Audio::~Audio() {
  // The window's SDL_Quit may have closed everything already.
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::size_t Audio::queued() const {
  return SDL_GetQueuedAudioSize(device_) / sizeof(float);
}

void Audio::queue(std::span<const float> samples, float volume) {
  scaled_.resize(samples.size());
  std::transform(samples.begin(), samples.end(), scaled_.begin(),
                 [volume](float s) { return std::clamp(s * volume, -1.0f, 1.0f); });
  SDL_QueueAudio(device_, scaled_.data(), static_cast<std::uint32_t>(scaled_.size() * sizeof(float)));
}

RateControl::RateControl(double target_samples, double max_change)
    : target_(target_samples), max_change_(max_change) {}

double RateControl::update(double queued) {
  smoothed_ = smoothed_ < 0 ? queued : smoothed_ + kSmoothing * (queued - smoothed_);
  const double error = std::clamp((target_ - smoothed_) / target_, -1.0, 1.0);
  return 1 + max_change_ * error;
}

}  // namespace shell
