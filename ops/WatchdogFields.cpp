// The watchdog's JSON object and the clock's text, shared by the front ends.
#include "WatchdogFields.h"

#include <cstdio>

#include "DateTimeValue.h"

// Carries a reported watchdog into optional fields and those into JSON, and formats the clock;
// Armed is derived, a Timeout of 0 counting as disarmed.
TWatchdogFields TWatchdogFields::Reported(const TWDT& w) {
  TWatchdogFields f;
  f.Armed = w.Timeout > 0;
  f.Period = w.Timeout;
  f.Count = w.Cnt;
  f.Relay = w.Relay;
  return f;
}

TJson TWatchdogFields::Object() const {
  TJson json;
  if (Armed)
    json.Bool("armed", *Armed);
  else
    json.Null("armed");
  json.Num("period", Period).Num("count", Count).Num("relay", Relay);
  // Tests whether the mode is known, not its value: a known false must give "reset", not null.
  if (LoadOff)
    json.Str("mode", *LoadOff ? "load" : "reset");
  else
    json.Null("mode");
  return json;
}

std::string ClockText(TDateTime t, char separator) {
  TDateTimeParts p = DecodeDateTime(t);
  char buf[32];
  // Zero padding keeps the width fixed: 5 March 2026, 7:08:09 gives "2026-03-05 07:08:09".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", p.Year, p.Month, p.Day,
                separator, p.Hour, p.Minute, p.Second);
  return buf;
}
