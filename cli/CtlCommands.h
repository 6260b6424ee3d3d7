// Running dovrixctl's board commands: each parsed command (CtlCommand.h) runs as the board's
// operations (TBoardOps), writes what the user sees (text, or one JSON object; CtlWords.h) and
// returns the process exit code.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <mutex>

#include "BoardNames.h"
#include "BoardOps.h"
#include "CtlCommand.h"
#include "LineQueue.h"

// The session's notes are written from its thread (NoteLine, under Lock) until a command closes
// them, so that nothing follows its last words. Kept: what the keep-alive keeps of the watchdog,
// set before the session is told, so that the notes can say it.
// Out and Err, when set: the queues `wdt keepalive` writes its lines and the notes through (in
// place of TCtlOutput's streams), so that no write under Lock or on the session's thread waits on
// a reader of the output.
struct TNoteGate {
  std::mutex Lock;
  bool Closed = false;
  TKeepAlive Kept;
  const TLineQueue* Out = nullptr;
  const TLineQueue* Err = nullptr;
};

struct TCtlOutput {
  std::ostream& Out;
  std::ostream& Err;
  TNoteGate& Notes;
  // Returns once the user asked to stop (SIGINT/SIGTERM); ends `wdt keepalive`.
  std::function<void()> WaitForStop;
  bool Json = false;  // results as one JSON object on Out, errors as one on Err
  // Waits at most the time given for the user's stop: true once it came. `wdt keepalive` and
  // `watch` ask it between their tries to reach a board that does not answer yet. Unset: no stop
  // comes.
  std::function<bool(std::chrono::milliseconds)> StopWithin = nullptr;
  // What the text calls the relays and inputs (--names); unset: their numbers alone.
  const TBoardNames* Names = nullptr;
};

// Runs a parsed command on the board behind the session, which must have opened its port. A
// malformed answer gives exBoard.
int RunBoardCommand(TBoardSession& board, const TCtlCommand& command, TCtlOutput io);
