// dovrixd's log lines on Windows: to a console or pipe with the local time, as on a terminal
// elsewhere; to the service's log file with the date, the time and the level of each line. The
// queue's thread writes them with ordinary blocking writes.
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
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

// FToJournal: the lines go to a file (the service's log), not to a console or a pipe.
bool IsLogFile(int fd) {
  struct _stat st {};
  return ::_fstat(fd, &st) == 0 && (st.st_mode & _S_IFREG);
}

// The prefix of a line at this level, written now.
std::string Prefix(bool toFile, TLevel level) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  char stamp[48];
  if (toFile)
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d %s: ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  LevelName(level));
  else
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min,
                  local.tm_sec);
  return stamp;
}

// Text mode makes the line ends CR LF.
long WriteSome(int fd, std::string_view bytes) {
  const size_t most = std::min<size_t>(bytes.size(), INT_MAX);
  const int n = ::_write(fd, bytes.data(), static_cast<unsigned>(most));
  return n > 0 ? n : -1;
}

}  // namespace

TJournal::TJournal(int fd)
    : FToJournal(IsLogFile(fd)),
      FQueue([fd](std::string_view bytes) { return WriteSome(fd, bytes); },
             [toFile = FToJournal](unsigned long long dropped) {
               return Prefix(toFile, TLevel::Warning) + std::to_string(dropped) +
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
