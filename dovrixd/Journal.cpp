// dovrixd's log lines: level prefixes for the journal, the local time for a terminal; written by
// the queue's thread, which waits for the output in short steps so that it can always end.
#include "Journal.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace {

// How long one wait for the output lasts before the queue's thread looks whether it must end.
constexpr int OutputWaitMs = 100;

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connected stdout/stderr to.
bool IsJournal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  // The variable is inherited, so its presence alone proves nothing: a descriptor redirected to a
  // file has another device or inode and gets time stamps instead.
  return ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// Once the output is ready, an ordinary blocking write of at most PIPE_BUF bytes: a pipe that
// polls writable has room for that much, so the write does not wait.
long WriteSome(int fd, std::string_view bytes) {
  pollfd p{fd, POLLOUT, 0};
  const int ready = ::poll(&p, 1, OutputWaitMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0 || (p.revents & POLLNVAL)) return -1;
  const ssize_t n = ::write(fd, bytes.data(), std::min<size_t>(bytes.size(), PIPE_BUF));
  if (n >= 0) return n;
  return errno == EINTR || errno == EAGAIN ? 0 : -1;
}

// The prefix of a line at this level, written now.
std::string Prefix(bool toJournal, TLevel level) {
  char mark[16];
  if (toJournal) {
    std::snprintf(mark, sizeof mark, "<%d>", static_cast<int>(level));
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::snprintf(mark, sizeof mark, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
  }
  return mark;
}

}  // namespace

TJournal::TJournal(int fd)
    : FToJournal(IsJournal(fd)),
      FQueue([fd](std::string_view bytes) { return WriteSome(fd, bytes); },
             [toJournal = FToJournal](unsigned long long dropped) {
               return Prefix(toJournal, TLevel::Warning) + std::to_string(dropped) +
                      (dropped == 1 ? " log line" : " log lines") +
                      " dropped: the log's reader did not keep up\n";
             }) {}

void TJournal::Write(TLevel level, const std::string& text) const {
  const std::string prefix = Prefix(FToJournal, level);
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += prefix + line + "\n";
  if (!out.empty()) FQueue.Put(std::move(out));
}
