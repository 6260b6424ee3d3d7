// TJournal: dovrixd's log, one line per change of state on stderr. Under systemd (stderr is the
// journal's stream) each line starts with its level as sd-daemon prefixes it ("<4>…"), so the
// journal keeps the priority; elsewhere it starts with the local time (on Windows, the service's
// log file has the date, the time and the level). Writing never waits on the log's reader: the
// lines go through a bounded queue that a thread of the journal's own writes out; when the reader
// does not keep up, lines are dropped and one line at Warning level says how many.
#pragma once

#include <string>

#include "LineQueue.h"

enum class TLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

class TJournal {
 public:
  // fd: where the lines go (2 in dovrixd); whether it is the journal is decided here, once.
  explicit TJournal(int fd = 2);
  // Writes what is queued for about a second at most, then ends its thread.
  ~TJournal() = default;
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // Queues text, each of its lines prefixed (the time is taken now), to be written in one piece,
  // so that threads never interleave lines. Safe from any thread; never waits on the output.
  void Write(TLevel level, const std::string& text) const;

 private:
  bool FToJournal;
  // Last, so that it ends first, while the rest of the journal is still there.
  TLineQueue FQueue;
};
