#include "session/channel.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(Channel, ReceiverMayGoWhileSendersRun) {
  std::atomic<int> dropped{0};
  std::vector<std::thread> threads;
  {
    auto [sender, receiver] = makeChannel<WorkerMessage>();
    for (int s = 0; s < 3; ++s)
      threads.emplace_back([clone = sender, &dropped] {
        for (int i = 0; i < 5000; ++i)
          if (!clone.send(Progress{"x", std::nullopt})) ++dropped;
      });
    receiver.tryReceive();
  }
  for (std::thread& t : threads) t.join();
  SUCCEED() << dropped << " sends dropped after the receiver went away";
}

}  // namespace
}  // namespace vexto::session
