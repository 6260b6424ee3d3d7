// dovrixctl watch: each poll is the board's state read as one operation (TBoardOps::ReadState: the
// description with its counts, temperatures and watchdog, then the relays and the inputs), the
// same as the one-shot commands read. The first rows wait for the board's first description,
// whose counts name the CSV columns.
#include "WatchCommand.h"

#include <ostream>
#include <sstream>
#include <thread>

#include "CommandSet.h"
#include "CtlWords.h"
#include "LocalTime.h"
#include "OutsideText.h"
#include "WatchdogFields.h"

namespace {

using SystemClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Counts the fields as if they were UTC, whatever zone they are in. The difference between the
// local and the UTC fields of one instant is therefore the zone's offset.
long long SecondsOf(const std::tm& t) {
  return DaysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                       static_cast<unsigned>(t.tm_mday)) *
             86400 +
         t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

// One poll's outcome: the board's state, or why there is none.
struct TPoll {
  SystemClock::time_point At;
  TOpResult<TBoardState> State;
  bool Ok() const { return State.Ok(); }
};

// Why a poll has no state, as its row says.
std::string PollFailure(const TOpResult<TBoardState>& r) {
  if (r.Status == TOpStatus::Malformed) return "malformed answer (" + r.Detail + ")";
  return r.LineClosed ? "the line is closed" : "no answer from the board";
}

TPoll Poll(TBoardOps& ops) {
  TPoll p;
  p.At = SystemClock::now();
  p.State = ops.ReadState();
  return p;
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: say "hi" becomes "say ""hi""".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The columns, fixed by the board's first description.
struct TColumns {
  // Counts are capped at the sizes the program handles, which also keeps the indexing in CsvRow
  // within the state arrays. They stay fixed for the run, even if a later description reports
  // other counts.
  int Relays = 0, Inputs = 0, Temps = 0;
  explicit TColumns(const TBoardInfo& i)
      : Relays(std::min<int>(i.RelaysCount, MaxRelays)),
        Inputs(std::min<int>(i.InputsCount, MaxInputs)),
        Temps(std::min<int>(static_cast<int>(i.Temps.size()), MaxTemps)) {}
};

// An enabled watchdog with a timeout of 0 does not count as armed.
bool WatchdogArmed(const TBoardInfo& i) {
  return i.WDT.Enabled && i.WDT.Timeout > 0;
}

// Must list the columns in the order CsvRow writes them. Two relays, one input and one sensor give
// "time,relay1,relay2,input1,temp1,wdt_count,error"; the names count from 1, the arrays from 0.
std::string CsvHeader(const TColumns& c) {
  std::string line = "time";
  for (int n = 1; n <= c.Relays; ++n) line += ",relay" + std::to_string(n);
  for (int n = 1; n <= c.Inputs; ++n) line += ",input" + std::to_string(n);
  for (int n = 1; n <= c.Temps; ++n) line += ",temp" + std::to_string(n);
  return line + ",wdt_count,error\n";
}

// Relays and inputs 1 or 0, temperatures in degrees; an empty field for what is not known (a
// failed poll, a sensor without a reading, a watchdog not armed).
std::string CsvRow(const TPoll& p, const std::string& time, const TColumns& c) {
  std::ostringstream line;
  line << time;
  const TBoardInfo& i = p.State.Info;
  for (int n = 0; n < c.Relays; ++n)
    line << ','
         << (p.Ok() && n < p.State.Value.Relays.Count ? (p.State.Value.Relays.On[n] ? "1" : "0")
                                                      : "");
  for (int n = 0; n < c.Inputs; ++n)
    line << ','
         << (p.Ok() && n < p.State.Value.Inputs.Count ? (p.State.Value.Inputs.On[n] ? "1" : "0")
                                                      : "");
  for (int n = 0; n < c.Temps; ++n) {
    line << ',';
    if (p.Ok() && static_cast<size_t>(n) < i.Temps.size() && i.Temps[n] != -128)
      line << int{i.Temps[n]};
  }
  line << ',';
  if (p.Ok() && WatchdogArmed(i)) line << i.WDT.Cnt;
  line << ',' << (p.Ok() ? "" : CsvField(ShownText(PollFailure(p.State)))) << '\n';
  return line.str();
}

// Every row has every member: null where the poll failed (error says why).
std::string JsonRow(const TPoll& p, const std::string& time) {
  TJson row;
  row.Str("time", time);
  if (!p.Ok()) {
    return row.Null("relays")
               .Null("inputs")
               .Null("temperatures")
               .Null("watchdog")
               .Str("error", PollFailure(p.State))
               .Text() +
           "\n";
  }
  const TBoardInfo& i = p.State.Info;
  std::string temps;
  for (int8_t t : i.Temps)
    temps += (temps.empty() ? "" : ", ") + (t == -128 ? std::string("null") : std::to_string(t));
  const TBoardState& v = p.State.Value;
  return row.Raw("relays", JsonList(v.Relays.On, v.Relays.Count))
             .Raw("inputs", JsonList(v.Inputs.On, v.Inputs.Count))
             .Raw("temperatures", "[" + temps + "]")
             .Raw("watchdog",
                  i.WDT.Enabled ? TWatchdogFields::Reported(i.WDT).Object().Text() : "null")
             .Null("error")
             .Text() +
         "\n";
}

// "relays 1010  inputs 01000000  temperatures 25 24 - C  watchdog 58 s": each part the board has.
std::string TextRow(const TPoll& p, const std::string& time) {
  std::ostringstream line;
  line << time;
  if (!p.Ok()) {
    line << "  " << ShownText(PollFailure(p.State)) << "\n";
    return line.str();
  }
  const TBoardInfo& i = p.State.Info;
  auto states = [&](const char* name, const auto& s, int count) {
    if (count <= 0) return;
    line << "  " << name << " ";
    for (int n = 0; n < count; ++n) line << (s[n] ? '1' : '0');
  };
  states("relays", p.State.Value.Relays.On, p.State.Value.Relays.Count);
  states("inputs", p.State.Value.Inputs.On, p.State.Value.Inputs.Count);
  if (!i.Temps.empty()) {
    line << "  temperatures";
    for (int8_t t : i.Temps) line << ' ' << (t == -128 ? std::string("-") : std::to_string(t));
    line << " C";
  }
  if (i.WDT.Enabled) {
    if (i.WDT.Timeout > 0)
      line << "  watchdog " << i.WDT.Cnt << " s";
    else
      line << "  watchdog not armed";
  }
  line << "\n";
  return line.str();
}

// Waits until the time given, or until the user stops: true for a stop.
bool StopBefore(TCtlOutput& io, SteadyClock::time_point until) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
  // A time already past becomes a wait of 0, so the stop request is still looked at when polls
  // overrun.
  const auto wait = std::max(std::chrono::milliseconds(0), left);
  // Without a StopWithin function this is a plain sleep that cannot report a stop; the row count
  // is then what ends RunWatch.
  if (io.StopWithin) return io.StopWithin(wait);
  std::this_thread::sleep_for(wait);
  return false;
}

}  // namespace

std::string IsoLocalTime(SystemClock::time_point at, bool millis) {
  const std::time_t t = SystemClock::to_time_t(at);
  const std::tm local = LocalTime(t), utc = UtcTime(t);
  const long long offset = (SecondsOf(local) - SecondsOf(utc)) / 60;  // minutes east of UTC
  const long long magnitude = offset < 0 ? -offset : offset;
  char text[48];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (millis) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    n += std::snprintf(text + n, sizeof text - n, ".%03d",
                       static_cast<int>(((ms.count() % 1000) + 1000) % 1000));
  }
  std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", offset < 0 ? '-' : '+',
                static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
  return text;
}

int RunWatch(TBoardOps& ops, const TWatchCmd& command, TCtlOutput& io) {
  const auto interval = command.Interval;
  const bool millis = interval.count() % 1000 != 0;
  auto slot = SteadyClock::now();
  // The next poll's time: the next step of the pace, or a step after now when a poll overran.
  auto next = [&] {
    slot += interval;
    const auto now = SteadyClock::now();
    if (slot < now) slot += (now - slot) / interval * interval + interval;
  };

  TPoll first = Poll(ops);
  for (bool told = false; !first.Ok(); first = Poll(ops)) {
    if (!told) {
      io.Err << StampedLine(SystemClock::now(),
                            "waiting for the board: " + OutsideText(PollFailure(first.State)) +
                                "; asking again until it answers")
             << std::flush;
      told = true;
    }
    next();
    if (StopBefore(io, slot)) {
      io.Err << "Stopped before the board answered; nothing was logged.\n";
      return exBoard;
    }
  }
  const TColumns columns(first.State.Info);
  if (command.Csv) io.Out << CsvHeader(columns) << std::flush;
  TPoll p = std::move(first);
  for (long long rows = 1;; ++rows) {
    const std::string time = IsoLocalTime(p.At, millis);
    io.Out << (command.Csv ? CsvRow(p, time, columns)
               : io.Json   ? JsonRow(p, time)
                           : TextRow(p, time))
           << std::flush;
    if (command.Count && rows >= *command.Count) return exDone;
    next();
    if (StopBefore(io, slot)) return exDone;
    p = Poll(ops);
  }
}
