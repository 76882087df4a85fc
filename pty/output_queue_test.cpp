/*
 * Checks both ends of the bounded queue against each other: blocking at capacity, order of
 * delivery, closing, release of a sender when the receiver goes, and wakeups. Two tests run the
 * sender on its own thread and use short sleeps to let it block; the others stay on one thread,
 * with a capacity they never fill.
 */
#include "pty/output_queue.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "pty/pty_test_support.h"

namespace pty {
namespace {

using namespace std::chrono_literals;

Chunk chunk_of(std::uint8_t value) { return Chunk(1, value); }

TEST(OutputQueue, AFullQueueHoldsTheSenderBackAndLosesNothing) {
  auto queue = std::make_shared<OutputQueue>(4);
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(queue->send(chunk_of(static_cast<std::uint8_t>(i))).delivered);
      ++sent;
    }
    queue->close_sender();
  });
  // The sender stops at the capacity until something is received.
  auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  while (sent < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // `sent` counts only sends that have returned, so it stays at 4 while the fifth send blocks; the
  // pause gives a send that wrongly gets through time to show.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sent.load(), 4);

  // `receive` yields no value only after `close_sender` and the last chunk, which is what ends the
  // loop below.
  std::vector<std::uint8_t> received;
  while (auto chunk = queue->receive()) received.push_back(chunk->front());
  sender.join();
  EXPECT_EQ(received, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(queue->closed());
}

TEST(OutputQueue, ClosedOnlyOnceTheSenderIsDoneAndEverythingIsReceived) {
  OutputQueue queue(8);
  ASSERT_TRUE(queue.send(chunk_of(1)).delivered);
  queue.close_sender();
  EXPECT_FALSE(queue.closed());
  EXPECT_TRUE(queue.try_receive().has_value());
  EXPECT_TRUE(queue.closed());
  EXPECT_FALSE(queue.try_receive().has_value());
  EXPECT_FALSE(queue.receive().has_value());
}

TEST(OutputQueue, DroppingTheReceiverReleasesAWaitingSender) {
  auto queue = std::make_shared<OutputQueue>(1);
  auto receiver = std::make_unique<OutputReceiver>(queue);
  ASSERT_TRUE(queue->send(chunk_of(1)).delivered);
  // Starts as true so that the final false can only come from the released send.
  std::atomic<bool> result{true};
  std::thread sender([&] { result = queue->send(chunk_of(2)).delivered; });
  std::this_thread::sleep_for(10ms);
  receiver.reset();
  sender.join();
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(queue->send(chunk_of(3)).delivered);
}

TEST(OutputQueue, TellsTheSenderWhenTheReceiverNeedsWakingAndWakesOnSetAndClose) {
  OutputQueue queue(8);
  EXPECT_TRUE(queue.send(chunk_of(1)).was_empty);
  int wakeups = 0;
  queue.set_wakeup([&] { ++wakeups; });
  EXPECT_EQ(wakeups, 1) << "a chunk that came before the wakeup was set must not go unnoticed";
  EXPECT_FALSE(queue.send(chunk_of(2)).was_empty);
  EXPECT_EQ(wakeups, 1) << "sends never wake by themselves";
  while (queue.try_receive()) {
  }
  // The drain above emptied the queue, so this send reports an empty queue again, as the first one
  // did.
  EXPECT_TRUE(queue.send(chunk_of(3)).was_empty);
  queue.wake();
  EXPECT_EQ(wakeups, 2);
  queue.close_sender();
  EXPECT_EQ(wakeups, 3);
}

}  // namespace
}  // namespace pty
