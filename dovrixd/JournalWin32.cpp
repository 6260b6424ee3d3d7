// dovrixd's log lines on Windows: to a console or pipe with the local time, as on a terminal
// elsewhere; to the service's log file with the date, the time and the level of each line.
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <sstream>

#include "Journal.h"

namespace {

const char* LevelName(TLevel level) {
  switch (level) {
    case TLevel::Error:
      return "error";
    case TLevel::Warning:
      return "warning";
    case TLevel::Notice:
      return "notice";
    case TLevel::Info:
      return "info";
  }
  return "";
}

}  // namespace

// FToJournal: the lines go to a file (the service's log), not to a console or a pipe.
TJournal::TJournal(int fd) : FFd(fd), FToJournal(false) {
  struct _stat st {};
  FToJournal = ::_fstat(fd, &st) == 0 && (st.st_mode & _S_IFREG);
}

void TJournal::Write(TLevel level, const std::string& text) const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  char stamp[48];
  if (FToJournal)
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d %s: ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  LevelName(level));
  else
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min,
                  local.tm_sec);
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += stamp + line + "\n";
  // One write, so that the threads' lines never interleave; text mode makes the ends CR LF.
  for (size_t done = 0; done < out.size();) {
    const int n = ::_write(FFd, out.data() + done, static_cast<unsigned>(out.size() - done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
