#include "session/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vexto::session {
namespace {

TEST(Channel, DeliversInSendOrderWithoutWaiting) {
  auto [sender, receiver] = makeChannel<WorkerMessage>();
  EXPECT_FALSE(receiver.tryReceive());
  const WorkerSender clone = sender;
  EXPECT_TRUE(sender.send(Progress{"a", 0.1f}));
  EXPECT_TRUE(clone.send(Progress{"b", std::nullopt}));
  EXPECT_TRUE(sender.send(InstallResult{std::vector<std::string>{"done"}}));
  auto first = receiver.tryReceive();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<Progress>(*first).text, "a");
  EXPECT_EQ(std::get<Progress>(*receiver.tryReceive()).fraction, std::nullopt);
  EXPECT_EQ(std::get<InstallResult>(*receiver.tryReceive()).lines->front(), "done");
  EXPECT_FALSE(receiver.tryReceive());
}

TEST(Channel, SendAfterTheReceiverIsGoneIsDropped) {
  auto channel = std::make_unique<std::pair<WorkerSender, WorkerReceiver>>(makeChannel<WorkerMessage>());
  const WorkerSender sender = channel->first;
  EXPECT_TRUE(sender.send(Progress{"queued", 0.0f}));
  channel.reset();
  EXPECT_FALSE(sender.send(Progress{"dropped", 0.0f}));
}

// Run under TSan too: many senders against one draining receiver, and a receiver that goes away mid-stream.
TEST(Channel, ConcurrentSendersKeepTheirOwnOrder) {
  constexpr int SENDERS = 4;
  constexpr int PER_SENDER = 2000;
  auto [sender, receiver] = makeChannel<WorkerMessage>();
  std::vector<std::thread> threads;
  for (int s = 0; s < SENDERS; ++s)
    threads.emplace_back([clone = sender, s] {
      for (int i = 0; i < PER_SENDER; ++i) clone.send(Progress{std::to_string(s), static_cast<float>(i)});
    });
  std::vector<int> next(SENDERS, 0);
  int received = 0;
  while (received < SENDERS * PER_SENDER) {
    if (auto message = receiver.tryReceive()) {
      const auto& progress = std::get<Progress>(*message);
      const int s = std::stoi(progress.text);
      EXPECT_EQ(static_cast<int>(*progress.fraction), next[s]);
      next[s] = static_cast<int>(*progress.fraction) + 1;
      ++received;
    } else {
      std::this_thread::yield();
    }
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(receiver.tryReceive());
}

// The receiver goes away while every sender is mid-stream: each sender sees its sends accepted up to a
// point and dropped from then on, never one accepted after one was dropped.
TEST(Channel, ReceiverMayGoWhileSendersRun) {
  constexpr int SENDERS = 3;
  constexpr int AFTER_DROP = 100;
  struct Tally {
    int accepted = 0;
    int dropped = 0;
    bool acceptedAfterDrop = false;
  };
  std::vector<Tally> tallies(SENDERS);
  std::vector<std::thread> threads;
  {
    auto [sender, receiver] = makeChannel<WorkerMessage>();
    for (int s = 0; s < SENDERS; ++s)
      threads.emplace_back([clone = sender, &tally = tallies[s], s] {
        // Sends until the receiver is gone, then a few more.
        for (int i = 0; tally.dropped < AFTER_DROP; ++i) {
          if (clone.send(Progress{std::to_string(s), static_cast<float>(i)})) {
            ++tally.accepted;
            if (tally.dropped != 0) tally.acceptedAfterDrop = true;
          } else {
            ++tally.dropped;
          }
        }
      });
    // Gone only once every sender has been heard from.
    std::set<std::string> heard;
    while (heard.size() < SENDERS) {
      const auto message = receiver.receiveFor(std::chrono::seconds(30));
      if (!message) {
        ADD_FAILURE() << "a sender was never heard from";
        break;
      }
      heard.insert(std::get<Progress>(*message).text);
    }
  }
  for (std::thread& t : threads) t.join();
  for (const Tally& tally : tallies) {
    EXPECT_GE(tally.accepted, 1);
    EXPECT_EQ(tally.dropped, AFTER_DROP);
    EXPECT_FALSE(tally.acceptedAfterDrop);
  }
}

TEST(Channel, ReceiveForWaitsAtMostItsTime) {
  auto [sender, receiver] = makeChannel<WorkerMessage>();
  EXPECT_FALSE(receiver.receiveFor(std::chrono::milliseconds(1)));
  EXPECT_FALSE(receiver.receiveFor(std::chrono::milliseconds(0)));
  EXPECT_TRUE(sender.send(Progress{"a", std::nullopt}));
  EXPECT_TRUE(sender.send(Progress{"b", std::nullopt}));
  // What is waiting comes at once, oldest first.
  EXPECT_EQ(std::get<Progress>(*receiver.receiveFor(std::chrono::milliseconds(0))).text, "a");
  EXPECT_EQ(std::get<Progress>(*receiver.receiveFor(std::chrono::hours(1))).text, "b");
  EXPECT_FALSE(receiver.tryReceive());
}

// Two threads take turns through two channels, each waiting for the other's message without a time limit
// worth the name: a send that failed to wake a waiting receiver would hang here until the test times out.
TEST(Channel, ASendWakesTheWaitingReceiver) {
  constexpr int ROUNDS = 2000;
  constexpr auto FOREVER = std::chrono::hours(1);
  auto [pingSender, pingReceiver] = makeChannel<WorkerMessage>();
  auto [pongSender, pongReceiver] = makeChannel<WorkerMessage>();
  std::thread echo([&pings = pingReceiver, pongs = pongSender] {
    for (;;) {
      auto ping = pings.receiveFor(FOREVER);
      if (!ping || std::get<Progress>(*ping).text == "stop") return;
      pongs.send(std::move(*ping));
    }
  });
  int answered = 0;
  for (int i = 0; i < ROUNDS; ++i) {
    pingSender.send(Progress{std::to_string(i), std::nullopt});
    const auto pong = pongReceiver.receiveFor(FOREVER);
    if (!pong || std::get<Progress>(*pong).text != std::to_string(i)) break;
    ++answered;
  }
  pingSender.send(Progress{"stop", std::nullopt});
  echo.join();
  EXPECT_EQ(answered, ROUNDS);
}

}  // namespace
}  // namespace vexto::session
