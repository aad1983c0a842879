// The channel: bounds, time-outs, and either end noticing the other is gone,
// exercised with real threads.
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using base::RecvError;
using base::SendFailure;

TEST(Channel, BoundedChannelHoldsItsCapacity) {
  auto [tx, rx] = base::make_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  auto full = tx.try_send(3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().reason, SendFailure::Full);
  EXPECT_EQ(full.error().value, 3);  // the value comes back

  auto timed = tx.send_for(4, 20ms);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().reason, SendFailure::TimedOut);

  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_TRUE(tx.try_send(5));
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), 5);
  EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::Empty));
}

TEST(Channel, BlockingSendWaitsForRoom) {
  auto [tx, rx] = base::make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<bool> sent{false};
  std::thread sender([&, tx = tx]() mutable {
    EXPECT_TRUE(tx.send(2));  // blocks until the receiver takes 1
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_EQ(rx.receive_for(2s), 2);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Channel, UnboundedChannelNeverWaits) {
  auto [tx, rx] = base::make_unbounded_channel<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i));
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(rx.try_receive(), i);
  EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::Empty));
}

TEST(Channel, ReceiveWithTimeOut) {
  auto [tx, rx] = base::make_channel<int>(1);
  EXPECT_EQ(rx.receive_for(20ms), std::unexpected(RecvError::TimedOut));
  std::thread later([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(tx.send(7));
  });
  EXPECT_EQ(rx.receive_for(5s), 7);  // arrives long before the time-out
  later.join();
}

TEST(Channel, ReceiverSeesEverySenderGone) {
  auto [tx, rx] = base::make_channel<int>(4);
  auto copy = tx;
  ASSERT_TRUE(tx.send(1));
  { auto dropped = std::move(tx); }
  ASSERT_TRUE(copy.send(2));
  EXPECT_EQ(rx.try_receive(), 1);
  // One copy still lives: nothing queued is Empty, not gone.
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::Empty));
  ASSERT_TRUE(copy.send(3));
  { auto dropped = std::move(copy); }
  EXPECT_EQ(rx.try_receive(), 3);  // queued values are still delivered
  EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::SenderGone));
  EXPECT_EQ(rx.receive_for(1s), std::unexpected(RecvError::SenderGone));
  EXPECT_EQ(rx.receive(), std::unexpected(RecvError::SenderGone));
}

TEST(Channel, WaitingReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = base::make_channel<int>(1);
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(30ms);
    auto gone = std::move(tx);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.receive_for(10s), std::unexpected(RecvError::SenderGone));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);  // woken, not timed out
  dropper.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = base::make_channel<std::unique_ptr<int>>(1);
  ASSERT_TRUE(tx.send(std::make_unique<int>(1)));
  EXPECT_TRUE(tx.connected());
  // A sender blocked on the full channel is woken by the receiver's drop.
  std::thread blocked([&tx] {
    auto r = tx.send(std::make_unique<int>(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason, SendFailure::ReceiverGone);
    ASSERT_TRUE(r.error().value);
    EXPECT_EQ(*r.error().value, 2);  // the move-only value comes back intact
  });
  std::this_thread::sleep_for(30ms);
  { auto gone = std::move(rx); }
  blocked.join();
  EXPECT_FALSE(tx.connected());
  auto later = tx.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().reason, SendFailure::ReceiverGone);
}

TEST(Channel, DroppingTheReceiverDropsQueuedValues) {
  // A queued request carries its own reply sender: dropping the request channel's
  // receiver must let the reply's waiter know at once.
  struct Call {
    base::Sender<int> reply;
  };
  auto [calls_tx, calls_rx] = base::make_channel<Call>(2);
  auto [reply_tx, reply_rx] = base::make_channel<int>(1);
  ASSERT_TRUE(calls_tx.send(Call{std::move(reply_tx)}));
  std::thread waiter(
      [&reply_rx] { EXPECT_EQ(reply_rx.receive_for(10s), std::unexpected(RecvError::SenderGone)); });
  std::this_thread::sleep_for(30ms);
  { auto gone = std::move(calls_rx); }
  waiter.join();
}

TEST(Channel, ManyProducersKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = base::make_channel<std::pair<int, int>>(2);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({p, i}));
    });
  }
  { auto mine = std::move(tx); }  // only the producers' copies remain
  std::vector<int> next(kProducers, 0);
  int total = 0;
  for (;;) {
    auto item = rx.receive();
    if (!item) {
      EXPECT_EQ(item.error(), RecvError::SenderGone);
      break;
    }
    EXPECT_EQ(item->second, next[item->first]++);
    ++total;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(total, kProducers * kEach);
}

TEST(Channel, EmptyEndsAreDisconnected) {
  base::Sender<int> tx;
  base::Receiver<int> rx;
  EXPECT_FALSE(tx.connected());
  EXPECT_EQ(tx.try_send(1).error().reason, SendFailure::ReceiverGone);
  EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::SenderGone));
}

}  // namespace
