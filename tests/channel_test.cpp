/*
 * Drives a channel made by make_channel from both ends and checks what crosses it, how it closes
 * and when the arrival callback fires. A sender can be copied, and its copies feed one queue that
 * the single receiver drains. To destroy an end at a chosen point, the tests move it into a
 * block-local `gone`, whose destructor runs at the closing brace. Where threads take part, they
 * are joined before plain variables they write are read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/channel.hpp"

namespace orlune {
namespace {

TEST(Channel, DeliversInOrder) {
  auto [sender, receiver] = make_channel<int>();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(i));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(receiver.try_receive(), i);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(Channel, SendHandsTheMessageBackOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<std::unique_ptr<std::string>>();
  { auto gone = std::move(receiver); }
  // A unique_ptr cannot be copied, so the text can come back only if send moves the message into
  // the error of its result.
  auto result = sender.send(std::make_unique<std::string>("kept"));
  ASSERT_FALSE(result.has_value());
  ASSERT_NE(result.error(), nullptr);
  EXPECT_EQ(*result.error(), "kept");
}

TEST(Channel, DroppingTheReceiverReleasesQueuedMessages) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  auto payload = std::make_shared<int>(1);
  ASSERT_TRUE(sender.send(payload));
  // One count is the local pointer, the other the copy in the queue. Destroying the receiver has
  // to bring this back to 1 although a sender still exists.
  EXPECT_EQ(payload.use_count(), 2);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(payload.use_count(), 1);
}

TEST(Channel, ReceiveReportsClosedOnlyOnceEverySenderIsGoneAndTheQueueIsEmpty) {
  auto [sender, receiver] = make_channel<int>();
  auto clone = sender;
  ASSERT_TRUE(sender.send(1));
  { auto gone = std::move(sender); }
  ASSERT_TRUE(clone.send(2));
  { auto gone = std::move(clone); }
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(Channel, BlockingReceiveWakesWhenTheLastSenderGoes) {
  auto [sender, receiver] = make_channel<int>();
  // Starts as 0 so that an empty result at the end proves the thread assigned it. The last sender
  // may go before or after the wait begins, and both orders have to end it.
  std::optional<int> received = 0;
  std::thread waiter([&, r = std::move(receiver)]() mutable { received = r.receive(); });
  { auto gone = std::move(sender); }
  waiter.join();
  EXPECT_EQ(received, std::nullopt);
}

TEST(Channel, TryReceiveDoesNotWaitAndReadsEmptyAfterSendersAreGone) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
  constexpr int producers = 4;
  constexpr int per_producer = 2000;
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    // Each thread owns a copy, and the original goes below. If it stayed alive, the receive loop
    // would wait forever once the queue was drained.
    threads.emplace_back([p, s = sender] {
      for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(s.send({p, i}));
    });
  }
  { auto gone = std::move(sender); }
  std::vector<int> next(producers, 0);
  int total = 0;
  while (auto message = receiver.receive()) {
    auto [p, i] = *message;
    // Messages of different producers may interleave, but the numbers of one producer must come as
    // 0, 1, 2 and so on without a gap.
    EXPECT_EQ(i, next[p]) << "producer " << p;
    next[p] = i + 1;
    ++total;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(total, producers * per_producer);
}

TEST(Channel, OnArrivalIsCalledOnceForEachBatchThatFindsTheQueueEmpty) {
  auto [sender, receiver] = make_channel<int>();
  int calls = 0;
  receiver.on_arrival([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(sender.send(1));
  ASSERT_TRUE(sender.send(2));
  ASSERT_TRUE(sender.send(3));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(receiver.try_receive(), 1);
  // Not yet drained: the next message belongs to the same batch.
  ASSERT_TRUE(sender.send(4));
  EXPECT_EQ(calls, 1);
  // Takes 2, 3 and 4, so sending 5 finds an empty queue and makes the second call.
  while (receiver.try_receive()) {
  }
  ASSERT_TRUE(sender.send(5));
  EXPECT_EQ(calls, 2);
}

TEST(Channel, OnArrivalIsCalledAtOnceWhenMessagesAlreadyWait) {
  auto [sender, receiver] = make_channel<int>();
  ASSERT_TRUE(sender.send(1));
  int calls = 0;
  receiver.on_arrival([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  int replaced_calls = 0;
  // The replacement is called at once because 1 still waits. Sending 2 after the drain brings it
  // to two calls, while the first callback stays at one.
  receiver.on_arrival([&] { ++replaced_calls; });
  EXPECT_EQ(replaced_calls, 1);
  EXPECT_EQ(receiver.try_receive(), 1);
  ASSERT_TRUE(sender.send(2));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(replaced_calls, 2);
}

// The notification runs on the sending thread, outside the lock, so it may
// use the channel itself; and every message sent is announced by a call
// that follows it.
TEST(Channel, OnArrivalRunsOnTheSendingThreadOutsideTheLock) {
  auto [sender, receiver] = make_channel<int>();
  auto probe = sender;
  std::thread::id called_on;
  receiver.on_arrival([&] {
    called_on = std::this_thread::get_id();
    // Would deadlock if the channel's lock were held here.
    auto copy = probe;
  });
  std::thread::id sent_on;
  std::thread([&, s = std::move(sender)] {
    sent_on = std::this_thread::get_id();
    ASSERT_TRUE(s.send(1));
  }).join();
  EXPECT_EQ(called_on, sent_on);
  EXPECT_EQ(receiver.try_receive(), 1);
}

// Senders on other threads race the receiver, which drains after every
// notification and finally goes while they still send. Run under
// ThreadSanitizer by scripts/test.
TEST(Channel, NotifiedReceiverGoingWhileSendersRace) {
  constexpr int producers = 3;
  auto [sender, receiver] = make_channel<int>();
  auto notified = std::make_shared<std::atomic<int>>(0);
  receiver.on_arrival([notified] { notified->fetch_add(1); });
  std::atomic<bool> stop = false;
  std::atomic<int> delivered = 0;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, s = sender] {
      while (!stop.load()) {
        if (s.send(1)) delivered.fetch_add(1);
      }
    });
  }
  int received = 0;
  while (received < 2000) {
    if (receiver.try_receive()) ++received;
  }
  EXPECT_GE(notified->load(), 1);
  { auto gone = std::move(receiver); }
  // A producer has at most one send in progress, so three producers can add at most 3 calls after
  // this reading.
  const int calls_when_gone = notified->load();
  stop = true;
  for (auto& thread : threads) thread.join();
  // A producer raises `delivered` after send returns, so the count can lag behind `received` until
  // the threads are joined.
  EXPECT_GE(delivered.load(), received);
  // A send that found the receiver gone announces nothing; at most the
  // sends already past the lock when it went still call.
  EXPECT_LE(notified->load(), calls_when_gone + producers);
}

}  // namespace
}  // namespace orlune
