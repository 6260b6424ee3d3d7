// dovrixd's MQTT topics and Home Assistant's discovery entries.
#include "MqttTopics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "CommandSet.h"
#include "DateTimeValue.h"
#include "Decimal.h"
#include "OutsideText.h"
#include "WatchdogFields.h"

namespace {

// Turns a board poll into MQTT topic and payload pairs, describes the board to Home Assistant, and
// parses command messages back into actions. The functions keep no state between calls:
// StateMessages and InputEvents format what was polled, DiscoveryMessages walks the rows that
// EntityRows lays out, and MqttCommand handles the opposite direction. They are tied together by
// plain strings, so a topic, JSON key or payload changed in EntityRows needs the same change where
// it is published or parsed. The text helpers make strings fit for states and for topic levels.
std::string OnOff(bool on) {
  return on ? "ON" : "OFF";
}

// The length of the well-formed UTF-8 character at `at` (0: none there).
size_t StateCharacterLength(const std::string& text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  // The lead byte tells how many continuation bytes follow; 9 marks a byte that cannot lead, such
  // as a stray continuation byte 0x80 to 0xbf.
  const size_t more = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 9;
  if (more == 9 || at + more >= text.size()) return 0;
  // The mask keeps only the lead byte's payload bits: 0x1f, 0x0f or 0x07 for one, two or three
  // continuation bytes.
  char32_t code = c & (0x3f >> more);
  for (size_t i = 1; i <= more; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  // The smallest code point that needs each length. It refuses overlong forms: the bytes c0 80
  // decode to 0, which is below 0x80. Surrogates and values above 0x10ffff are refused as well.
  const char32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (code < least[more] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return more + 1;
}

}  // namespace

std::string StateText(const std::string& text, size_t max) {
  static const char* hex = "0123456789abcdef";
  // Kept as a list of characters, not bytes, so that the limit counts characters and the cut
  // cannot split a UTF-8 sequence.
  std::vector<std::string> characters;
  for (size_t at = 0; at < text.size();) {
    const size_t n = StateCharacterLength(text, at);
    if (n == 0) {
      // Only one byte is consumed, so decoding resumes at the very next byte. Its escape goes in
      // as four separate characters because each counts towards max; a cut may therefore fall
      // inside an escape.
      const auto c = static_cast<unsigned char>(text[at++]);
      for (char shown : std::string("\\x") + hex[c >> 4] + hex[c & 15])
        characters.push_back(std::string(1, shown));
      continue;
    }
    characters.push_back(text.substr(at, n));
    at += n;
  }
  // The ellipsis takes one of the max places: 300 characters with max 255 keep 254 and then add
  // the ellipsis, while exactly 255 pass unchanged.
  const size_t keep = characters.size() <= max ? characters.size() : max - 1;
  std::string out;
  for (size_t i = 0; i < keep; ++i) out += characters[i];
  return keep < characters.size() ? out + "…" : out;
}

namespace {

// Russian letters in Latin (lower case, a = U+0430 … я = U+044F, then ё), after the common
// passport rule: ж zh, х kh, ц ts, ч ch, ш sh, щ shch, ю yu, я ya; ъ and ь leave nothing.
const char* const Cyrillic[] = {"a",  "b",  "v",  "g",    "d", "e", "zh", "z", "i",  "y", "k",
                                "l",  "m",  "n",  "o",    "p", "r", "s",  "t", "u",  "f", "kh",
                                "ts", "ch", "sh", "shch", "",  "y", "",   "e", "yu", "ya"};

// The next UTF-8 character at `at` as a code point (a malformed byte stands for itself).
char32_t NextCharacter(const std::string& text, size_t& at) {
  // The index moves past the lead byte before anything is checked, so a malformed sequence still
  // advances by one byte and the caller's loop ends.
  const auto c = static_cast<unsigned char>(text[at++]);
  const int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
  // A malformed byte comes back as a value from 0x80 to 0xff, for which Latin has no letters, so
  // TopicSafe treats it as a gap.
  if (more == 0 || at + more > text.size()) return c;
  char32_t code = c & (0x3f >> more);
  for (int i = 0; i < more; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return c;
    code = (code << 6) | (next & 0x3f);
  }
  at += more;
  return code;
}

// The Latin letters of a character: itself (lower case) for a-z, 0-9, _ and -, a Russian
// letter's (and those of Ukrainian and Belarusian that Russian lacks), "no" for №; nothing for
// any other character.
std::string Latin(char32_t c) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
    return std::string(1, static_cast<char>(c));
  // Capitals are shifted onto the lower case block first, so one table of 32 entries serves both.
  // U+0416 becomes U+0436, index 6, "zh". Ё lies outside this block and is handled in the switch.
  if (c >= 0x0410 && c <= 0x042f) c += 0x20;  // upper case
  if (c >= 0x0430 && c <= 0x044f) return Cyrillic[c - 0x0430];
  switch (c) {
    case 0x0401:  // Ё
    case 0x0451:
      return "e";
    case 0x0404:  // Є
    case 0x0454:
      return "ye";
    case 0x0406:  // І
    case 0x0456:
      return "i";
    case 0x0407:  // Ї
    case 0x0457:
      return "yi";
    case 0x040e:  // Ў
    case 0x045e:
      return "u";
    case 0x0490:  // Ґ
    case 0x0491:
      return "g";
    case 0x2116:  // №
      return "no";
    default:
      return "";
  }
}

}  // namespace

std::string TopicSafe(const std::string& text) {
  std::string safe;
  // The separator is only remembered here and written when the next Latin letters arrive. A run of
  // other characters thus gives one underscore, and a run at the start or end gives none.
  bool gap = false;  // characters without Latin letters since the last ones
  for (size_t at = 0; at < text.size();) {
    const char32_t c = NextCharacter(text, at);
    const std::string latin = Latin(c);
    if (latin.empty()) {
      // ъ and ь leave nothing and part nothing
      gap = gap || (c != 0x044a && c != 0x044c && c != 0x042a && c != 0x042c);
      continue;
    }
    if (gap && !safe.empty()) safe += '_';
    gap = false;
    safe += latin;
  }
  return safe.empty() ? "board" : safe;
}

std::string DefaultBoardId(const std::string& boardName, const std::string& host,
                           const std::string& portName) {
  // TopicSafe never returns an empty string, so all three parts are present even when the host or
  // port name has nothing usable; that part then reads "board".
  return TopicSafe(boardName.empty() ? "dovrix" : boardName) + "_" + TopicSafe(host) + "_" +
         TopicSafe(portName);
}

std::string ClockWithOffset(TDateTime t) {
  // std::tm counts years from 1900 and months from 0. An isdst of -1 leaves it to mktime to decide
  // whether daylight saving applies at that time.
  const TDateTimeParts p = DecodeDateTime(t);
  std::tm local{};
  local.tm_year = p.Year - 1900;
  local.tm_mon = p.Month - 1;
  local.tm_mday = p.Day;
  local.tm_hour = p.Hour;
  local.tm_min = p.Minute;
  local.tm_sec = p.Second;
  local.tm_isdst = -1;
  // The instant of that local time, and the local time as counted in UTC's calendar: their
  // difference is the offset (mktime settles a time a change of clocks skips or repeats).
  const std::time_t at = std::mktime(&local);
  // Must come after mktime, which rewrites the fields of local to the time it settled on; the
  // offset has to be measured from those.
  const auto civil = EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                     local.tm_hour, local.tm_min, local.tm_sec, 0});
  long offset = 0;
  // 25569 is the TDateTime day number of 1970-01-01, so the product is seconds since then, rounded
  // because the time is a fraction of a day. Noon at three hours ahead of UTC gives 43200 - 32400
  // = 10800 s, written +03:00. If either conversion fails the offset stays 0 and the text ends in
  // +00:00.
  if (at != static_cast<std::time_t>(-1) && civil)
    offset = std::lround((*civil - 25569.0) * 86400.0) - static_cast<long>(at);
  // The sign is taken from offset separately, so hours and minutes are split from a positive
  // number: -12600 s is 210 minutes, written -03:30. The cap keeps the hours at two digits.
  const long minutes = std::min(std::labs(offset) / 60, 99 * 60L);  // offsets are under a day
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  // The time shown is t as given, even where mktime moved it to another time; only the offset
  // comes from the settled one.
  return ClockText(t, 'T') + zone;
}

std::vector<TMqttMessage> StateMessages(const std::string& base, const TPollSnapshot& poll,
                                        const TKeeperView& keeper) {
  // Topics number relays, inputs and sensors from 1 while the arrays start at 0. The counts come
  // from the board, so each is capped at the array's size before it is used as a bound.
  std::vector<TMqttMessage> out;
  const TBoardInfo& i = poll.Info;
  if (poll.Relays)
    for (int n = 1; n <= std::min<int>(i.RelaysCount, MaxRelays); ++n)
      out.push_back({base + "/relay/" + std::to_string(n), OnOff((*poll.Relays)[n - 1])});
  if (poll.Inputs)
    for (int n = 1; n <= std::min<int>(i.InputsCount, MaxInputs); ++n)
      out.push_back({base + "/input/" + std::to_string(n), OnOff((*poll.Inputs)[n - 1])});
  // A sensor without a reading is "None" (unknown to Home Assistant), not its last value.
  for (size_t n = 0; n < i.Temps.size() && n < MaxTemps; ++n)
    out.push_back({base + "/temperature/" + std::to_string(n + 1),
                   i.Temps[n] == -128 ? "None" : std::to_string(i.Temps[n])});
  // dovrixctl's watchdog object and whether the checks pass. The board does not report the
  // mode: it is dovrixd's own while the board reports the watchdog armed as dovrixd arms it.
  TWatchdogFields watchdog = TWatchdogFields::Reported(i.WDT);
  // All three must agree before the mode is claimed as dovrixd's own. The test for a Timeout above
  // 0 matters because a Period still at its default of 0 could otherwise match a reported Timeout
  // of 0.
  if (i.WDT.Timeout > 0 && i.WDT.Timeout == keeper.Period && i.WDT.Relay == keeper.WatchdogRelay)
    watchdog.LoadOff = keeper.LoadOff;
  // Holds JSON rather than plain text: either the bare word null or a finished object. That is why
  // it is added below with Raw and not Str, which would make it a quoted string.
  std::string lastReset = "null";
  if (const auto& r = keeper.LastReset)
    lastReset = TJson()
                    .Str("check", r->Check)
                    .Str("how", r->How)
                    .Str("output", r->Output)
                    .Str("at", RecordTime(r->At, false))
                    .Text();
  // One object on one topic feeds several entities. The value_json names in the templates of
  // EntityRows, such as checks_passing and last_reset, have to match the keys here.
  out.push_back({base + "/watchdog", watchdog.Object()
                                         .Bool("checks_passing", keeper.ChecksPassing)
                                         .Num("resets", keeper.Resets)
                                         .Raw("last_reset", lastReset)
                                         .Text()});
  // A board with a clock that reports a zero time gets no clock message in this round, so no
  // made-up date is published.
  if (!i.NoDateTime && i.DateTime != 0)
    out.push_back({base + "/clock", ClockWithOffset(i.DateTime)});
  return out;
}

std::vector<TMqttMessage> InputEvents(const std::string& base, const TInputStates& before,
                                      const TInputStates& now, int count) {
  // Only the two polls are compared, so an input that changes and returns between them yields no
  // event. Equal states give an empty list.
  std::vector<TMqttMessage> out;
  for (int n = 1; n <= std::min(count, MaxInputs); ++n)
    if (before[n - 1] != now[n - 1])
      out.push_back({base + "/input/" + std::to_string(n) + "/event",
                     TJson().Str("event_type", now[n - 1] ? "on" : "off").Text()});
  return out;
}

std::string ConfigurationUrl(const THttpSettings& http, const std::string& host) {
  // An empty result means there is no page to offer, and DiscoveryMessages then leaves
  // configuration_url out.
  if (http.Port == 0 || http.Loopback) return "";
  const bool everywhere = http.Address == "0.0.0.0" || http.Address == "::";
  // The wildcard test comes first, so "::" gives the host's name and not a bracketed address. Any
  // other address with a colon is IPv6 and needs brackets to keep its colons apart from the one
  // before the port.
  const std::string where = everywhere                                    ? host
                            : http.Address.find(':') != std::string::npos ? "[" + http.Address + "]"
                                                                          : http.Address;
  if (where.empty()) return "";
  return std::string(http.Cert.empty() ? "http" : "https") + "://" + where + ":" +
         std::to_string(http.Port) + "/";
}

namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

// One Home Assistant entity of the board: a row of the discovery table. Topics are under the
// board's base topic; empty fields are left out of the entry.
struct TEntityRow {
  // EntityRows fills rows with designated initialisers, which C++ requires in declaration order;
  // moving a field here means reordering those rows too.
  std::string Component{};  // switch, binary_sensor, sensor, button, number, event
  std::string Object{};     // relay3: the last part of the unique id and of the entity id
  bool Present = true;      // false: an empty entry, which removes it
  std::string Name{};
  std::string State{};     // state_topic
  std::string Command{};   // command_topic
  std::string Template{};  // value_template
  // Sent as device_class; for inputs it comes from the settings and may be empty, which leaves the
  // field out.
  std::string DeviceClass{};
  std::string Category{};    // entity_category: diagnostic or config
  bool LinkItself = false;   // available while dovrixd runs, whether the board answers or not
  TFields More{};            // further text fields
  TFields Json{};            // further fields whose values are JSON (numbers, lists)
  std::string Attributes{};  // json_attributes_topic, read through AttributesTemplate
  // Sent only when Attributes is set; on its own it has no effect.
  std::string AttributesTemplate{};
};

// Has to match the text OnOff produces. In the switch rows these are also the payloads Home
// Assistant sends, so MqttCommand must accept them.
const TFields OnOffPayloads = {{"payload_on", "ON"}, {"payload_off", "OFF"}};

// The name given in the settings, or the default.
std::string NameOr(const std::string& given, const std::string& otherwise) {
  return given.empty() ? otherwise : given;
}

// The table: what the board has, as entities.
std::vector<TEntityRow> EntityRows(const TDiscoveryContext& c, const TBoardInfo& info) {
  // Rows are made up to the maximum counts, not the board's own, with Present false for the
  // surplus. Leaving such a row out would leave an entry published earlier in place.
  std::vector<TEntityRow> rows;
  // Gathered over the relay loop and read by the two rows after it, so those rows have to stay
  // behind the loop.
  bool anySwitchable = false;
  for (int n = 1; n <= MaxRelays; ++n) {
    const std::string s = std::to_string(n);
    const bool present = n <= info.RelaysCount;
    // A relay dovrixd never switches (the watchdog's, or one of a count without a relay-state
    // command) shows its state only.
    TByteSet chosen;
    chosen.set(static_cast<size_t>(n));
    // Asks PlanRelays whether switching this one relay on could be sent for this relay count, and
    // uses only the Outcome. A KeptRelay of 0 excludes nothing, since n starts at 1.
    const bool switchable =
        present && n != c.KeptRelay &&
        PlanRelays(info.RelaysCount, {}, chosen, acSet, 0, 0).Outcome == TRelayPlan::Send;
    anySwitchable = anySwitchable || switchable;
    const std::string name = NameOr(c.Names.Relays[static_cast<size_t>(n - 1)], "Relay " + s);
    rows.push_back({.Component = "switch",
                    .Object = "relay" + s,
                    .Present = switchable,
                    .Name = name,
                    .State = "relay/" + s,
                    .Command = "relay/" + s + "/set",
                    .More = OnOffPayloads});
    // The complement of the switch above: a relay the board has gets exactly one of the two. With
    // 4 relays and KeptRelay 2, relay 2 has its switch and pulse entries emptied and this one
    // filled, while relay 5 has all three emptied.
    rows.push_back({.Component = "binary_sensor",
                    .Object = "relay" + s + "_state",
                    .Present = present && !switchable,
                    .Name = name,
                    .State = "relay/" + s,
                    .More = OnOffPayloads});
    // Shares the switch's command topic. The payload carries no length, so MqttCommand returns a
    // Pulse without Hold and the pulse length set applies.
    rows.push_back(
        {.Component = "button",
         .Object = "relay" + s + "_pulse",
         .Present = switchable,
         .Name =
             "Pulse " + (c.Names.Relays[static_cast<size_t>(n - 1)].empty() ? "relay " + s : name),
         .Command = "relay/" + s + "/set",
         .More = {{"payload_press", "PULSE"}}});
  }
  // All off as dovrixctl's `relay all off`: the kept watchdog's relay is left alone.
  rows.push_back({.Component = "button",
                  .Object = "all_off",
                  .Present = anySwitchable,
                  .Name = "All relays off",
                  .Command = "relay/all/set",
                  .More = {{"payload_press", "OFF"}, {"icon", "mdi:power-plug-off-outline"}}});
  // The min and max repeat the range PulseLengthOf accepts; keep them equal, or Home Assistant
  // will offer values that are then refused.
  rows.push_back(
      {.Component = "number",
       .Object = "pulse_length",
       .Present = anySwitchable,
       .Name = "Pulse length",
       .State = "pulse",
       .Command = "pulse/set",
       .Category = "config",
       .More = {{"mode", "box"}, {"unit_of_measurement", "ms"}, {"icon", "mdi:timer-cog-outline"}},
       .Json = {{"min", "1"}, {"max", "600000"}, {"step", "1"}}});
  for (int n = 1; n <= MaxInputs; ++n) {
    const std::string s = std::to_string(n);
    const bool present = n <= info.InputsCount;
    const std::string& given = c.Names.Inputs[static_cast<size_t>(n - 1)];
    rows.push_back({.Component = "binary_sensor",
                    .Object = "input" + s,
                    .Present = present,
                    .Name = NameOr(given, "Input " + s),
                    .State = "input/" + s,
                    .DeviceClass = c.Names.InputClasses[static_cast<size_t>(n - 1)],
                    .More = OnOffPayloads});
    // A separate topic from the state above, filled by InputEvents. The event_types list has to
    // name each event_type value sent there.
    rows.push_back({.Component = "event",
                    .Object = "input" + s + "_event",
                    .Present = present,
                    .Name = NameOr(given, "Input " + s) + " changes",
                    .State = "input/" + s + "/event",
                    .More = {{"icon", "mdi:swap-vertical"}},
                    .Json = {{"event_types", R"(["on", "off"])"}}});
  }
  // A sensor the board lists but cannot read stays present and shows the state "None"; only
  // numbers beyond the list are removed.
  for (int n = 1; n <= MaxTemps; ++n) {
    const std::string s = std::to_string(n);
    rows.push_back({.Component = "sensor",
                    .Object = "temperature" + s,
                    .Present = static_cast<size_t>(n) <= info.Temps.size(),
                    .Name = "Temperature " + s,
                    .State = "temperature/" + s,
                    .DeviceClass = "temperature",
                    .More = {{"state_class", "measurement"}, {"unit_of_measurement", "\u00b0C"}}});
  }
  const bool clock = !info.NoDateTime;
  rows.push_back({.Component = "button",
                  .Object = "sync_clock",
                  .Present = clock,
                  .Name = "Sync clock",
                  .Command = "clock/set",
                  .Category = "config",
                  .More = {{"payload_press", "SYNC"}, {"icon", "mdi:clock-check-outline"}}});
  // Home Assistant takes a timestamp sensor's state only as ISO 8601 with a zone, which is why
  // ClockWithOffset appends the offset.
  rows.push_back({.Component = "sensor",
                  .Object = "clock",
                  .Present = clock,
                  .Name = "Board clock",
                  .State = "clock",
                  .DeviceClass = "timestamp",
                  .Category = "diagnostic"});
  // The template yields ON or OFF, Home Assistant's default payloads, so none are given. The
  // attributes template must itself produce a JSON object, hence tojson. Present keeps its default
  // of true here and in the rows below, so they are sent for any board.
  rows.push_back(
      {.Component = "binary_sensor",
       .Object = "watchdog_armed",
       .Name = "Watchdog armed",
       .State = "watchdog",
       .Template = "{{ 'ON' if value_json.armed else 'OFF' }}",
       .More = {{"icon", "mdi:shield-check-outline"}},
       .Attributes = "watchdog",
       .AttributesTemplate =
           "{{ {'period': value_json.period, 'relay': value_json.relay, 'mode': "
           "value_json.mode, 'resets': value_json.resets, 'last_reset': value_json.last_reset} "
           "| tojson }}"});
  // Inverted on purpose of the device class: for "problem", ON means something is wrong, so
  // passing checks give OFF.
  rows.push_back({.Component = "binary_sensor",
                  .Object = "checks",
                  .Name = "Health checks",
                  .State = "watchdog",
                  .Template = "{{ 'OFF' if value_json.checks_passing else 'ON' }}",
                  .DeviceClass = "problem"});
  // The link topic is both this entity's state and a condition for the availability of ordinary
  // rows. Without LinkItself the entity would turn unavailable just when it should show that the
  // link is down.
  rows.push_back({.Component = "binary_sensor",
                  .Object = "link",
                  .Name = "Board link",
                  .State = "link",
                  .DeviceClass = "connectivity",
                  .Category = "diagnostic",
                  .LinkItself = true,
                  .More = {{"payload_on", "online"}, {"payload_off", "offline"}}});
  rows.push_back({.Component = "sensor",
                  .Object = "watchdog_count",
                  .Name = "Watchdog count",
                  .State = "watchdog",
                  .Template = "{{ value_json.count }}",
                  .Category = "diagnostic",
                  .More = {{"unit_of_measurement", "s"}, {"icon", "mdi:timer-outline"}}});
  // LinkItself keeps the last error readable while the board does not answer, when it is most
  // likely to be wanted.
  rows.push_back({.Component = "sensor",
                  .Object = "last_error",
                  .Name = "Last error",
                  .State = "error",
                  .Category = "diagnostic",
                  .LinkItself = true,
                  .More = {{"icon", "mdi:alert-circle-outline"}}});
  return rows;
}

}  // namespace

std::vector<TMqttMessage> DiscoveryMessages(const TDiscoveryContext& c, const TBoardInfo& info) {
  const std::string& base = c.Base;
  TJson device;
  // Joined step by step: GCC 12 takes a literal + string temporary for an overlapping copy.
  std::string identifiers = "[";
  identifiers += JsonString("dovrix_" + c.Id);
  identifiers += ']';
  // A board without a name is called "Dovrix", and the id stands in the brackets when no qualifier
  // is given.
  std::string name = info.Info.empty() ? std::string("Dovrix") : info.Info;
  name += " (";
  name += c.Qualifier.empty() ? c.Id : c.Qualifier;
  name += ')';
  device.Raw("identifiers", identifiers)
      .Str("name", name)
      .Str("manufacturer", "Dovrix Engineering")
      .Str("model", "Dovrix relay board")
      .Str("sw_version", c.Version);
  if (!c.ConfigurationUrl.empty()) device.Str("configuration_url", c.ConfigurationUrl);
  // Built once and repeated in each entry; the shared identifiers are what make Home Assistant
  // group the entities under one device.
  const std::string deviceJson = device.Text();
  const std::string origin = TJson().Str("name", "dovrixd").Str("sw", c.Version).Text();
  const std::string available = TJson().Str("topic", base + "/availability").Text();
  const std::string linked = TJson().Str("topic", base + "/link").Text();
  std::vector<TMqttMessage> out;
  for (const TEntityRow& row : EntityRows(c, info)) {
    // With the default prefix, relay 3's switch is at homeassistant/switch/<id>/relay3/config. A
    // removal works only on the topic the entry was published to, so changing an Object, Component
    // or id leaves the old entry behind.
    const std::string topic =
        c.Prefix + "/" + row.Component + "/" + c.Id + "/" + row.Object + "/config";
    if (!row.Present) {
      out.push_back({topic, ""});
      continue;
    }
    TJson config;
    config.Str("name", row.Name);
    // The table holds topics relative to the base, which is joined on here.
    if (!row.State.empty()) config.Str("state_topic", base + "/" + row.State);
    if (!row.Command.empty()) config.Str("command_topic", base + "/" + row.Command);
    if (!row.Template.empty()) config.Str("value_template", row.Template);
    if (!row.DeviceClass.empty()) config.Str("device_class", row.DeviceClass);
    if (!row.Category.empty()) config.Str("entity_category", row.Category);
    if (!row.Attributes.empty())
      config.Str("json_attributes_topic", base + "/" + row.Attributes)
          .Str("json_attributes_template", row.AttributesTemplate);
    // Values in More are written as JSON strings, those in Json verbatim, so the latter must
    // already be valid JSON: min becomes the number 1, not "1".
    for (const auto& [key, value] : row.More) config.Str(key, value);
    for (const auto& [key, value] : row.Json) config.Raw(key, value);
    // Available while dovrixd runs and the board answers; the link itself while dovrixd runs.
    config.Str("unique_id", c.Id + "_" + row.Object)
        .Str("default_entity_id", row.Component + "." + c.Id + "_" + row.Object)
        .Raw("availability", "[" + available + (row.LinkItself ? "" : ", " + linked) + "]")
        .Str("availability_mode", "all")
        .Raw("device", deviceJson)
        .Raw("o", origin);
    out.push_back({topic, config.Text()});
  }
  return out;
}

std::optional<std::chrono::milliseconds> PulseLengthOf(const std::string& text) {
  std::string whole = text;
  // "1500.0" is cut to "1500" and accepted; "1500." and "1500.5" are refused rather than rounded,
  // and so is a second dot, which is not a zero.
  if (const size_t dot = text.find('.'); dot != std::string::npos) {
    if (dot + 1 == text.size() || text.find_first_not_of('0', dot + 1) != std::string::npos)
      return std::nullopt;
    whole = text.substr(0, dot);
  }
  const auto ms = ParseDecimal(whole, 1, 600000);
  if (!ms) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

std::optional<TMqttCommand> MqttCommand(const std::string& base, const std::string& topic,
                                        const std::string& payload, std::string& why) {
  const char* space = " \t\r\n";
  const size_t first = payload.find_first_not_of(space);
  // A payload of nothing but whitespace becomes empty text; without this case substr would be
  // called with npos and throw. For " on " first is 1 and the last is 2, giving "on".
  const std::string text = first == std::string::npos
                               ? std::string()
                               : payload.substr(first, payload.find_last_not_of(space) - first + 1);
  // Used for comparing keywords only, while text keeps the sender's spelling for the error
  // message. The conversion is byte for byte, so positions found in one hold in the other.
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string prefix = base + "/";
  // A find at position 0 tests for the prefix: with base b, "b/relay/3/set" becomes "relay/3/set".
  // A topic that does not start with the base is kept whole.
  const std::string sub = topic.rfind(prefix, 0) == 0 ? topic.substr(prefix.size()) : topic;
  const std::string where = OutsideText(sub) + ": ";
  const std::string given = "not '" + OutsideText(text) + "'";
  TMqttCommand c;
  if (sub == "clock/set") {
    if (upper == "SYNC") {
      c.Kind = TMqttCommand::SyncClock;
      return c;
    }
    why = where + "takes SYNC, " + given;
    return std::nullopt;
  }
  // Has to be tested before the general relay pattern below, which would read "all" as a relay
  // number and refuse it. Only Action is set: Kind stays Switch and Relay stays 0, which together
  // with acClrAll means all off.
  if (sub == "relay/all/set") {
    if (upper == "OFF") {
      c.Action = acClrAll;
      return c;
    }
    why = where + "takes OFF, " + given;
    return std::nullopt;
  }
  if (sub == "pulse/set") {
    c.Hold = PulseLengthOf(text);
    if (c.Hold) {
      c.Kind = TMqttCommand::PulseLength;
      return c;
    }
    why = where + "takes the pulse length, 1 to 600000 ms, " + given;
    return std::nullopt;
  }
  const std::string relay = "relay/";
  const std::string set = "/set";
  // The size test guarantees at least one character between the two parts. "relay/set" passes both
  // other tests by sharing its slash, but has 9 characters against 6 + 4, and the length computed
  // for substr would wrap around.
  if (sub.rfind(relay, 0) == 0 && sub.size() > relay.size() + set.size() &&
      sub.compare(sub.size() - set.size(), set.size(), set) == 0) {
    const std::string n = sub.substr(relay.size(), sub.size() - relay.size() - set.size());
    // Exactly one digit is taken, so "03" and "12" are refused. Whether the board really has that
    // relay cannot be known here, as no board information is passed in; OpFailureText has the
    // wording for that case.
    if (n.size() != 1 || n[0] < '1' || n[0] > '8') {
      why = where + "there is no such relay (1 to 8)";
      return std::nullopt;
    }
    c.Relay = n[0] - '0';
    if (upper == "ON" || upper == "OFF" || upper == "TOGGLE") {
      c.Action = upper == "ON" ? acSet : upper == "OFF" ? acClr : acInv;
      return c;
    }
    // Set before the payload is checked, since both forms of PULSE need it. A bare PULSE returns
    // with Hold empty.
    c.Kind = TMqttCommand::Pulse;
    if (upper == "PULSE") return c;
    // A blank must follow the word, so "PULSE500" is refused.
    if (upper.rfind("PULSE", 0) == 0 && upper.size() > 5 && (upper[5] == ' ' || upper[5] == '\t')) {
      // The search finds something: text was trimmed, so a blank after PULSE is followed by a
      // character that is not blank. "pulse  2500" is read from position 7 and gives 2500 ms.
      const auto ms = ParseDecimal(text.substr(text.find_first_not_of(" \t", 5)), 1, 600000);
      if (!ms) {
        why = where + "PULSE takes 1 to 600000 ms, " + given;
        return std::nullopt;
      }
      c.Hold = std::chrono::milliseconds(*ms);
      return c;
    }
    why = where + "takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, " + given;
    return std::nullopt;
  }
  why = where + "no command is taken here";
  return std::nullopt;
}

std::string OpFailureText(TOpStatus status, const TBoardInfo& info, const std::string& detail,
                          int relay) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // newly added status; the return after the switch covers a value that matches no case.
  switch (status) {
    case TOpStatus::Done:
      return "";
    case TOpStatus::NoAnswer:
      return "the board did not answer";
    case TOpStatus::NotConfirmed:
      return "the board did not confirm the command";
    case TOpStatus::Malformed:
      return "the board sent a malformed answer (" + OutsideText(detail) + ")";
    case TOpStatus::NoSuchRelay:
      return "the board has " + std::to_string(info.RelaysCount) + " relays; there is no relay " +
             std::to_string(relay);
    // Names the relay from the board's watchdog report, not the one in the command.
    case TOpStatus::WatchdogRelay:
      return "relay " + std::to_string(info.WDT.Relay) +
             " is driven by the armed watchdog and is left alone";
    case TOpStatus::NoRelayFrame:
      return "the board reports " + std::to_string(info.RelaysCount) +
             " relays and has no relay-state command for that count; nothing was sent";
    case TOpStatus::NoWatchdog:
      return "the board has no watchdog";
    case TOpStatus::NotArmed:
      return "the watchdog is not armed";
    case TOpStatus::NoClock:
      return "the board has no clock";
    case TOpStatus::BadClock:
      return "this computer's clock gives no time the board can keep";
    case TOpStatus::NoSuchChannel:
      return "the board has no such serial channel";
  }
  return "";
}
