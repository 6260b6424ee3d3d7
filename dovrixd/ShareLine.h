// TShareLine: one board, several programs. dovrixd offers a pseudo-terminal, registered as COM M
// in the port folder, that speaks the board's protocol: each whole request frame that comes in is
// passed to the board through the session, between dovrixd's own exchanges and restarts, and the
// board's answer goes back. A request the board does not confirm gets no answer, as from a silent
// board, and so does one that is not of the board's command set (or carries data its command does
// not take). The panel and dovrixctl work against COM M while dovrixd holds the board. The watchdog
// stays dovrixd's: no client arms or disarms it, and while a check keeps dovrixd's restarts stopped
// no client restarts it either.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BoardSession.h"
#include "Journal.h"
#include "KeeperRules.h"
#include "PortClaim.h"
#include "WakeSignal.h"

class TShareLine {
 public:
  TShareLine(int com, std::filesystem::path portFolder, TJournal& log);
  ~TShareLine();
  TShareLine(const TShareLine&) = delete;
  TShareLine& operator=(const TShareLine&) = delete;

  // Makes the pseudo-terminal and registers it. False with the reason.
  bool Open(std::string& why);
  // Gives a relay-state frame's data the watchdog relay's kept state; false: the frame must not
  // go out.
  using TRelayGuard = std::function<bool(std::vector<uint8_t>& frame)>;
  // The keeper's stop of the restarts by a check, asked before each client's restart or arming.
  using TStopQuery = std::function<TFeedStop()>;
  // Starts passing frames to the session. Without a stop query the restarts are never stopped.
  void Attach(TBoardSession* session, TRelayGuard guard, TStopQuery stop = nullptr);
  // Takes no more frames: the one in hand is finished, the rest is dropped. The line stays
  // registered until destruction.
  void Close();
  const std::string& Device() const { return FSlavePath; }

 private:
  void Run();
  void Serve(const std::string& frame);
  void TellUnknown(const std::string& frame, const std::string& what);

  const int FCom;
  const std::filesystem::path FPortFolder;
  TJournal& FLog;
  TPortClaim FClaim;
  int FMaster = -1;
  int FSlave = -1;  // kept open: without it the master would see a hang-up between clients
  std::string FSlavePath;
  bool FLinked = false;
  TBoardSession* FSession = nullptr;
  TRelayGuard FGuard;
  TStopQuery FStopQuery;
  bool FArmingTold = false;   // a client's arming was refused and logged (the line's thread only)
  uint64_t FHeldTold = 0;     // the stop during which a client's restart was last held and logged
  bool FUnknownTold = false;  // a request not the board's was logged since a client last opened
  std::atomic<bool> FClosed{false};
  TWakeSignal FStop;
  std::thread FThread;
};
