// dovrixd's HTTP API: the state, the metrics, the commands and the token's check.
#include "HttpApi.h"

#include <algorithm>
#include <cctype>

#include "Decimal.h"
#include "Json.h"
#include "KeeperRecord.h"
#include "WatchdogFields.h"

namespace {

std::string Lower(std::string_view s) {
  std::string t(s);
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 would be where char is signed.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// The result is a view into the caller's text, so that text must outlive it. All-blank input gives
// an empty view.
std::string_view Trim(std::string_view s) {
  const char* space = " \t\r\n";
  const size_t a = s.find_first_not_of(space);
  if (a == s.npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

std::string StopJson(const TCheckStop& s) {
  return TJson()
      .Str("check", s.Check)
      .Str("how", s.How)
      .Str("output", s.Output)
      .Str("at", RecordTime(s.At, false))
      .Text();
}

// The watchdog as dovrixctl shows it, with the mode where the board reports it as dovrixd arms it.
TWatchdogFields Watchdog(const TBoardView& v) {
  // Needs v.Poll to hold a value; StateJson calls this only inside its branch for that.
  const TWDT& w = v.Poll->Info.WDT;
  TWatchdogFields f = TWatchdogFields::Reported(w);
  // The mode comes from the keeper's settings, so it is filled in only while the board's period
  // and relay both equal the keeper's. A timeout of 0 means not armed and never matches, even if
  // the keeper's period is 0 too.
  if (w.Timeout > 0 && w.Timeout == v.Keeper.Watchdog.Period && w.Relay == v.Keeper.Watchdog.Relay)
    f.LoadOff = v.Keeper.Watchdog.LoadOff;
  return f;
}

// One sample line: name{labels} value.
void Sample(std::string& out, const std::string& name, const std::string& labels, double value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  char buf[64];
  // With 15 significant digits, counters such as 1500000 come out in full, where plain %g would
  // give 1.5e+06. Flags passed as bool arrive here as 1 or 0.
  std::snprintf(buf, sizeof buf, " %.15g\n", value);
  out += buf;
}

// Goes out once for a name, before its samples: Prometheus's text format wants the HELP and TYPE
// lines ahead of them.
void Family(std::string& out, const std::string& name, const char* type, const char* help) {
  out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The first count names as a JSON list, null for each not given.
template <size_t N>
std::string NameList(const std::array<std::string, N>& names, int count) {
  std::string out = "[";
  // The clamp keeps the index inside the array whatever count says; a negative count gives "[]".
  // With count 2 and only the first name set to pump, the list is ["pump", null], so positions
  // still match relay or input numbers.
  for (int n = 0; n < std::clamp<int>(count, 0, N); ++n)
    out += (n ? ", " : "") + (names[n].empty() ? std::string("null") : JsonString(names[n]));
  return out + "]";
}

}  // namespace

std::string StateJson(const TBoardView& v) {
  TJson j;
  const TKeeperSnapshot& k = v.Keeper;
  // The poll and the link are separate facts: once a poll has been answered its values stay in the
  // answer, and "link" alone tells whether they are current.
  if (v.Poll) {
    const TBoardInfo& i = v.Poll->Info;
    std::string temps;
    // -128 marks a sensor without a reading. It becomes null instead of being dropped, so that
    // later sensors keep their places: 21, -128, 19 gives [21, null, 19].
    for (int8_t t : i.Temps)
      temps += (temps.empty() ? "" : ", ") + (t == -128 ? std::string("null") : std::to_string(t));
    j.Str("name", i.Info)
        .Raw("relays", v.Poll->Relays
                           ? JsonList(*v.Poll->Relays, std::min<int>(i.RelaysCount, MaxRelays))
                           : "null")
        .Raw("inputs", v.Poll->Inputs
                           ? JsonList(*v.Poll->Inputs, std::min<int>(i.InputsCount, MaxInputs))
                           : "null")
        .Raw("relay_names", NameList(v.Names.Relays, std::min<int>(i.RelaysCount, MaxRelays)))
        .Raw("input_names", NameList(v.Names.Inputs, std::min<int>(i.InputsCount, MaxInputs)))
        .Raw("temperatures", "[" + temps + "]")
        .Raw("clock",
             i.NoDateTime || i.DateTime == 0 ? "null" : JsonString(ClockText(i.DateTime, 'T')))
        .Raw("watchdog",
             i.WDT.Enabled ? Watchdog(v).Object().Bool("checks_passing", k.StoppedBy.empty()).Text()
                           : "null");
  } else {
    // Before the first answered poll the same keys go out, so clients find one shape in both
    // cases. A key added to the branch above needs its counterpart here.
    j.Null("name")
        .Null("relays")
        .Null("inputs")
        .Null("relay_names")
        .Null("input_names")
        .Raw("temperatures", "[]")
        .Null("clock")
        .Null("watchdog");
  }
  j.Str("link", v.LinkUp ? "online" : "offline");
  // Checks are numbered from 1 by their place in the list, here and in the metrics' check label,
  // so the two can be matched.
  std::string failures;
  for (size_t n = 0; n < k.Failures.size(); ++n)
    failures +=
        (n ? ", " : "") +
        TJson().Num("check", static_cast<long long>(n + 1)).Num("failures", k.Failures[n]).Text();
  // An empty StoppedBy means no check is holding the restarts back; both "checks_passing" and
  // "stopped_by" are derived from it, here and in the watchdog object.
  TJson keeper;
  keeper.Str("status", k.Status)
      .Bool("feeding", v.Keep.Restarting)
      .Bool("restarts_failing", v.Keep.RestartsFailing)
      .Num("watchdog_relay", k.Watchdog.Relay)
      .Num("period", k.Watchdog.Period)
      .Str("mode", k.Watchdog.LoadOff ? "load" : "reset")
      .Bool("checks_passing", k.StoppedBy.empty())
      .Raw("stopped_by", k.StoppedBy.empty() ? "null" : JsonString(k.StoppedBy))
      .Raw("checks", "[" + failures + "]")
      .Num("resets", k.Resets)
      .Raw("last_reset", k.LastReset ? StopJson(*k.LastReset) : "null")
      .Raw("previous_run", k.Previous.empty() ? "null" : JsonString(k.Previous))
      .Num("restarts_sent", static_cast<long long>(v.Keep.RestartsSent))
      .Num("restarts_confirmed", static_cast<long long>(v.Keep.RestartsConfirmed));
  return j.Raw("keeper", keeper.Text()).Text();
}

std::string MetricsText(const TBoardView& v, const THttpCounters& c) {
  std::string out;
  Family(out, "dovrix_link_up", "gauge", "Whether the board answers its polls (1) or not (0).");
  Sample(out, "dovrix_link_up", "", v.LinkUp);
  // Board families are left out altogether without a poll, and relays or inputs also when the poll
  // lacks them, so a missing value is not mistaken for 0.
  if (v.Poll) {
    const TBoardInfo& i = v.Poll->Info;
    if (v.Poll->Relays) {
      Family(out, "dovrix_relay_on", "gauge", "A relay's state: 1 on, 0 off.");
      // Labels count from 1 and the array from 0. The board's count is capped at MaxRelays, which
      // keeps the index within the list.
      for (int n = 1; n <= std::min<int>(i.RelaysCount, MaxRelays); ++n)
        Sample(out, "dovrix_relay_on", "relay=\"" + std::to_string(n) + "\"",
               (*v.Poll->Relays)[n - 1]);
    }
    if (v.Poll->Inputs) {
      Family(out, "dovrix_input_on", "gauge", "An input's state: 1 on, 0 off.");
      for (int n = 1; n <= std::min<int>(i.InputsCount, MaxInputs); ++n)
        Sample(out, "dovrix_input_on", "input=\"" + std::to_string(n) + "\"",
               (*v.Poll->Inputs)[n - 1]);
    }
    // Tested ahead of the loop so that the family's header does not appear with no sample under
    // it. Sensors without a reading are skipped but the numbering is kept: 21, -128, 19 gives
    // sensors 1 and 3.
    if (std::any_of(i.Temps.begin(), i.Temps.end(), [](int8_t t) { return t != -128; })) {
      Family(out, "dovrix_temperature_celsius", "gauge", "A sensor's temperature.");
      for (size_t n = 0; n < i.Temps.size(); ++n)
        if (i.Temps[n] != -128)
          Sample(out, "dovrix_temperature_celsius", "sensor=\"" + std::to_string(n + 1) + "\"",
                 i.Temps[n]);
    }
    if (i.WDT.Enabled) {
      Family(out, "dovrix_watchdog_armed", "gauge",
             "Whether the board reports its watchdog armed.");
      Sample(out, "dovrix_watchdog_armed", "", i.WDT.Timeout > 0);
      Family(out, "dovrix_watchdog_period_seconds", "gauge",
             "The watchdog's period as the board reports it (0: not armed).");
      Sample(out, "dovrix_watchdog_period_seconds", "", i.WDT.Timeout);
      Family(out, "dovrix_watchdog_count_seconds", "gauge",
             "Seconds the board counts down before it acts, as last read.");
      Sample(out, "dovrix_watchdog_count_seconds", "", i.WDT.Cnt);
    }
  }
  const TKeeperSnapshot& k = v.Keeper;
  Family(out, "dovrixd_feeding", "gauge", "Whether dovrixd's restarts of the watchdog go out now.");
  Sample(out, "dovrixd_feeding", "", v.Keep.Restarting);
  Family(out, "dovrixd_restarts_sent_total", "counter",
         "Restarts of the watchdog sent to the board.");
  Sample(out, "dovrixd_restarts_sent_total", "", static_cast<double>(v.Keep.RestartsSent));
  Family(out, "dovrixd_restarts_confirmed_total", "counter", "Restarts the board confirmed.");
  Sample(out, "dovrixd_restarts_confirmed_total", "",
         static_cast<double>(v.Keep.RestartsConfirmed));
  Family(out, "dovrixd_restart_gap_longest_seconds", "gauge",
         "The longest time between two restarts sent since dovrixd started.");
  // The gap is kept in thousandths of a second; dividing by 1000.0 rather than 1000 keeps the
  // fraction, so 1500 is shown as 1.5.
  Sample(out, "dovrixd_restart_gap_longest_seconds", "", v.Keep.LongestRestartGap.count() / 1000.0);
  Family(out, "dovrixd_checks_passing", "gauge",
         "0 while a failing check keeps the restarts stopped.");
  Sample(out, "dovrixd_checks_passing", "", k.StoppedBy.empty());
  if (!k.Failures.empty()) {
    Family(out, "dovrixd_check_failures", "gauge", "A check's failures in a row.");
    for (size_t n = 0; n < k.Failures.size(); ++n)
      Sample(out, "dovrixd_check_failures", "check=\"" + std::to_string(n + 1) + "\"",
             k.Failures[n]);
  }
  Family(out, "dovrixd_board_resets_total", "counter",
         "Resets of this computer by the board that dovrixd's record has counted.");
  Sample(out, "dovrixd_board_resets_total", "", k.Resets);
  Family(out, "dovrixd_http_requests_total", "counter", "HTTP requests taken.");
  Sample(out, "dovrixd_http_requests_total", "", static_cast<double>(c.Requests));
  Family(out, "dovrixd_http_auth_failures_total", "counter",
         "HTTP requests with a wrong or missing token.");
  Sample(out, "dovrixd_http_auth_failures_total", "", static_cast<double>(c.AuthFailures));
  Family(out, "dovrixd_http_refused_total", "counter", "HTTP requests refused by a bound.");
  Sample(out, "dovrixd_http_refused_total", "", static_cast<double>(c.Refused));
  Family(out, "dovrixd_http_event_clients", "gauge", "Clients of the event stream now.");
  Sample(out, "dovrixd_http_event_clients", "", c.EventClients);
  return out;
}

std::optional<THttpCommand> HttpCommand(std::string_view path, std::string_view body, int& status,
                                        std::string& why) {
  // Only the body is lowered and trimmed; the path is compared exactly as it came.
  const std::string b = Lower(Trim(body));
  THttpCommand c;
  // The default for every refusal of a body; unknown paths and relays set 404 instead. It is left
  // at 400 on success too, so the caller may read status only when no command is returned.
  status = 400;
  if (path == "/api/relays/off" || path == "/api/clock/sync") {
    if (!b.empty()) {
      why = std::string(path) + " takes no body";
      return std::nullopt;
    }
    c.Kind = path == "/api/relays/off" ? THttpCommand::AllOff : THttpCommand::SyncClock;
    c.Action = acClrAll;
    return c;
  }
  const std::string_view prefix = "/api/relay/";
  if (path.substr(0, prefix.size()) != prefix) {
    status = 404;
    why = "no such command";
    return std::nullopt;
  }
  // The number is checked against 1 to 255 only, not against the relays the board really has,
  // which this function does not know.
  const auto relay = ParseDecimal(path.substr(prefix.size()), 1, 255);
  if (!relay) {
    status = 404;
    why = "no such relay";
    return std::nullopt;
  }
  c.Relay = static_cast<int>(*relay);
  if (b == "on" || b == "off" || b == "toggle") {
    c.Action = b == "on" ? acSet : b == "off" ? acClr : acInv;
    return c;
  }
  // Reads "pulse", or "pulse" and a time. "pulse 500" holds for 500 ms; a bare "pulse" keeps the
  // default Hold of 1500 ms. Action stays at its default, acSet.
  if (b.rfind("pulse", 0) == 0) {
    c.Kind = THttpCommand::Pulse;
    // The view points into b, which lives to the end of the function.
    const std::string_view rest = Trim(std::string_view(b).substr(5));
    if (rest.empty() && b.size() == 5) return c;
    const auto ms = ParseDecimal(rest, 1, 600000);
    // The character after the word must be a space, so "pulse500" is refused although 500 parses.
    // Indexing b[5] is within bounds here because a parsed number means there is text after the
    // word.
    if (ms && b[5] == ' ') {
      c.Hold = std::chrono::milliseconds(*ms);
      return c;
    }
    why = "pulse takes milliseconds from 1 to 600000";
    return std::nullopt;
  }
  why = "the body is on, off, toggle or pulse [MS]";
  return std::nullopt;
}

// The scheme's name matches in any case, the token only exactly. An empty token matches nothing;
// without that test a header with nothing after the scheme would pass.
bool BearerMatches(std::string_view header, std::string_view token) {
  const std::string_view scheme = "Bearer ";
  if (token.empty() || header.size() < scheme.size() ||
      Lower(header.substr(0, scheme.size())) != Lower(scheme))
    return false;
  const std::string_view given = Trim(header.substr(scheme.size()));
  // Every byte of the token is looked at, whatever was given.
  unsigned diff = given.size() != token.size();
  // Differences are gathered with |=, so a later equal byte cannot clear an earlier mismatch. For
  // the token "abc", "abd" leaves 7 from the last byte, while "abcd" agrees on all three bytes but
  // fails because diff began at 1 for the unequal lengths. The loop runs over the token's length,
  // with 0 standing in for bytes the header lacks.
  for (size_t n = 0; n < token.size(); ++n)
    diff |= static_cast<unsigned char>(n < given.size() ? given[n] : 0) ^
            static_cast<unsigned char>(token[n]);
  return diff == 0;
}

std::string ErrorJson(const std::string& text) {
  return TJson().Str("error", text).Text();
}
