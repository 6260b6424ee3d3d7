// TCallbackQueue: runs the board session's callbacks in order on a thread of its own, so that the
// thread that talks to the board never waits on a callback (a log on a stalled pipe, a lock held
// elsewhere). Every poll is handed over in turn, so that a state the board held for one poll only
// (a watchdog that fell back and was armed again, an input on for a moment) reaches a callback
// that was slow for a while; a callback that stalls keeps at most MaxWaitingPolls of them waiting,
// the oldest dropped first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TCallbackQueue {
 public:
  static constexpr size_t MaxWaitingPolls = 100;  // 10 s of polls at the window's pace

  TCallbackQueue();
  // Ends the thread: a callback running finishes, those not yet run are dropped.
  ~TCallbackQueue();
  TCallbackQueue(const TCallbackQueue&) = delete;
  TCallbackQueue& operator=(const TCallbackQueue&) = delete;

  void Post(std::function<void()> f);
  void PostPoll(std::function<void()> f);
  // As the destructor; later posts are dropped.
  void Stop();

 private:
  struct TItem {
    bool Poll;
    std::function<void()> Run;
  };
  void Loop();

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<TItem> FItems;
  size_t FPollsWaiting = 0;
  bool FStop = false;
  std::thread FThread;
};
