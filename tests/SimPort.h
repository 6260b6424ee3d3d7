// A simulated board registered under a COM number in a test's own port folder, the way the
// simulator program registers itself: a symbolic link ports/COMn to the board's line, made anew
// whenever the board comes up on a new line.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "SimBoard.h"

// Points portFolder/COMn at the board's current line, in place of any earlier entry.
inline void LinkSim(const TSimBoard& board, const std::filesystem::path& portFolder, int n = 1) {
  const std::filesystem::path link = portFolder / ("COM" + std::to_string(n));
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(board.SlavePath(), link);
}

// A new board with cfg in board's place (the earlier one ends first, and its line with it),
// registered as COMn.
inline void StartSimAt(std::unique_ptr<TSimBoard>& board, const TSimConfig& cfg,
                       const std::filesystem::path& portFolder, int n = 1) {
  board.reset();
  board = std::make_unique<TSimBoard>(cfg);
  LinkSim(*board, portFolder, n);
}
