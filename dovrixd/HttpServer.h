// THttpServer: dovrixd's web front end through libmicrohttpd — the page at /, the JSON API with
// its event stream, and /metrics for Prometheus. It runs on threads of its own beside the
// keep-alive: libmicrohttpd's polling thread answers every client from the server's own copy of
// the state; a watcher thread takes that copy once per poll (the keeper's and the session's status
// snapshots, each a short lock) and wakes the event streams; a command thread runs the relay and
// clock commands as the board's operations (TBoardOps), one at a time. No client, slow or many,
// ever reaches a lock of the session's. This is the only file pair that sees microhttpd.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "BoardSession.h"
#include "HttpApi.h"
#include "Journal.h"
#include "Options.h"

class THttpServer {
 public:
  // keeper: the keeper's snapshot, taken from the watcher thread; names: what the state calls the
  // relays and inputs.
  THttpServer(const THttpSettings& settings, const TBoardNames& names, TJournal& log,
              std::function<TKeeperSnapshot()> keeper);
  // Answers what waits, ends the streams and stops listening.
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Starts listening; false with the reason (the address taken, a certificate it cannot use).
  bool Start(std::string& why);
  // The board's session, once open: the watcher and the command threads start.
  void Attach(TBoardSession* session);
  // From the session's thread: keeps the poll and wakes the watcher; never waits on it.
  void Polled(const TPollSnapshot& poll);
  void Noted(const TSessionNote& note);
  // Takes no more commands: those waiting are answered 503, a running pulse ends now.
  void CloseCommands();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
