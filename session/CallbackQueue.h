// TCallbackQueue: runs the board session's callbacks in order on a thread of its own, so that the
// thread that talks to the board never waits on a callback (a log on a stalled pipe, a lock held
// elsewhere). Polls come often and only the newest matters: one still waiting is dropped for a
// newer one, which goes to the end of the queue so that it never overtakes a result before it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TCallbackQueue {
 public:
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
  bool FStop = false;
  std::thread FThread;
};
