#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  auto result = sender.send(std::make_unique<std::string>("kept"));
  ASSERT_FALSE(result.has_value());
  ASSERT_NE(result.error(), nullptr);
  EXPECT_EQ(*result.error(), "kept");
}

TEST(Channel, DroppingTheReceiverReleasesQueuedMessages) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  auto payload = std::make_shared<int>(1);
  ASSERT_TRUE(sender.send(payload));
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
    threads.emplace_back([p, s = sender] {
      for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(s.send({p, i}));
    });
  }
  { auto gone = std::move(sender); }
  std::vector<int> next(producers, 0);
  int total = 0;
  while (auto message = receiver.receive()) {
    auto [p, i] = *message;
    EXPECT_EQ(i, next[p]) << "producer " << p;
    next[p] = i + 1;
    ++total;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(total, producers * per_producer);
}

}  // namespace
}  // namespace orlune
