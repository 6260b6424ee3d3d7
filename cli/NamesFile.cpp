// Reading relay and input names out of a dovrixd settings file.
#include "NamesFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "OutsideText.h"

namespace {

std::string Trim(const std::string& s) {
  // The file is read in binary mode, so a line ending in CRLF still carries its '\r' here; without
  // it in this set, a name would end in a control character.
  const char* space = " \t\r";
  const size_t a = s.find_first_not_of(space);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

}  // namespace

bool ReadNamesFile(const std::filesystem::path& file, TBoardNames& names, std::string& why) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    why = "cannot read " + OutsideText(file.string()) + ": " + std::strerror(errno);
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // A byte-order mark as some Windows editors write it.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string t = Trim(line);
    const size_t eq = t.find('=');
    // The split is at the first '=', and '#' or ';' starts a comment only at the front of a line:
    // "relay-1-name = Pump #2 = spare" gives the name "Pump #2 = spare".
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[' || eq == std::string::npos) continue;
    const std::string key = Trim(t.substr(0, eq));
    TBoardNameKind kind;
    int n = 0;
    // Other settings and class keys are skipped without an error, so a complete settings file can
    // be passed in.
    if (!BoardNameKey(key, kind, n) || kind == TBoardNameKind::InputClass) continue;
    if (SetBoardName(names, kind, n, Trim(t.substr(eq + 1))) != TBoardNameProblem::None) {
      why = OutsideText(file.string()) + ":" + std::to_string(number) + ": " + key +
            " takes 1 to 64 characters of UTF-8, no control characters";
      return false;
    }
  }
  // getline ends the loop both at the end of the file and on a read error; only bad() tells the
  // two apart.
  if (in.bad()) {
    why = "cannot read " + OutsideText(file.string());
    return false;
  }
  return true;
}
