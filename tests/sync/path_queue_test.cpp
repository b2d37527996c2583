/*
 * Tests the queue that make_path_queue returns. Copies of PathSender all feed one PathReceiver,
 * which gets paths in send order with duplicates kept. The receiver reports closed only when no
 * sender is left and nothing is queued. send returns false once the receiver is gone or when the
 * sender is empty. receive_until either takes a path sent from another thread or returns nullopt
 * at its deadline.
 */
#include "sync/path_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace quelto::sync {
namespace {

using namespace std::chrono;

// The path an item holds, if it holds one.
std::optional<std::filesystem::path> path_of(std::optional<QueuedItem> item) {
  // An empty optional and an item holding another alternative both give nullopt, so a comparison
  // with a path fails in either case.
  if (!item || !std::holds_alternative<std::filesystem::path>(*item)) return std::nullopt;
  return std::get<std::filesystem::path>(std::move(*item));
}

TEST(PathQueue, KeepsOrderAndDuplicatesAcrossSenders) {
  auto [sender, receiver] = make_path_queue();
  const PathSender other = sender;
  EXPECT_TRUE(sender.send("/f/a"));
  EXPECT_TRUE(other.send("/f/b"));
  EXPECT_TRUE(sender.send("/f/a"));
  for (const char* expected : {"/f/a", "/f/b", "/f/a"}) EXPECT_EQ(path_of(receiver.try_receive()), expected);
  EXPECT_EQ(path_of(receiver.try_receive()), std::nullopt);
  EXPECT_FALSE(receiver.closed());
}

TEST(PathQueue, ClosesWhenTheLastSenderIsGoneAndItIsEmpty) {
  auto [sender, receiver] = make_path_queue();
  sender.send("/f/a");
  {
    const PathSender copy = sender;
    { [[maybe_unused]] const PathSender moved = std::move(sender); }
    EXPECT_FALSE(receiver.closed());  // the copy is left
  }
  EXPECT_FALSE(receiver.closed());  // a path left
  EXPECT_EQ(path_of(receiver.try_receive()), "/f/a");
  // No sender is left and the queue is now empty, so both conditions for closed hold.
  EXPECT_TRUE(receiver.closed());
  EXPECT_EQ(path_of(receiver.receive_until(steady_clock::now() + 10s)), std::nullopt);  // returns at once
}

TEST(PathQueue, SendAfterTheReceiverIsGoneIsDropped) {
  auto [sender, receiver] = make_path_queue();
  sender.send("/f/queued");
  { const PathReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("/f/late"));
  EXPECT_FALSE(PathSender().send("/f/nowhere"));  // an empty end, as the engine holds while stopped
}

TEST(PathQueue, WaitingReceiverWakesForAPathFromAnotherThread) {
  auto [sender, receiver] = make_path_queue();
  // The producer holds its own copy of the sender. Because `sender` still lives here, the queue
  // stays open after that copy ends, so the second receive waits out its 10 ms deadline instead of
  // returning as closed.
  std::jthread producer([s = sender] { s.send("/f/a"); });
  EXPECT_EQ(path_of(receiver.receive_until(steady_clock::now() + 30s)), "/f/a");
  EXPECT_EQ(path_of(receiver.receive_until(steady_clock::now() + 10ms)), std::nullopt);  // deadline passes
}

}  // namespace
}  // namespace quelto::sync
