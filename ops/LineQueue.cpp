// TLineQueue: a bounded queue of texts and the thread that writes them out in order, with the
// count of what did not fit written where it went missing.
#include "LineQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <streambuf>

namespace {

using Clock = std::chrono::steady_clock;

// Queued texts are joined into one write up to this size (a pipe's atomic write).
constexpr size_t Batch = 4096;

// How long the end waits beyond the flush bound for a thread whose sink waits in short steps.
constexpr auto EndSlack = std::chrono::milliseconds(300);

size_t LinesIn(const std::string& text) {
  return std::max<size_t>(1, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace

struct TLineQueue::TState {
  struct TEntry {
    std::string Text;
    size_t Lines = 0;
    bool Notice = false;  // the count of dropped lines: its own loss is not counted again
  };

  TSink Sink;
  TDroppedLine Dropped;
  TBounds Bounds;

  std::mutex Mutex;
  std::condition_variable Wake, Ended;
  std::deque<TEntry> Queue;
  size_t Lines = 0, Bytes = 0;  // of what is queued
  unsigned long long Lost = 0;  // dropped since the last notice was queued
  bool Closing = false;
  bool Finished = false;
  Clock::time_point Deadline;

  // Under Mutex: the notice of what was lost, in the queue's order.
  void QueueNotice() {
    std::string text = Dropped(Lost);
    Lines += 1;
    Bytes += text.size();
    Queue.push_back({std::move(text), 1, true});
    Lost = 0;
  }

  // Under Mutex: whether the end has come and its time is up.
  bool OutOfTime() const { return Closing && Clock::now() >= Deadline; }

  // The text written whole; false when the output failed or the end's time ran out.
  bool WriteOut(const std::string& text, std::unique_lock<std::mutex>& lock) {
    for (size_t done = 0; done < text.size();) {
      const long n = Sink(std::string_view(text).substr(done));
      if (n < 0) return false;
      if (n == 0) {
        lock.lock();
        const bool late = OutOfTime();
        lock.unlock();
        if (late) return false;
        continue;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void Run() {
    std::unique_lock lock(Mutex);
    for (;;) {
      Wake.wait(lock, [this] { return !Queue.empty() || Lost > 0 || Closing; });
      // Past the end's time the owner may be gone: nothing of its is called any more.
      if (OutOfTime()) break;
      if (Queue.empty() && Lost > 0) QueueNotice();
      if (Queue.empty()) break;
      // What is queued goes out in pieces of up to a batch, each text whole.
      std::string batch;
      size_t lost = 0;  // what the batch's failure would lose, its notice aside
      do {
        TEntry& e = Queue.front();
        Lines -= e.Lines;
        Bytes -= e.Text.size();
        if (!e.Notice) lost += e.Lines;
        batch += e.Text;
        Queue.pop_front();
      } while (!Queue.empty() && batch.size() + Queue.front().Text.size() <= Batch);
      lock.unlock();
      const bool written = WriteOut(batch, lock);
      lock.lock();
      if (!written) Lost += lost;
    }
    Queue.clear();
    Finished = true;
    // Woken after the lock is let go; the state outlives the owner that waits, as this thread
    // holds it too.
    lock.unlock();
    Ended.notify_all();
  }
};

TLineQueue::TLineQueue(TSink sink, TDroppedLine dropped, TBounds bounds)
    : FState(std::make_shared<TState>()) {
  FState->Sink = std::move(sink);
  FState->Dropped = std::move(dropped);
  FState->Bounds = bounds;
  FThread = std::thread([state = FState] { state->Run(); });
}

TLineQueue::~TLineQueue() {
  std::unique_lock lock(FState->Mutex);
  FState->Closing = true;
  FState->Deadline = Clock::now() + FState->Bounds.Flush;
  FState->Wake.notify_all();
  const bool ended = FState->Ended.wait_until(lock, FState->Deadline + EndSlack,
                                              [this] { return FState->Finished; });
  lock.unlock();
  if (ended)
    FThread.join();
  else
    FThread.detach();
}

// The writing thread is woken after the lock is let go, so it does not wake into a lock still
// held; the state is held meanwhile, as a text written at once may be followed by the queue's end
// before the notify. An idle thread tells a loss at once.
bool TLineQueue::Put(std::string text) const {
  const std::shared_ptr<TState> state = FState;
  TState& s = *state;
  const size_t lines = LinesIn(text);
  bool queued;
  {
    std::lock_guard lock(s.Mutex);
    queued =
        !s.Closing && s.Lines + lines <= s.Bounds.Lines && s.Bytes + text.size() <= s.Bounds.Bytes;
    if (!queued) {
      s.Lost += lines;
    } else {
      if (s.Lost > 0) s.QueueNotice();
      s.Lines += lines;
      s.Bytes += text.size();
      s.Queue.push_back({std::move(text), lines, false});
    }
  }
  s.Wake.notify_one();
  return queued;
}

// Straight to the stream's buffer: the stream itself would first flush the stream tied to it (as
// std::cerr flushes std::cout), and wait on that one's reader too.
TLineQueue::TSink TLineQueue::ToStream(std::ostream& out) {
  return [buf = out.rdbuf()](std::string_view bytes) -> long {
    const std::streamsize n = buf->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (buf->pubsync() != 0 || n <= 0) return -1;
    return static_cast<long>(n);
  };
}
