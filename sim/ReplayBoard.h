// TReplayBoard: a board that answers as a captured one did (TReplayScript), on the master side of
// a pseudo-terminal, from a thread of its own. Clients open SlavePath as they would open a real
// board. At the capture's pace (Timing) each answer goes out as long after its request as the
// captured board took; otherwise at once. POSIX only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "CaptureFile.h"

struct TReplayOptions {
  bool Timing = false;
};

class TReplayBoard {
 public:
  // Throws std::runtime_error when the pseudo-terminal cannot be opened.
  explicit TReplayBoard(const TCapture& capture, TReplayOptions options = {});
  ~TReplayBoard();
  TReplayBoard(const TReplayBoard&) = delete;
  TReplayBoard& operator=(const TReplayBoard&) = delete;

  std::string SlavePath() const;
  // How many requests have come so far.
  long long Requests() const;
  // Called from the board's thread with a line for every request it answers or leaves
  // unanswered; set it before clients come.
  void SetLog(std::function<void(const std::string&)> log);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
