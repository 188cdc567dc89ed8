#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace vexto::platform {

Threads::~Threads() {
  joinThreads();
}

bool Threads::startThread(std::function<void()> work) {
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::vector<Started> finished;
  {
    const std::lock_guard lock(mutex_);
    try {
      std::thread thread([work = std::move(work), returned] {
        work();
        *returned = true;
      });
      // Threads whose work is done are only exiting: joined below, so a long-lived window keeps a short list.
      std::erase_if(started_, [&finished](Started& s) {
        if (!*s.returned) return false;
        finished.push_back(std::move(s));
        return true;
      });
      started_.push_back({std::move(thread), std::move(returned)});
    } catch (const std::system_error&) {
      return false;
    }
  }
  for (Started& s : finished) s.thread.join();
  return true;
}

bool Threads::joinThreads(std::optional<std::chrono::milliseconds> bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound.value_or(std::chrono::milliseconds(0));
  for (;;) {
    std::vector<Started> taken;
    {
      const std::lock_guard lock(mutex_);
      taken.swap(started_);
    }
    if (taken.empty()) return true;  // and none was started meanwhile
    if (!bound) {
      for (Started& s : taken) s.thread.join();
      continue;
    }
    // std::thread has no join with a time-out: a joiner joins, and this thread waits for it as long as
    // allowed. Past that the joiner is kept in the list like any thread, so a later wait still covers it.
    struct Done {
      std::mutex mutex;
      std::condition_variable changed;
      std::shared_ptr<std::atomic<bool>> all = std::make_shared<std::atomic<bool>>(false);
    };
    auto done = std::make_shared<Done>();
    auto list = std::make_shared<std::vector<Started>>(std::move(taken));
    std::thread joiner;
    try {
      joiner = std::thread([list, done] {
        for (Started& s : *list) s.thread.join();
        const std::lock_guard lock(done->mutex);
        *done->all = true;
        done->changed.notify_all();
      });
    } catch (const std::system_error&) {
      for (Started& s : *list) s.thread.join();  // no thread to spare: waited for here, past the bound
      continue;
    }
    std::unique_lock lock(done->mutex);
    if (!done->changed.wait_until(lock, deadline, [&done] { return done->all->load(); })) {
      lock.unlock();
      const std::lock_guard keep(mutex_);
      started_.push_back({std::move(joiner), done->all});
      return false;
    }
    lock.unlock();
    joiner.join();  // only its exit is left
  }
}

std::chrono::steady_clock::time_point Threads::now() {
  return std::chrono::steady_clock::now();
}

void Threads::sleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace vexto::platform
