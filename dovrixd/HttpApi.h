// What dovrixd's HTTP server says and takes, as pure functions: the board's state as JSON (the
// words and shapes of dovrixctl --json), the Prometheus metrics, the command a POST stands for, the
// bearer token's check. No I/O here; the server (HttpServer.cpp) only carries these.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "BoardOps.h"
#include "BoardSession.h"
#include "Keeper.h"
#include "Options.h"

// The board as the server last saw it: the newest answered poll, whether the line answers now,
// the session's keep status and the keeper's own.
struct TBoardView {
  std::optional<TPollSnapshot> Poll;  // none before the first answered poll
  bool LinkUp = false;
  TKeepStatus Keep;
  TKeeperSnapshot Keeper;
  TBoardNames Names;  // relay-N-name, input-N-name from the settings
};

// The server's own figures, for the metrics.
struct THttpCounters {
  uint64_t Requests = 0;
  uint64_t AuthFailures = 0;  // wrong or missing tokens where one was needed
  uint64_t Refused = 0;       // requests refused by a bound (size, connections, rate)
  int EventClients = 0;
};

// GET /api/state: {"name", "relays", "inputs", "relay_names", "input_names", "temperatures",
// "clock", "watchdog", "link", "keeper"}; relays and inputs as lists of booleans, their names as
// lists as long (a string, or null where the settings give none), the watchdog as dovrixctl's
// object with "checks_passing", the keeper's feeding, checks, record and last reset.
std::string StateJson(const TBoardView& view);

// GET /metrics in Prometheus's text format (version 0.0.4).
std::string MetricsText(const TBoardView& view, const THttpCounters& counters);

// A POST that changes the board.
struct THttpCommand {
  enum TKind { Switch, Pulse, AllOff, SyncClock } Kind = Switch;
  int Relay = 0;
  TRelayAction Action = acSet;
  std::chrono::milliseconds Hold{1500};
};

// The command of a POST to path with body, or nothing with the HTTP status and why: 404 for a path
// that takes no POST, 400 for a body it does not take. POST /api/relay/N takes on, off, toggle or
// pulse [MS] (1 to 600000; case and surrounding whitespace do not matter), /api/relays/off and
// /api/clock/sync nothing (or an empty body).
std::optional<THttpCommand> HttpCommand(std::string_view path, std::string_view body, int& status,
                                        std::string& why);

// Whether the Authorization header's value is "Bearer <token>", compared in time that does not
// depend on where the two differ.
bool BearerMatches(std::string_view header, std::string_view token);

// An error answer: {"error": "..."}.
std::string ErrorJson(const std::string& text);
