// TBoardLink: the window's side of a board session. It owns the session and hands its results to
// the window's thread as queued signals: the panel of the latest poll, computed where the poll
// arrives and handed over only when it differs from the last one handed over (a newer one replaces
// one not yet taken), the session's notes, and each command's result to the callback given with
// the command. It also
// runs a disarming to its end: the board's confirmation, or a bound in time. What the window keeps
// of the board's watchdog is the session's, read from its status.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "BoardSession.h"
#include "PanelModel.h"

class TBoardLink : public QObject {
  Q_OBJECT
 public:
  using TDone = std::function<void(const TCommandResult&)>;

  // shown, settings: the panel the window shows now and what it depends on; words: its texts.
  TBoardLink(TBoardPort port, const TKeepAlive& keepAlive, const TPanel& shown,
             const TPanelSettings& settings, TPanelWords words, QObject* parent = nullptr);
  ~TBoardLink() override;

  // The first open: whether it worked, the device tried and the system's reason. A port that did
  // not open is tried again every 500 ms on the session's thread, as after a hang-up, so a board
  // plugged in later is found; LineOpen tells whether the line is open now.
  bool Opened() const { return FSession->Opened(); }
  const std::string& DevicePath() const { return FSession->DevicePath(); }
  int OpenErrno() const { return FSession->OpenErrno(); }
  bool LineOpen() const { return FSession->Status().LineOpen; }
  uint8_t PortNumber() const { return FPortNumber; }

  // Queues a command; done (if any) runs on the window's thread with its result. Returns the
  // command's number: polls report how many commands had finished before them.
  uint64_t Send(uint8_t cmd, std::vector<uint8_t> data, TDone done = {});

  // What is kept of the watchdog: as last set, or nothing once the session let it go. Setting it
  // ends a disarming under way (without DisarmEnded).
  void SetKeepAlive(const TKeepAlive& k);
  TKeepAlive Kept() const { return FSession->Status().Kept; }
  // The watchdog is kept armed, and the board may be armed so: the arming was ordered, or the
  // board reported it armed as kept. A watchdog kept only if the board reports it so, before the
  // board has said anything, does not count: nothing has been sent to it yet.
  bool KeepsArmed() const;
  bool KeepingAlive() const { return FSession->KeepingAlive(); }
  // The last poll found the board's watchdog armed and counting down, and this link restarts
  // nothing: it keeps nothing, or keeps a watchdog only if the board reports it so and the board's
  // is not. Counting down: at least two seconds below its period, so no restart has come for a
  // second or more; a watchdog another program restarts (over a second line, or a keeper sharing
  // the board) stays at its period and is not unfed.
  bool Unfed() const;

  // Disarms the watchdog kept armed: the board is armed with period 0 (the kept relay and mode)
  // until it confirms or reports its watchdog disarmed, with restarts going on meanwhile, for at
  // most `bound`. Then nothing is kept any more and DisarmEnded tells whether the board confirmed.
  void Disarm(std::chrono::milliseconds bound);
  bool Disarming() const { return FDisarmBound.isActive(); }

  // Commands sent whose result has not been handed over yet.
  size_t Pending() const { return FPending.size(); }

  // The poll the last Polled signal stood for.
  const TPollSnapshot& Last() const { return FLast; }

  // The window shows `shown` (drawn by itself, or this board shown again) and its panel depends
  // on `settings` from now on: the next poll's panel is computed from them and handed over
  // whatever it shows.
  void ShowFrom(const TPanel& shown, const TPanelSettings& settings);
  void SetPanelSettings(const TPanelSettings& settings);

 signals:
  // A poll that changed the panel (or ended in a malformed answer), with its panel.
  void Polled(const TPanel& p, const TPollSnapshot& s);
  void Noted(const TSessionNote& n);
  void DisarmEnded(bool confirmed);

 private:
  void TakePoll();
  void TakeNote(const TSessionNote& n);
  void EndDisarm(bool confirmed);

  void TakeSnapshot(const TPollSnapshot& s);

  std::unique_ptr<TBoardSession> FSession;
  std::atomic<TBoardSession*> FSessionMade{nullptr};  // for the callback thread, once made
  uint8_t FPortNumber = 0;
  QTimer FDisarmBound;
  std::map<uint64_t, TDone> FPending;
  TPollSnapshot FLast;
  std::mutex FPollMutex;
  // Guarded by FPollMutex: the latest poll and its panel, the panel the next one is computed from
  // and whether the next must be handed over in any case.
  TPollSnapshot FNewest;
  TPanel FNewestPanel, FBase;
  TPanelSettings FSettings;
  bool FRepost = true;
  const TPanelWords FWords;
  std::atomic<bool> FPollPosted{false};
};
