// A scripted window process for the live tests: starts a bridge, services it about
// 60 times a second on a scripted machine, prints "ready" once listening, and exits
// normally when its standard input closes (or after a minute, whatever happens).
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "live/bridge.hpp"

namespace {

class Scripted final : public live::Operations {
 public:
  std::uint64_t generation() const override { return 4242; }
  nlohmann::json inspect() const override {
    return {{"generation", generation()}, {"window", base::os::process_id()}, {"applies", applies_}};
  }
  std::optional<std::string> probe() override { return std::nullopt; }
  base::Status apply(const live::Patch&) override {
    ++applies_;
    return {};
  }
  void restore() override {}

 private:
  int applies_ = 0;
};

}  // namespace

int main() {
  auto bridge = live::Bridge::start();
  if (!bridge) {
    std::fprintf(stderr, "%s\n", bridge.error().c_str());
    return 1;
  }
  std::atomic<bool> done{false};
  std::thread input([&done] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    done = true;
  });
  std::printf("ready\n");
  std::fflush(stdout);
  Scripted machine;
  // A stand-in left running by a test that died still ends by itself.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < give_up) {
    bridge->service(machine, true);
    std::this_thread::sleep_for(std::chrono::microseconds(16667));
  }
  if (!done) {
    input.detach();  // still blocked in read; the process exit ends it
    return 2;
  }
  input.join();
  return 0;
}
