// TBoardLink: the window's side of a board session. It owns the session and hands its results to
// the window's thread as queued signals: the latest poll (a newer one replaces one not yet taken),
// the session's notes, and each command's result to the callback given with the command.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "BoardSession.h"

class TBoardLink : public QObject {
  Q_OBJECT
 public:
  using TDone = std::function<void(const TCommandResult&)>;

  TBoardLink(TBoardPort port, const TKeepAlive& keepAlive, QObject* parent = nullptr);
  ~TBoardLink() override;

  bool Opened() const { return FSession->Opened(); }
  const std::string& DevicePath() const { return FSession->DevicePath(); }

  // Queues a command; done (if any) runs on the window's thread with its result. Returns the
  // command's number: polls report how many commands had finished before them.
  uint64_t Send(uint8_t cmd, std::vector<uint8_t> data, TDone done = {});
  void SetKeepAlive(const TKeepAlive& k) { FSession->SetKeepAlive(k); }
  bool KeepingAlive() const { return FSession->KeepingAlive(); }

  // Commands sent whose result has not been handed over yet.
  size_t Pending() const { return FPending.size(); }

  // The poll the last Polled signal stood for.
  const TPollSnapshot& Last() const { return FLast; }

 signals:
  void Polled(const TPollSnapshot& s);
  void Noted(const TSessionNote& n);

 private:
  void TakePoll();

  std::unique_ptr<TBoardSession> FSession;
  std::map<uint64_t, TDone> FPending;
  TPollSnapshot FLast;
  std::mutex FPollMutex;
  TPollSnapshot FNewest;  // guarded by FPollMutex
  std::atomic<bool> FPollPosted{false};
};
