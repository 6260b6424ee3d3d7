// dovrixctl capture: records a poll-and-read session with the board, every request and answer
// byte for byte with its times, as a capture file (JSON lines, see CaptureFile.h) a user can
// attach to a report and dovrix-sim can replay. It only reads the board: no relay is switched,
// no watchdog armed or restarted, no clock set, no channel written or cleared, so a live
// server's board is safe to capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoardSession.h"
#include "Description.h"

struct TCaptureOptions {
  std::chrono::seconds Length{10};
  std::string Out;  // empty: standard output
};

// The words after "capture": [--seconds S] [--out FILE]. Nothing, with the reason in `error`,
// for a wrong one.
std::optional<TCaptureOptions> ParseCaptureOptions(const std::vector<std::string>& args,
                                                   std::string& error);

// The requests of one round of the capture, every one of them a read: the description (3), the
// relays (4), the inputs (2) unless a description said there are none; the clock (97) in every
// tenth round from the first; each channel's receive buffer (152, not 156, which clears it) once,
// in the first round after a description told how many there are. info: the last description
// the board answered, if any.
std::vector<TJobStep> CaptureRound(long long round, const std::optional<TBoardInfo>& info,
                                   bool channelsRead);

// Runs `capture` with the words after it: checks them, opens the output and the port, records
// until the time is up or the user stops it (Ctrl-C), and returns dovrixctl's exit code: 0 when
// the board answered its description, 1 when it never did (the capture is written all the same).
int RunCapture(const std::vector<std::string>& args, const TBoardPort& where, bool json,
               const std::string& version);
