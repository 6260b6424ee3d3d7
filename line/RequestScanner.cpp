// Request frames out of a line's characters: see RequestScanner.h.
#include "RequestScanner.h"

#include <utility>

std::vector<std::string> TRequestScanner::Feed(std::string_view chars) {
  std::vector<std::string> frames;
  for (const char c : chars) {
    if (c == ':') {
      FFrame.assign(1, ':');
      continue;
    }
    if (FFrame.empty()) continue;  // noise
    FFrame += c;
    if (c == ';') {
      frames.push_back(std::move(FFrame));
      FFrame.clear();
    } else if (FFrame.size() >= MaxRequestChars) {
      FFrame.clear();  // no valid request is this long; the rest of it is noise
    }
  }
  return frames;
}
