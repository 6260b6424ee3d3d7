// TJournal: dovrixd's log, one line per change of state on stderr. Under systemd (stderr is the
// journal's stream) each line starts with its level as sd-daemon prefixes it ("<4>…"), so the
// journal keeps the priority; elsewhere it starts with the local time.
#pragma once

#include <string>

enum class TLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

class TJournal {
 public:
  // fd: where the lines go (2 in dovrixd); whether it is the journal is decided here, once.
  explicit TJournal(int fd = 2);
  // Writes text, each of its lines prefixed, in one write so threads never interleave lines.
  void Write(TLevel level, const std::string& text) const;

 private:
  int FFd;
  bool FToJournal;
};
