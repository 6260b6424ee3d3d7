// TRequestScanner: cuts the characters that come over a board's line into request frames,
// ":" … ";", for whoever plays the board (the simulated board, dovrixd's shared line). Characters
// before a ":" are line noise; a ":" inside a frame starts a new one; a frame that grows past the
// longest valid request without its ";" is noise as well, dropped with what follows it up to the
// next ":". Whether a frame decodes is DecodeRequest's business, not the scanner's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "CommandSet.h"

class TRequestScanner {
 public:
  // The longest valid request: a channel write of MaxChannelWrite bytes, ":" + command + channel
  // + the bytes as hexadecimal pairs + ";" (the board's transmit buffer holds exactly that).
  static constexpr size_t MaxRequestChars = 1 + 2 * (2 + MaxChannelWrite) + 1;

  // Takes the characters just read; returns the frames they complete, oldest first.
  std::vector<std::string> Feed(std::string_view chars);
  // Drops a frame under way (the line was closed, or its input flushed).
  void Clear() { FFrame.clear(); }
  // Characters of the frame under way (0: none).
  size_t Pending() const { return FFrame.size(); }

 private:
  std::string FFrame;  // empty, or ":" and what came after it
};
