// TLineQueue: text lines written out by a thread of their own, so that whoever hands them in (a
// board session's thread, a keeper under its lock) never waits on the output's reader. The queue
// is bounded in lines and in bytes; what does not fit is dropped and counted, and one line saying
// how many went missing takes their place. Standard library only; what writes the bytes (a file
// descriptor, a stream) is the owner's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class TLineQueue {
 public:
  // Writes out a part of the bytes and returns how many it wrote: 0 when the output took none
  // within a short wait (it is asked again), -1 when the output failed (the rest of that text is
  // dropped). Called from the queue's thread only.
  using TSink = std::function<long(std::string_view bytes)>;
  // The line, with its end, that stands where `dropped` lines went missing.
  using TDroppedLine = std::function<std::string(unsigned long long dropped)>;

  struct TBounds {
    size_t Lines = 1000;
    size_t Bytes = 256 * 1024;
    // At the end, what is still queued is written for at most this long.
    std::chrono::milliseconds Flush{1000};
  };

  TLineQueue(TSink sink, TDroppedLine dropped, TBounds bounds);
  TLineQueue(TSink sink, TDroppedLine dropped)
      : TLineQueue(std::move(sink), std::move(dropped), TBounds{}) {}
  // Writes what is queued for at most the flush bound, then ends the thread. A thread still
  // inside a write that does not return by then (an output that blocks without a wait of its
  // own) is left to end with the process; it holds nothing of this object's owner.
  ~TLineQueue();
  TLineQueue(const TLineQueue&) = delete;
  TLineQueue& operator=(const TLineQueue&) = delete;

  // Queues text of whole lines, written out in one piece after everything queued before it; safe
  // from any thread, and never waits on the output. False when it was dropped: the queue is full.
  bool Put(std::string text) const;

  // A sink over a stream's buffer: each piece written and flushed, without the stream tied to it
  // (std::cerr's std::cout) being flushed first; an output that fails fails.
  static TSink ToStream(std::ostream& out);

 private:
  struct TState;
  std::shared_ptr<TState> FState;
  std::thread FThread;
};
