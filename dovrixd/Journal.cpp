// dovrixd's log lines: level prefixes for the journal, the local time for a terminal.
#include "Journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace {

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

}  // namespace

TJournal::TJournal(int fd) : FFd(fd), FToJournal(IsJournal(fd)) {}

// Prefixes every line of the text: a Warning of "a\nb" goes to the journal as "<4>a" and "<4>b".
// An empty text yields no line and writes nothing.
void TJournal::Write(TLevel level, const std::string& text) const {
  std::string prefix;
  if (FToJournal) {
    char mark[16];
    std::snprintf(mark, sizeof mark, "<%d>", static_cast<int>(level));
    prefix = mark;
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min,
                  local.tm_sec);
    prefix = stamp;
  }
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += prefix + line + "\n";
  // Goes on after a partial write from the first byte not yet taken. An interrupted call is
  // repeated; on another error the rest is dropped and the caller is not told.
  for (size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(FFd, out.data() + done, out.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}
