#include "provider/connection.hpp"

#include <utility>

namespace provider {

AccountCheck::AccountCheck() : AccountCheck(std::make_shared<const Codex>()) {}

AccountCheck::AccountCheck(std::shared_ptr<const Provider> provider) : provider_(std::move(provider)) {}

AccountCheck::~AccountCheck() {
  disconnect();
  workers_.clear();  // each joins
}

void AccountCheck::connect(bool login) {
  if (job_) return;
  join_finished();
  auto [cancel_tx, cancel_rx] = base::make_unbounded_channel<Cancel>();
  auto [result_tx, result_rx] = base::make_unbounded_channel<std::uint8_t>();
  job_ = Job{.cancel = std::move(cancel_tx), .results = std::move(result_rx)};
  state_ = account::kChecking;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::Worker::start(
      [provider = provider_, login, done](base::Sender<std::uint8_t> results, base::Receiver<Cancel> cancel) {
        const std::uint8_t code = provider->authenticate(login, results, cancel);
        (void)results.send(code);
        done->store(true);
      },
      std::move(result_tx), std::move(cancel_rx));
  // Without a thread the channel ends went with it: the next poll sees a lost check.
  if (thread) workers_.push_back({std::move(*thread), std::move(done)});
}

void AccountCheck::poll() {
  if (!job_) return;
  auto code = job_->results.try_receive();
  if (code) {
    state_ = *code;
    if (state_ != account::kBrowser) {
      job_.reset();
      join_finished();
    }
  } else if (code.error() == base::RecvError::SenderGone) {
    job_.reset();
    state_ = account::kFailed;
  }
}

void AccountCheck::disconnect() {
  if (job_) {
    (void)job_->cancel.send(Cancel{});
    job_.reset();
  }
  state_ = account::kUnchecked;
}

void AccountCheck::join_finished() {
  std::erase_if(workers_, [](Check& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
}

}  // namespace provider
