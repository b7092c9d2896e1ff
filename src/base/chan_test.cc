/*
 * Exercises the channel's order, closing, blocking, direct hand-over and stop signal, first with
 * one or two threads and then with many. Threads that may block are std::jthread objects declared
 * after the channel they use, so they are joined before it is destroyed. A wait that never ends
 * therefore shows up as a hanging test, not as a failed expectation.
 */
#include "base/chan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv::base {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::Optional;

TEST(Chan, KeepsOrderUpToCapacity) {
  Chan<std::string> ch(3);
  EXPECT_TRUE(ch.TrySend("a"));
  EXPECT_TRUE(ch.Send("b"));
  EXPECT_TRUE(ch.TrySend("c"));
  EXPECT_FALSE(ch.TrySend("d"));
  EXPECT_EQ(ch.Size(), 3u);
  EXPECT_THAT(ch.Recv(), Optional(std::string("a")));
  EXPECT_TRUE(ch.TrySend("e"));
  std::vector<std::string> rest;
  while (auto v = ch.TryRecv()) rest.push_back(*v);
  EXPECT_THAT(rest, ElementsAre("b", "c", "e"));
  EXPECT_EQ(ch.RecvFor(milliseconds(1)), std::nullopt);
  EXPECT_FALSE(ch.IsClosed());
}

TEST(Chan, ClosedChannelRefusesSendsAndDrainsWhatItHolds) {
  // A move-only element type also proves that values are moved through the channel, not copied.
  Chan<std::unique_ptr<int>> ch(4);
  ASSERT_TRUE(ch.Send(std::make_unique<int>(1)));
  ASSERT_TRUE(ch.Send(std::make_unique<int>(2)));
  ch.Close();
  ch.Close();
  EXPECT_TRUE(ch.IsClosed());
  EXPECT_FALSE(ch.Send(std::make_unique<int>(3)));
  EXPECT_FALSE(ch.TrySend(std::make_unique<int>(4)));
  EXPECT_EQ(*ch.Recv().value(), 1);
  // The hour is never spent: a value already queued, or a closed and drained channel, ends the
  // call at once.
  EXPECT_EQ(*ch.RecvFor(std::chrono::hours(1)).value(), 2);
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_EQ(ch.RecvFor(std::chrono::hours(1)), std::nullopt);
}

TEST(Chan, CloseWakesBlockedSendersAndReceivers) {
  Chan<int> full(1);
  ASSERT_TRUE(full.Send(0));
  Chan<int> empty(1);
  // The send may start before or after the close; it fails in both cases, because nothing ever
  // takes the value that fills the channel.
  std::jthread sender([&] { EXPECT_FALSE(full.Send(1)); });
  std::jthread receiver([&] { EXPECT_EQ(empty.Recv(), std::nullopt); });
  full.Close();
  empty.Close();
}

TEST(Chan, BlockedSendProceedsOnceThereIsRoom) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  std::jthread sender([&] { EXPECT_TRUE(ch.Send(2)); });
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.Recv(), 2);
}

TEST(Chan, CapacityZeroHandsOverOnlyToAWaitingReceiver) {
  Chan<int> ch(0);
  // With capacity 0 and nobody waiting, the room is 0, so even the first value is refused.
  EXPECT_FALSE(ch.TrySend(1));
  std::jthread receiver([&] { EXPECT_EQ(ch.Recv(), 7); });
  while (!ch.TrySend(7)) std::this_thread::yield();
  // After the join the receiver's lent slot is gone, so the next TrySend must fail again.
  receiver.join();
  EXPECT_FALSE(ch.TrySend(8));
  EXPECT_EQ(ch.Size(), 0u);

  std::jthread sender([&] { EXPECT_TRUE(ch.Send(9)); });
  EXPECT_EQ(ch.Recv(), 9);
}

TEST(Chan, WaitsEndWhenTheStopSignalCloses) {
  Chan<int> full(1);
  ASSERT_TRUE(full.Send(0));
  Chan<int> empty(1);
  Sem stop;
  std::jthread sender([&] { EXPECT_FALSE(full.Send(1, stop)); });
  std::jthread receiver([&] { EXPECT_EQ(empty.Recv(stop), std::nullopt); });
  stop.Close();
  // Both threads must be done before the receive below: it makes room, and a sender still on its
  // way could then succeed despite the stop signal.
  sender.join();
  receiver.join();
  EXPECT_FALSE(full.IsClosed());
  EXPECT_EQ(full.Size(), 1u);
  // Once stopped, a value already there is still taken, and nothing waits.
  EXPECT_EQ(full.Recv(stop), 0);
  EXPECT_EQ(full.Recv(stop), std::nullopt);
}

// Many producers and consumers: every value that a send accepted is received
// exactly once, whatever the capacity.
class ChanStress : public ::testing::TestWithParam<size_t> {};

// Consumers start first and outlive the producers, because blocked sends need someone to make
// room. Each value is unique and indexes its own counter, so a lost or doubled value can be told
// apart.
TEST_P(ChanStress, EveryAcceptedValueArrivesOnce) {
  constexpr int kProducers = 8;
  constexpr int kConsumers = 6;
  constexpr int kPerProducer = 2000;
  Chan<int> ch(GetParam());
  Sem stop;
  std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
  std::atomic<int> accepted{0};
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.emplace_back([&, c] {
        for (;;) {
          std::optional<int> v;
          // The consumers are split evenly over the three ways to receive, two threads each.
          switch (c % 3) {
            case 0:
              v = ch.Recv();
              break;
            case 1:
              v = ch.Recv(stop);
              break;
            default:
              v = ch.RecvFor(milliseconds(1));
              // While the channel is open, an empty result is just a timeout.
              if (!v && !ch.IsClosed()) continue;
          }
          if (!v) {
            // A timed receive can give up just before a last value and the close arrive, so being
            // closed does not yet mean being drained.
            if (ch.IsClosed() && ch.Size() == 0) return;
            continue;
          }
          ++seen[*v];
        }
      });
    }
    {
      std::vector<std::jthread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
          for (int i = 0; i < kPerProducer; ++i) {
            // Producer 3 sends 6000 to 7999, so no two producers share a value.
            const int v = p * kPerProducer + i;
            bool ok = (i % 4 == 0) ? ch.TrySend(v) : (i % 4 == 1) ? ch.Send(v, stop) : ch.Send(v);
            if (ok) ++accepted;
          }
        });
      }
    }
    // The producers were joined at the end of their block, so no send can meet the closed channel;
    // the consumers drain the rest and return.
    ch.Close();
  }
  int total = 0;
  for (const auto& s : seen) {
    EXPECT_LE(s.load(), 1);
    total += s.load();
  }
  EXPECT_EQ(total, accepted.load());
  // Only every fourth send may be refused, so at least 12000 of the 16000 are accepted, well over
  // the 8000 asked for here.
  EXPECT_GT(accepted.load(), kProducers * kPerProducer / 2);
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChanStress, ::testing::Values(0, 1, 16));

TEST(Chan, ClosingUnderBlockedSendersLosesNoAcceptedValue) {
  Chan<int> ch(2);
  std::atomic<int> accepted{0};
  {
    std::vector<std::jthread> senders;
    for (int i = 0; i < 16; ++i) {
      senders.emplace_back([&, i] {
        if (ch.Send(i)) ++accepted;
      });
    }
    while (ch.Size() < 2) std::this_thread::yield();
    // Nothing receives until the senders are joined, so two values fill the channel and the other
    // sends, blocked or still to start, return false.
    ch.Close();
  }
  int received = 0;
  while (ch.Recv()) ++received;
  EXPECT_EQ(received, accepted.load());
  EXPECT_GE(received, 2);
}

}  // namespace
}  // namespace qv::base
