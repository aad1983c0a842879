#pragma once
// The one channel type for every hand-off between threads: many senders, one
// receiver, bounded or unbounded, carrying move-only values.
//
// Either end notices when the other is gone: once every Sender is dropped, the
// receiver drains what is queued and then gets SenderGone; once the Receiver is
// dropped, queued values are destroyed and every send fails with ReceiverGone
// (handing the value back). Nothing here blocks forever unless the caller asks
// for a blocking send or receive and the other end stays alive and idle.
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace base {

/// The empty signal that cancels a piece of work running on another thread (its sender
/// dropped cancels too).
struct Cancel {};

enum class RecvError {
  Empty,       ///< try_receive: nothing queued, senders still alive
  TimedOut,    ///< receive_for: nothing arrived in time
  SenderGone,  ///< nothing queued and every sender dropped
};

enum class SendFailure {
  Full,          ///< try_send: a bounded channel at capacity
  TimedOut,      ///< send_for: still full when the time ran out
  ReceiverGone,  ///< the receiver was dropped
};

/// A refused send, with the value given back.
template <typename T>
struct SendError {
  SendFailure reason;
  T value;
};

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;  // a value arrived or the last sender left
  std::condition_variable writable;  // room freed or the receiver left
  std::deque<T> queue;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver = true;
};

}  // namespace detail

template <typename T>
class Receiver;

/// The sending end; copies share the channel, and the channel counts as
/// connected while any copy lives.
template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  /// Queues `value`, waiting while a bounded channel is full. Fails only with ReceiverGone.
  std::expected<void, SendError<T>> send(T value) {
    return push(std::move(value), nullptr, SendFailure::TimedOut);
  }

  /// As send, waiting at most `wait` for room.
  template <typename Rep, typename Period>
  std::expected<void, SendError<T>> send_for(T value, std::chrono::duration<Rep, Period> wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    return push(std::move(value), &until, SendFailure::TimedOut);
  }

  /// Queues `value` only if there is room now.
  std::expected<void, SendError<T>> try_send(T value) {
    const auto now = std::chrono::steady_clock::now();
    return push(std::move(value), &now, SendFailure::Full);
  }

  /// Whether the receiver still exists (a hint: it may go at any moment).
  bool connected() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::expected<void, SendError<T>> push(T value, const std::chrono::steady_clock::time_point* until,
                                         SendFailure no_room) {
    if (!state_) return std::unexpected(SendError<T>{SendFailure::ReceiverGone, std::move(value)});
    std::unique_lock lock(state_->mutex);
    auto room = [&] { return !state_->receiver || state_->queue.size() < state_->capacity; };
    if (until) {
      if (!state_->writable.wait_until(lock, *until, room)) {
        return std::unexpected(SendError<T>{no_room, std::move(value)});
      }
    } else {
      state_->writable.wait(lock, room);
    }
    if (!state_->receiver) return std::unexpected(SendError<T>{SendFailure::ReceiverGone, std::move(value)});
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The receiving end; move-only.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  /// The oldest queued value, without waiting: Empty or SenderGone when there is none.
  std::expected<T, RecvError> try_receive() {
    if (!state_) return std::unexpected(RecvError::SenderGone);
    std::unique_lock lock(state_->mutex);
    return pop(lock, RecvError::Empty);
  }

  /// Waits for a value until every sender is gone.
  std::expected<T, RecvError> receive() {
    if (!state_) return std::unexpected(RecvError::SenderGone);
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock, RecvError::SenderGone);
  }

  /// Waits at most `wait` for a value: TimedOut or SenderGone when none came.
  template <typename Rep, typename Period>
  std::expected<T, RecvError> receive_for(std::chrono::duration<Rep, Period> wait) {
    if (!state_) return std::unexpected(RecvError::SenderGone);
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, wait, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock, RecvError::TimedOut);
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::expected<T, RecvError> pop(std::unique_lock<std::mutex>& lock, RecvError when_empty) {
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 ? RecvError::SenderGone : when_empty);
    }
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }

  void release() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock: values may own other channel ends
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->queue);
    }
    state_->writable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// A channel holding at most `capacity` (at least 1) values.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  assert(capacity > 0);
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

/// A channel without a bound; sends never wait.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::numeric_limits<std::size_t>::max());
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace base
