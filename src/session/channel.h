#pragma once
// The worker channel: an unbounded FIFO with one receiving end and any number of sending ends. Sending
// never blocks; a message sent after the receiving end is gone is dropped. The receiver either polls (the
// window, once a frame) or waits (the console program, which has nothing else to do).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "session/worker_message.h"

namespace vexto::session {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable arrived;  // signalled on every send
  std::deque<T> queue;
  bool receiverGone = false;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  // Returns false when the receiver is gone (the message is dropped); callers may ignore it.
  bool send(T message) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiverGone) return false;
      state_->queue.push_back(std::move(message));
    }
    state_->arrived.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiverGone = true;
    state_->queue.clear();
  }
  // The oldest waiting message, without waiting.
  std::optional<T> tryReceive() {
    std::lock_guard lock(state_->mutex);
    return popFront();
  }
  // The oldest message, waiting for one to arrive for at most timeout; nothing when none came in time.
  template <class Rep, class Period>
  std::optional<T> receiveFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_for(lock, timeout, [this] { return !state_->queue.empty(); });
    return popFront();
  }

 private:
  std::optional<T> popFront() {
    if (state_->queue.empty()) return std::nullopt;
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> makeChannel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

using WorkerSender = Sender<WorkerMessage>;
using WorkerReceiver = Receiver<WorkerMessage>;

}  // namespace vexto::session
