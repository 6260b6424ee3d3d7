// TLineQueue over a real pipe: a reader that stalls never holds up whoever hands lines in, what
// did not fit is counted where it went missing, an output that fails is not tried without end,
// and the end never waits on a stalled reader for good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "LineQueue.h"
#include "WaitUntil.h"

namespace line_queue_test {

// A pipe at its smallest, full before the queue writes to it; the test reads it when it wants.
class StalledPipe {
 public:
  StalledPipe() {
    EXPECT_EQ(::pipe2(FFd, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(FFd[1], F_SETPIPE_SZ, 4096);
    const std::string filling(4096, '\n');
    while (::write(FFd[1], filling.data(), filling.size()) > 0) {
    }
    ::fcntl(FFd[1], F_SETFL, 0);  // the queue's writes wait as an ordinary output's would
  }
  ~StalledPipe() {
    for (int fd : FFd) ::close(fd);
  }
  // Ordinary blocking writes, counted as they begin.
  TLineQueue::TSink Sink() {
    return [this](std::string_view b) -> long {
      ++Writes;
      return ::write(FFd[1], b.data(), b.size());
    };
  }
  // Hands the queue a first line and waits until its thread waits in the write.
  void Stall(const TLineQueue& queue) {
    ASSERT_TRUE(queue.Put("first\n"));
    ASSERT_TRUE(WaitUntil([&] { return Writes > 0; }));
  }
  std::atomic<int> Writes{0};
  // All read so far, its filling left out.
  std::string Drain() {
    char buf[4096];
    for (ssize_t n; (n = ::read(FFd[0], buf, sizeof buf)) > 0;) FGot.append(buf, n);
    return FGot.substr(std::min(FGot.size(), FGot.find_first_not_of('\n')));
  }

 private:
  int FFd[2] = {-1, -1};
  std::string FGot;
};

std::string Dropped(unsigned long long n) {
  return "dropped " + std::to_string(n) + "\n";
}

TEST(LineQueue, AStalledReaderCostsLinesNeverAWait) {
  StalledPipe pipe;
  TLineQueue queue(pipe.Sink(), Dropped, {.Lines = 100, .Bytes = 1 << 20});
  pipe.Stall(queue);
  std::string expected = "first\n";
  for (int i = 0; i < 150; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    EXPECT_EQ(queue.Put(line), i < 100) << i;
    if (i < 100) expected += line;
  }
  expected += Dropped(50);
  ASSERT_TRUE(WaitUntil([&] { return pipe.Drain() == expected; })) << pipe.Drain();
  // Writing goes on: the next line comes after the count.
  EXPECT_TRUE(queue.Put("after\n"));
  ASSERT_TRUE(WaitUntil([&] { return pipe.Drain() == expected + "after\n"; })) << pipe.Drain();
}

TEST(LineQueue, TheByteBoundDropsWholeTextsAndTheCountTakesTheirPlace) {
  StalledPipe pipe;
  TLineQueue queue(pipe.Sink(), Dropped, {.Lines = 1000, .Bytes = 1000});
  pipe.Stall(queue);
  const std::string text = std::string(99, 'x') + "\n";
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(queue.Put(text));
  EXPECT_FALSE(queue.Put("y\n"));
  EXPECT_FALSE(queue.Put("a\nb\n"));  // two lines more
  std::string expected = "first\n";
  for (int i = 0; i < 10; ++i) expected += text;
  ASSERT_TRUE(WaitUntil([&] { return pipe.Drain() == expected + Dropped(3); })) << pipe.Drain();
}

TEST(LineQueue, AnOutputThatFailsIsNotTriedWithoutEnd) {
  std::atomic<int> writes{0};
  {
    TLineQueue queue(
        [&](std::string_view b) -> long {
          ++writes;
          return ::write(-1, b.data(), b.size());  // EBADF, as on a closed output
        },
        Dropped);
    for (int i = 0; i < 10; ++i) queue.Put("line\n");
  }
  // At most each text and one count after it.
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 20);
}

TEST(LineQueue, TheEndDoesNotWaitForAReaderThatDoesNotRead) {
  StalledPipe pipe;
  {
    TLineQueue queue(pipe.Sink(), Dropped, {.Flush = std::chrono::milliseconds(100)});
    pipe.Stall(queue);
    for (int i = 0; i < 10; ++i) queue.Put("line\n");
  }
  // Reached: the queue is gone while its thread's write still waits. Read, that write ends, and
  // nothing more is written.
  ASSERT_TRUE(WaitUntil([&] { return pipe.Drain() == "first\n"; })) << pipe.Drain();
  EXPECT_EQ(pipe.Writes, 1);
}

}  // namespace line_queue_test
