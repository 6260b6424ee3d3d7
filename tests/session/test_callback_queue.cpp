// The session's callback queue: every poll in turn behind a slow callback, results never overtaken,
// and a callback that stalls keeping no more than its bound of polls waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CallbackQueue.h"

using namespace std::chrono_literals;

namespace {

// A callback that holds the queue's thread until it is let go, then what ran after it, in order.
struct THeldQueue {
  std::promise<void> Go;
  std::mutex M;
  std::vector<std::string> Ran;
  TCallbackQueue Queue;  // last: its thread ends before what its callbacks touch goes

  THeldQueue() {
    std::shared_future<void> go = Go.get_future().share();
    Queue.Post([go] { go.wait_for(30s); });
  }
  std::function<void()> Record(std::string what) {
    return [this, what] {
      std::lock_guard lock(M);
      Ran.push_back(what);
    };
  }
  // Lets the held callback go and waits for everything posted so far to have run.
  std::vector<std::string> Release() {
    auto done = std::make_shared<std::promise<void>>();
    Queue.Post([done] { done->set_value(); });
    Go.set_value();
    EXPECT_EQ(done->get_future().wait_for(30s), std::future_status::ready);
    std::lock_guard lock(M);
    return Ran;
  }
};

TEST(CallbackQueue, PollsWaitInTurnWithTheResultsBetweenThem) {
  THeldQueue q;
  q.Queue.PostPoll(q.Record("poll 1"));
  q.Queue.Post(q.Record("result"));
  q.Queue.PostPoll(q.Record("poll 2"));
  q.Queue.PostPoll(q.Record("poll 3"));
  EXPECT_EQ(q.Release(), (std::vector<std::string>{"poll 1", "result", "poll 2", "poll 3"}));
}

TEST(CallbackQueue, AStalledCallbackKeepsTheNewestPollsUpToItsBound) {
  THeldQueue q;
  q.Queue.Post(q.Record("result"));
  const size_t posted = TCallbackQueue::MaxWaitingPolls + 50;
  for (size_t i = 0; i < posted; ++i) q.Queue.PostPoll(q.Record(std::to_string(i)));
  std::vector<std::string> want = {"result"};
  for (size_t i = posted - TCallbackQueue::MaxWaitingPolls; i < posted; ++i)
    want.push_back(std::to_string(i));
  EXPECT_EQ(q.Release(), want);
}

}  // namespace
