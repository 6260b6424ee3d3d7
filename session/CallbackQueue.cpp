// The board session's callbacks, run in order on a thread of their own.
#include "CallbackQueue.h"

#include <algorithm>

TCallbackQueue::TCallbackQueue() : FThread([this] { Loop(); }) {}

TCallbackQueue::~TCallbackQueue() {
  Stop();
}

// Notified after the lock is let go, so the thread does not wake into a lock still held. The
// queue outlives every post (its owner posts and ends it), so the notify never outlives the queue.
void TCallbackQueue::Post(std::function<void()> f) {
  {
    std::lock_guard lock(FMutex);
    if (FStop) return;
    FItems.push_back({false, std::move(f)});
  }
  FWake.notify_one();
}

void TCallbackQueue::PostPoll(std::function<void()> f) {
  {
    std::lock_guard lock(FMutex);
    if (FStop) return;
    if (FPollsWaiting == MaxWaitingPolls) {
      FItems.erase(
          std::find_if(FItems.begin(), FItems.end(), [](const TItem& i) { return i.Poll; }));
      --FPollsWaiting;
    }
    FItems.push_back({true, std::move(f)});
    ++FPollsWaiting;
  }
  FWake.notify_one();
}

void TCallbackQueue::Stop() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
    FItems.clear();
    FPollsWaiting = 0;
  }
  FWake.notify_one();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TCallbackQueue::Loop() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FWake.wait(lock, [this] { return FStop || !FItems.empty(); });
    if (FStop) return;
    if (FItems.front().Poll) --FPollsWaiting;
    std::function<void()> f = std::move(FItems.front().Run);
    FItems.pop_front();
    lock.unlock();
    f();
    lock.lock();
  }
}
