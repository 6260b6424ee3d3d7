// Board names that try to act on whoever shows them, and how every text front end (the window's
// labels, dovrixctl's text, dovrixd's log) must show them: markup as it is, every control escaped.
// The board sends its name as Windows-1251 bytes, one a character: a NUL travels as byte 0, but
// no C1 control can (0x80 … 0x9F are letters and signs there), so C1 is tested on the escaping
// itself (tests/ops) and in JSON (tests/device).
#pragma once

#include <string>
#include <vector>

struct THostileName {
  const char* What;
  std::string Name;   // as the board is configured, UTF-8
  std::string Shown;  // as text front ends show it, whole
};

inline const std::vector<THostileName>& HostileNames() {
  static const std::vector<THostileName> names = {
      {"markup", "<h1>Big</h1><b>bold</b> &amp;", "<h1>Big</h1><b>bold</b> &amp;"},
      {"a picture", "<img src=picture.png>", "<img src=picture.png>"},
      {"a colour", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"a window title", "\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"a bell", "ring\x07", "ring\\x07"},
      {"a NUL", std::string("nul\0name", 8), "nul\\x00name"},
      {"DEL", "del\x7f", "del\\x7f"},
      {"a new line", "first\nboard 'forged' on COM9: 8 relays",
       "first\\nboard 'forged' on COM9: 8 relays"},
      {"a backslash", "C:\\x1b", "C:\\x1b"},
      {"Cyrillic", "Насос №1", "Насос №1"},
  };
  return names;
}

// A name far longer than a window line or a log line: 200 characters (as many as the simulated
// board's answer leaves room for beside its records), markup at its start.
inline std::string LongName() {
  std::string name = "<b>";
  while (name.size() < 200) name += static_cast<char>('a' + name.size() % 26);
  return name;
}
