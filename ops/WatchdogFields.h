// The watchdog as JSON, one shape wherever it is shown (dovrixctl's output, dovrixd's MQTT state):
// {"armed", "period", "count", "relay", "mode"}, each member null where it is not known. The
// board does not report the mode: it is known only where this program armed the watchdog.
#pragma once

#include <optional>

#include "Description.h"
#include "Json.h"

struct TWatchdogFields {
  std::optional<bool> Armed;
  std::optional<long long> Period, Count, Relay;
  std::optional<bool> LoadOff;  // the mode: cut the load (true) or reset the computer
  // As a description reports it: everything but the mode.
  static TWatchdogFields Reported(const TWDT& w);
  // The object, for more members to follow (dovrixd adds its own).
  TJson Object() const;
};

// The board's clock as people read it ("2026-12-15 17:20:00") or as ISO 8601 with separator 'T'
// ("2026-12-15T17:20:00"; local time, as the board keeps it).
std::string ClockText(TDateTime t, char separator = ' ');
