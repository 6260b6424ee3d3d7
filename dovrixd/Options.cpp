// dovrixd's settings from the command line and the INI file. Both are first read into a layer of
// raw values, each remembering where it came from; the command line's layer is put over the
// file's, and only then are the values checked, so an error names the option or the file's line.
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "Decimal.h"
#include "NoteWords.h"
#include "PortNames.h"
#include "SettingsFile.h"

// The platform's own wording comes in through THelpParts, and the text common to all platforms
// stays here. Some pieces end in the middle of a line, so the order of the appends and the spacing
// at their edges are part of the layout.
std::string OptionsHelp(const THelpParts& system) {
  std::string t = "Usage: dovrixd --period S --relay R [options]\n";
  t += "       dovrixd --last-reset [--json] [--state-dir DIR]\n";
  t += system.Usage;
  t += R"(
Keeps the Dovrix board's hardware watchdog fed while this computer is healthy: arms it at the
start, restarts its count every interval, and stops restarting when a health check keeps failing,
so the board resets the computer (or cuts the load) within the period.

)";
  t += system.Service;
  t += "Board:\n";
  t += system.Board;
  t += R"(Watchdog:
  --period S            seconds without a restart before the board acts, 1 to 1800 (required)
  --relay R             the relay the watchdog drives, 1 to 8 (required)
  --mode reset|load     reset the computer (default) or cut the load
  --interval MS         milliseconds between restarts (default 300; at most a third of the period)
  --stay-armed-on-stop  leave the watchdog armed when stopped (default: disarm it)
  --stop-timeout S      seconds a stop keeps restarting the watchdog while it waits for the
                        board to confirm the disarming, 1 to 3600 (default 60)
)";
  t += system.Checks;
  t += R"(  --check-interval S    seconds between rounds of checks (default 10)
  --check-retries N     failures in a row of one check that stop the restarts (default 3)
)";
  t += system.Network;
  t += R"(Record:
  --state-dir DIR       the folder of dovrixd's record: a check that stopped the restarts
                        keeps them stopped when dovrixd is started again in the same boot,
                        until it passes, and the first start after a new boot says how the
                        previous run ended (the board's reset, or an end without a stop).
                        Default: )";
  // Finishes the "Default: " line that the piece above leaves open, which is why the next piece
  // starts with a line break.
  t += system.StateDir;
  t += R"(
  --last-reset          print the record and exit (1: there is none); --json: as one object
Other:
  --dry-run             open the board and only read it: no arming, no restart, no relay; run
                        the checks on their schedule and say after each round what dovrixd
                        would do ()";
  // Lands between the brackets opened by "would do (" above and closed by the next append, so it
  // must read as a remark within that sentence.
  t += system.DryRunOff;
  t += ")\n  --config FILE         settings file (default ";
  t += system.ConfigFile;
  t += R"( when it exists):
                        lines `key = value` with the option names as keys, e.g. `period = 60`;
                        the command line wins)";
  t += system.Reread;
  t += "\n  -V, --version, --help\n\n";
  t += system.Notes;
  t +=
      R"(Exit codes: 0 stopped (and disarmed), 1 the board never confirmed the arming within the period or
the disarming within the stop time-out (or --last-reset found no record), 2 usage, 3 port not
opened, 4 the board cannot do what the settings ask (it reports no watchdog).
)";
  return t;
}

namespace {

namespace fs = std::filesystem;

// One value as given, and where: "--period" or "FILE:LINE: period".
struct TRaw {
  // Kept as text until Build, so a value the command line replaces is not checked for its range or
  // form.
  std::string Value;
  // Goes at the front of an error message, so it has to read well before words such as " takes 1
  // to 1800 seconds".
  std::string Origin;
};

// Keys mapped to their values, the last one given winning; `check` keeps them all.
using TLayer = std::map<std::string, std::vector<TRaw>>;

// The keys a settings file may hold, besides the numbered board names. The command line takes the
// same ones except the secrets in FileOnlyKeys and stay-armed-on-stop, which is a bare flag there
// and takes a value only in the file. A new setting must be added here, or both readers refuse it
// as unknown. "config" is missing on purpose of the lookup: a file that names another settings
// file gets the unknown-key error.
const std::set<std::string> ValueKeys = {"port",          "device",
                                         "config-dir",    "period",
                                         "relay",         "mode",
                                         "interval",      "check",
                                         "check-timeout", "check-interval",
                                         "check-retries", "stay-armed-on-stop",
                                         "mqtt",          "mqtt-ca",
                                         "mqtt-base",     "id",
                                         "share",         "mqtt-user",
                                         "mqtt-password", "stop-timeout",
                                         "state-dir",     "mqtt-cert",
                                         "mqtt-key",      "mqtt-client-id",
                                         "discovery",     "discovery-prefix",
                                         "http",          "http-token",
                                         "http-cert",     "http-key"};
// Board names carry a relay or input number in the key, so they are recognised by BoardNameKey and
// not listed in the set. The kind and number it fills in are dropped here; BuildNames asks for
// them again.
bool KnownKey(const std::string& key) {
  TBoardNameKind kind;
  int n = 0;
  return ValueKeys.count(key) > 0 || BoardNameKey(key, kind, n);
}

// Secrets: read from the config file only, since every user sees a command line.
const std::set<std::string> FileOnlyKeys = {"mqtt-user", "mqtt-password", "http-token"};

// A finished error message. Functions return it in an optional where nullopt means success, so `if
// (auto f = ...) return f;` passes a failure up unchanged.
struct TFail {
  std::string Error;
};

// Strips blanks, tabs and the \r that a file with CRLF line ends leaves behind after getline. Text
// of nothing but these gives an empty string, and that case must return early because substr
// throws when it is given npos as its start.
std::string Trim(const std::string& s) {
  const char* space = " \t\r";
  const size_t a = s.find_first_not_of(space);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// A key as it can be seen: every byte that is no printable ASCII character (keys have none) as
// \xNN, so an invisible one stands out.
std::string Visible(const std::string& key) {
  std::string shown;
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative, pass for a
  // control character and give a negative index into the hex digits. A no-break space in UTF-8,
  // bytes C2 A0, comes out as \xc2\xa0.
  for (const unsigned char c : key) {
    if (c >= ' ' && c < 0x7F) {
      shown += static_cast<char>(c);
      continue;
    }
    const char* hex = "0123456789abcdef";
    shown += {'\\', 'x', hex[c >> 4], hex[c & 15]};
  }
  return shown;
}

// Reads `key = value` lines; blank lines, lines starting with # or ; and [section] lines are
// passed over. The value is the rest of the line, trimmed, as it stands. The file is refused when
// those who could have written it are not to be trusted with what it says (TrustProblem).
std::optional<TFail> ReadFile(const fs::path& file, TLayer& into) {
  // Stops at the first bad line and returns its place; what was already put into the layer stays
  // there, so a caller must drop the layer on failure. ReadSettingsFile hands over the text
  // together with what TrustProblem needs later, so the file is opened in one place.
  TSettingsFile read;
  if (std::string why; !ReadSettingsFile(file, read, why)) return TFail{why};
  std::istringstream in(read.Text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string t = Trim(line);
    // Tested after trimming, so an indented comment is still a comment. A # further along the line
    // is part of the value, which lets check commands and passwords contain one.
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    const std::string where = file.string() + ":" + std::to_string(number) + ": ";
    // The first = divides the line, so a value may contain more of them: `check = test a = b`
    // gives the key "check" and the value "test a = b".
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return TFail{where + "expected `key = value`"};
    const std::string key = Trim(t.substr(0, eq));
    if (!KnownKey(key)) return TFail{where + "unknown key '" + Visible(key) + "'"};
    // Appends, so repeated keys stay in the order of the file: Last picks the final one, while
    // check and share use the whole list.
    into[key].push_back({Trim(t.substr(eq + 1)), where + key});
  }
  // Comes after the loop because the answer depends on whether the file gives check commands,
  // which is known only once every line is read. Nothing from the file has been acted on by then.
  if (auto problem = TrustProblem(read, into.count("check") > 0)) return TFail{*problem};
  return std::nullopt;
}

// The command line's layer; --config, --help and --version are taken out on the way.
struct TCommandLine {
  TLayer Layer;
  // Empty when --config was not given; ParseOptions then tries the default file and accepts that
  // it may not exist.
  std::optional<fs::path> Config;
  bool Help = false, Version = false, DryRun = false, LastReset = false, Json = false;
};

// Sorts the arguments into flags and the layer without judging any value. Flags with a fixed
// spelling are matched first; whatever is left must be --key=value or --key value.
std::optional<TFail> ReadArgs(const std::vector<std::string>& args, TCommandLine& cl) {
  for (size_t i = 0; i < args.size(); ++i) {
    // A copy, because the =value part is cut off below and the rest then serves as the value's
    // origin.
    std::string a = args[i];
    if (a == "-h" || a == "--help") {
      cl.Help = true;
      continue;
    }
    if (a == "--version" || a == "-V") {
      cl.Version = true;
      continue;
    }
    if (a == "--dry-run") {
      cl.DryRun = true;
      continue;
    }
    if (a == "--last-reset") {
      cl.LastReset = true;
      continue;
    }
    if (a == "--json") {
      cl.Json = true;
      continue;
    }
    if (a == "--stay-armed-on-stop") {
      // Stored as though the file had said `stay-armed-on-stop = yes`, so Merge and Build treat
      // both sources alike.
      cl.Layer["stay-armed-on-stop"].push_back({"yes", a});
      continue;
    }
    if (a.rfind("--", 0) != 0) return TFail{"unexpected argument '" + a + "'"};
    std::optional<std::string> value;
    // Both spellings end up the same: "--period=60" becomes the value "60" with `a` shortened to
    // "--period". Only the first = counts, so a check command may contain others.
    if (const size_t eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    const std::string key = a.substr(2);
    // Must come before the KnownKey test, which accepts these keys. As `a` has lost its =value
    // part by now, the message does not repeat the secret.
    if (FileOnlyKeys.count(key))
      return TFail{a +
                   " is read from the config file only (a command line is visible to every "
                   "user): put `" +
                   key + " = ...` there"};
    // stay-armed-on-stop gets this far only when written with =value, since the bare flag was
    // handled above; it is refused here even though KnownKey accepts it.
    if (key != "config" && (!KnownKey(key) || key == "stay-armed-on-stop"))
      return TFail{"unknown option " + a};
    if (!value) {
      if (i + 1 >= args.size()) return TFail{a + " needs a value"};
      // The next argument is taken whatever it looks like, even with leading dashes, and the index
      // moves on so that it is not read as an option itself.
      value = args[++i];
    }
    if (key == "config")
      cl.Config = *value;
    else
      cl.Layer[key].push_back({*value, a});
  }
  return std::nullopt;
}

// The command line over the file: a key given on the command line replaces all the file's values
// of it (so --check replaces the file's checks); --port and --device replace each other.
TLayer Merge(TLayer file, const TLayer& line) {
  // Without this, a device in the file and --port on the command line would both reach Build,
  // which refuses a board named twice.
  if (line.count("port") || line.count("device")) {
    file.erase("port");
    file.erase("device");
  }
  // Assigns the whole list and does not append to it: two checks in the file and one --check leave
  // just the one from the command line.
  for (const auto& [key, values] : line) file[key] = values;
  return file;
}

// The value that counts for a key given several times, or null when it was not given. The pointer
// goes into the layer, so it is good only while the layer lives unchanged.
const TRaw* Last(const TLayer& l, const std::string& key) {
  auto it = l.find(key);
  return it == l.end() || it->second.empty() ? nullptr : &it->second.back();
}

// The number of a key within [lo, hi]; `what` finishes "--period takes …".
std::optional<TFail> Ranged(const TLayer& l, const std::string& key, long lo, long hi,
                            const std::string& what, long& out) {
  // An absent key is a success that leaves `out` alone. Callers therefore put the default into
  // `out` first, and those with a required key test for its presence themselves.
  const TRaw* r = Last(l, key);
  if (!r) return std::nullopt;
  const auto n = ParseDecimal(r->Value, lo, hi);
  if (!n) return TFail{r->Origin + " takes " + what};
  out = static_cast<long>(*n);
  return std::nullopt;
}

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; no user or path in it.
std::optional<TFail> ParseBrokerUrl(const TRaw& r, TMqttSettings& m) {
  const std::string& url = r.Value;
  const std::string advice = " takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    m.Tls = true;
    // The usual port for MQTT over TLS; it is set before the address is taken apart so that a port
    // given in the URL can replace it below.
    m.Port = 8883;
  } else {
    return TFail{r.Origin + advice};
  }
  if (rest.find('@') != std::string::npos)
    return TFail{r.Origin +
                 ": put the broker's user and password into the config file "
                 "(mqtt-user, mqtt-password), not into the address"};
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest;
  // The last colon starts the port unless a ] follows it, for then it belongs to a bracketed IPv6
  // address. "[::1]" has no port, while "[::1]:1883" splits into "[::1]" and 1883.
  if (const size_t colon = rest.rfind(':');
      colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    host = rest.substr(0, colon);
    const auto port = ParseDecimal(rest.substr(colon + 1), 1, 65535);
    if (!port) return TFail{r.Origin + ": the port is 1 to 65535"};
    m.Port = static_cast<int>(*port);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || host.find_first_of("/?# ") != std::string::npos)
    return TFail{r.Origin + advice};
  // Set only once everything has passed: BuildNetwork takes an empty Url to mean that there is no
  // broker.
  m.Url = url;
  m.Host = host;
  return std::nullopt;
}

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF): a broker drops the connection of a client that publishes on any other topic.
bool Utf8(const std::string& t) {
  for (size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    // The number of continuation bytes, read from the top bits of the first byte. A stray
    // continuation byte (10xxxxxx) or a byte from 0xF8 up can start no character and gives -1.
    const int more = c < 0x80             ? 0
                     : (c & 0xe0) == 0xc0 ? 1
                     : (c & 0xf0) == 0xe0 ? 2
                     : (c & 0xf8) == 0xf0 ? 3
                                          : -1;
    // The -1 must be ruled out before the cast to size_t. The second half refuses a character cut
    // off by the end of the text: with one byte left, a first byte that asks for two more fails
    // here, before the loop reads past the end.
    if (more < 0 || i + static_cast<size_t>(more) >= t.size()) return false;
    // The shift leaves just the payload bits of the first byte: 0x1F for one byte more, 0x0F for
    // two, 0x07 for three. E2 82 AC starts with 2, and the two rounds below make it 0x20AC.
    char32_t code = more == 0 ? c : c & (0x3f >> more);
    for (int k = 1; k <= more; ++k) {
      const auto n = static_cast<unsigned char>(t[i + k]);
      if ((n & 0xc0) != 0x80) return false;
      code = (code << 6) | (n & 0x3f);
    }
    // The smallest code point that needs each length; anything below is an overlong form. C0 80
    // decodes to 0, under the 0x80 for two bytes, and is refused.
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[more] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// A topic level or prefix as MQTT allows it for publishing: UTF-8, not empty, no wildcard, no NUL.
bool TopicUsable(const std::string& t) {
  // The test for empty must stay first, since front() and back() are undefined on an empty string.
  // A slash at either end would make an empty topic level.
  return !t.empty() && Utf8(t) && t.find_first_of("+#") == std::string::npos &&
         t.find('\0') == std::string::npos && t.front() != '/' && t.back() != '/';
}

// Fills the MQTT settings and the shared ports. Build must have set o.Port and o.Device already,
// because the shares are compared with them, and the broker's URL is read first because the keys
// after it depend on Url and Tls.
std::optional<TFail> BuildNetwork(const TLayer& l, TKeeperOptions& o) {
  TMqttSettings& m = o.Mqtt;
  if (const TRaw* url = Last(l, "mqtt"))
    if (auto f = ParseBrokerUrl(*url, m)) return f;
  // A broker setting without a broker would have no effect, so it is an error that names the
  // setting.
  for (const char* key : {"mqtt-ca", "mqtt-base", "id", "mqtt-user", "mqtt-password", "mqtt-cert",
                          "mqtt-key", "mqtt-client-id", "discovery", "discovery-prefix"}) {
    const TRaw* r = Last(l, key);
    if (r && m.Url.empty()) return TFail{r->Origin + " needs --mqtt"};
  }
  if (const TRaw* ca = Last(l, "mqtt-ca")) {
    if (!m.Tls) return TFail{ca->Origin + " is for an mqtts:// broker"};
    // The error_code form of is_regular_file does not throw; a path that cannot be looked at
    // counts as no such file.
    std::error_code ec;
    if (!fs::is_regular_file(ca->Value, ec)) return TFail{ca->Origin + ": no such file"};
    m.Ca = ca->Value;
  }
  // Each key is paired with the field it fills, so the certificate and its key go through the same
  // tests.
  for (const auto& [key, into] : {std::pair{"mqtt-cert", &m.Cert}, std::pair{"mqtt-key", &m.Key}})
    if (const TRaw* r = Last(l, key)) {
      if (!m.Tls) return TFail{r->Origin + " is for an mqtts:// broker"};
      std::error_code ec;
      if (!fs::is_regular_file(r->Value, ec)) return TFail{r->Origin + ": no such file"};
      *into = r->Value;
    }
  // Waits until both were read. Empty fields stand for "not given" here, which also covers a key
  // that is missing altogether.
  if (m.Cert.empty() != m.Key.empty())
    return TFail{"--mqtt-cert and --mqtt-key go together: give both or neither"};
  if (const TRaw* client = Last(l, "mqtt-client-id")) {
    if (client->Value.empty() || client->Value.size() > 64 || !Utf8(client->Value))
      return TFail{client->Origin + " takes 1 to 64 characters of UTF-8"};
    m.ClientId = client->Value;
  }
  if (const TRaw* base = Last(l, "mqtt-base")) {
    if (!TopicUsable(base->Value))
      return TFail{base->Origin +
                   " takes a topic without +, # or a leading or trailing /, in UTF-8"};
    m.Base = base->Value;
  }
  if (const TRaw* prefix = Last(l, "discovery-prefix")) {
    if (!TopicUsable(prefix->Value))
      return TFail{prefix->Origin +
                   " takes a topic without +, # or a leading or trailing /, in UTF-8"};
    m.DiscoveryPrefix = prefix->Value;
  }
  if (const TRaw* discovery = Last(l, "discovery")) {
    const std::string& s = discovery->Value;
    if (s == "on" || s == "yes" || s == "true" || s == "1")
      m.Discovery = true;
    else if (s == "off" || s == "no" || s == "false" || s == "0")
      m.Discovery = false;
    else
      return TFail{discovery->Origin + " is on or off"};
  }
  // Home Assistant takes ids of these characters only and passes over others without a word; an
  // id names the topics and entities that automations name, so it is refused, never rewritten.
  if (const TRaw* id = Last(l, "id")) {
    if (id->Value.empty() || id->Value.size() > 64 ||
        id->Value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789_-") != std::string::npos)
      return TFail{id->Origin +
                   " takes 1 to 64 of the letters a-z and A-Z, digits, _ and - (what Home "
                   "Assistant takes in ids), not '" +
                   id->Value + "'"};
    m.Id = id->Value;
  }
  if (const TRaw* user = Last(l, "mqtt-user")) m.User = user->Value;
  if (const TRaw* password = Last(l, "mqtt-password")) {
    // The user is read just before this, so the order of these two lines matters: a password
    // without a user is refused.
    if (m.User.empty()) return TFail{password->Origin + " needs mqtt-user"};
    m.Password = password->Value;
  }
  // Else a systemd credential (LoadCredential=mqtt-password:FILE in the unit).
  if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
      dir && !m.Url.empty() && !Last(l, "mqtt-password")) {
    // Reached only with a broker set and no mqtt-password in the settings, so a password in the
    // config file wins over the credential.
    const fs::path file = fs::path(dir) / "mqtt-password";
    std::error_code ec;
    // A missing credential is no error, as the directory may be there for other credentials. One
    // that exists but gives no line, such as an empty file, is an error, so that dovrixd does not
    // go on without the password.
    if (fs::exists(file, ec)) {
      std::ifstream in(file);
      std::string password;
      if (!in || !std::getline(in, password))
        return TFail{"cannot read the credential " + file.string()};
      if (!password.empty() && password.back() == '\r') password.pop_back();
      if (m.User.empty()) return TFail{"the credential mqtt-password needs mqtt-user"};
      m.Password = password;
      m.PasswordCredential = true;
    }
  }

  if (auto it = l.find("share"); it != l.end()) {
    for (const TRaw& r : it->second) {
      const auto n = ParseDecimal(r.Value, 1, TPortMap::MaxPortNumber);
      if (!n) return TFail{r.Origin + " takes a COM number from 1 to 127"};
      // The port number means the board only while no device path was given; with a path, o.Port
      // is just the default and must not block a share.
      if (o.Device.empty() && *n == o.Port)
        return TFail{r.Origin + ": COM" + std::to_string(*n) + " is the board's own port"};
      // Compared with the shares accepted so far, so the error names the second mention: `share =
      // 5` twice fails at the later line.
      if (std::find(o.Shares.begin(), o.Shares.end(), *n) != o.Shares.end())
        return TFail{r.Origin + ": COM" + std::to_string(*n) + " is shared twice"};
      o.Shares.push_back(static_cast<int>(*n));
    }
  }
  return std::nullopt;
}

// A line of a systemd credential, if the service was given it (LoadCredential=NAME:FILE).
std::optional<TFail> ReadCredential(const std::string& name, std::string& value, bool& found) {
  // `found` tells an absent credential from one whose line is empty: both are successes, and
  // `value` alone could not show the difference. Only the first line is read, without a closing
  // \r.
  found = false;
  const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
  if (!dir) return std::nullopt;
  const fs::path file = fs::path(dir) / name;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  std::ifstream in(file);
  if (!in || !std::getline(in, value)) return TFail{"cannot read the credential " + file.string()};
  if (!value.empty() && value.back() == '\r') value.pop_back();
  found = true;
  return std::nullopt;
}

// --http [ADDR:]PORT: a bare port listens on 127.0.0.1; an IPv6 address goes in brackets.
std::optional<TFail> BuildHttp(const TLayer& l, THttpSettings& h) {
  // Without http the function succeeds and leaves the settings untouched, but first it refuses the
  // keys that mean nothing without a server.
  const TRaw* listen = Last(l, "http");
  for (const char* key : {"http-token", "http-cert", "http-key"}) {
    const TRaw* r = Last(l, key);
    if (r && !listen) return TFail{r->Origin + " needs --http"};
  }
  if (!listen) return std::nullopt;
  const std::string advice = " takes [ADDRESS:]PORT, e.g. 8080, 127.0.0.1:8080 or [::1]:8080";
  const std::string& v = listen->Value;
  std::string address = "127.0.0.1", port = v;
  // Splits at the last colon, then insists on brackets around an address with colons of its own.
  // "[::1]:8080" gives ::1 and 8080; "::1:8080" is refused, since it could be read as an address
  // alone.
  if (const size_t colon = v.rfind(':'); colon != std::string::npos) {
    address = v.substr(0, colon);
    port = v.substr(colon + 1);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
    else if (address.find(':') != std::string::npos)
      return TFail{listen->Origin + advice};
  }
  // Must come before the character test below, which allows numeric addresses only and would
  // refuse the name.
  if (address == "localhost") address = "127.0.0.1";
  const auto n = ParseDecimal(port, 1, 65535);
  // An empty address, as in ":8080", is refused and not read as "every address"; listening beyond
  // loopback has to be spelled out.
  if (!n || address.empty() ||
      address.find_first_not_of("0123456789abcdefABCDEF.:") != address.npos)
    return TFail{listen->Origin + advice};
  h.Listen = v;
  h.Address = address;
  h.Port = static_cast<int>(*n);
  // Decides below whether a token is required. It compares text, so a longer spelling of ::1, such
  // as 0:0:0:0:0:0:0:1, does not count as loopback and needs a token.
  h.Loopback = address == "::1" || address.rfind("127.", 0) == 0;
  if (const TRaw* token = Last(l, "http-token")) h.Token = token->Value;
  // The credential is asked for only when the settings gave no token, so the config file wins here
  // too.
  if (h.Token.empty()) {
    bool found = false;
    if (auto f = ReadCredential("http-token", h.Token, found)) return f;
    h.TokenCredential = found;
  }
  // Holds for a token from either source, which is why the message names the key and not an
  // origin. An empty token passes this test and is then allowed on loopback only.
  if (!h.Token.empty() && h.Token.size() < 16)
    return TFail{"http-token is shorter than 16 characters: make one with `openssl rand -hex 32`"};
  if (!h.Loopback && h.Token.empty())
    return TFail{listen->Origin +
                 ": a server on an address other than loopback needs a token (http-token in the "
                 "config file, or the systemd credential http-token)"};
  const TRaw* cert = Last(l, "http-cert");
  const TRaw* key = Last(l, "http-key");
  // The ! turns each pointer into a bool, so this is true when exactly one of the two was given,
  // and the message takes its origin from that one.
  if (!cert != !key)
    return TFail{(cert ? cert->Origin : key->Origin) + ": TLS needs both http-cert and http-key"};
  for (const TRaw* r : {cert, key}) {
    std::error_code ec;
    if (r && !fs::is_regular_file(r->Value, ec)) return TFail{r->Origin + ": no such file"};
  }
  // The key needs no test of its own: the check above leaves both pointers set or both null.
  if (cert) {
    h.Cert = cert->Value;
    h.Key = key->Value;
  }
  return std::nullopt;
}

// relay-N-name, input-N-name and input-N-class (BoardNames.h).
std::optional<TFail> BuildNames(const TLayer& l, TBoardNames& names) {
  // Goes through the whole layer because these keys follow a pattern and cannot be looked up by a
  // fixed name. Every other key is skipped by BoardNameKey.
  for (const auto& [key, values] : l) {
    TBoardNameKind kind;
    int n = 0;
    if (values.empty() || !BoardNameKey(key, kind, n)) continue;
    const TRaw& r = values.back();
    switch (SetBoardName(names, kind, n, r.Value)) {
      case TBoardNameProblem::None:
        break;
      case TBoardNameProblem::NotAClass: {
        // Lists the accepted classes in the message, so the user can pick one without looking
        // elsewhere.
        std::string all;
        for (const std::string& c : BinarySensorClasses()) all += (all.empty() ? "" : ", ") + c;
        return TFail{r.Origin + " takes a Home Assistant binary_sensor device class (" + all +
                     "), not '" + Visible(r.Value) + "'"};
      }
      case TBoardNameProblem::NotAName:
        return TFail{r.Origin + " takes 1 to 64 characters of UTF-8, no control characters"};
    }
  }
  return std::nullopt;
}

// Checks the merged layer and fills the options, stopping at the first problem. The options may be
// half filled on failure and must not be used then.
std::optional<TFail> Build(const TLayer& l, TKeeperOptions& o) {
  const TRaw* port = Last(l, "port");
  const TRaw* device = Last(l, "device");
  // Merge clears the file's pair when the command line names either, so both are present only when
  // one source gave both.
  if (port && device)
    return TFail{port->Origin + " and " + device->Origin + " name the board twice: give one"};
  // The pattern for every optional number: load the default into `v`, let Ranged replace it if the
  // key was given, then store it with a cast that the range makes lossless.
  long v = o.Port;
  if (auto f = Ranged(l, "port", 1, TPortMap::MaxPortNumber, "a COM number from 1 to 127", v))
    return f;
  o.Port = static_cast<int>(v);
  if (device) {
    if (device->Value.empty()) return TFail{device->Origin + " needs a path"};
    o.Device = device->Value;
  }
  o.ConfigDir = TPortMap::DefaultConfigDir();
  if (const TRaw* dir = Last(l, "config-dir")) o.ConfigDir = dir->Value;

  TWatchdogSettings& w = o.Watchdog;
  // Ranged says nothing about an absent key, so a required one is tested first. That is also why
  // the 0 put into `v` next cannot end up as the period.
  if (!Last(l, "period")) return TFail{"--period is required (1 to 1800 seconds)"};
  v = 0;
  if (auto f = Ranged(l, "period", 1, 1800, "1 to 1800 seconds", v)) return f;
  w.Period = static_cast<uint16_t>(v);
  if (!Last(l, "relay")) return TFail{"--relay is required (1 to 8)"};
  if (auto f = Ranged(l, "relay", 1, 8, "a relay from 1 to 8", v)) return f;
  // `v` still holds the period before Ranged runs, but the relay is known to be present, so it is
  // overwritten or the function has returned.
  w.Relay = static_cast<uint8_t>(v);
  if (const TRaw* mode = Last(l, "mode")) {
    if (mode->Value != "reset" && mode->Value != "load")
      return TFail{mode->Origin + " is reset or load"};
    w.LoadOff = mode->Value == "load";
  }
  v = w.Interval.count();
  if (auto f = Ranged(l, "interval", 50, 600000, "50 to 600000 milliseconds", v)) return f;
  w.Interval = std::chrono::milliseconds(v);
  // Compared in milliseconds, without a division that would round. With a period of 1 s, 333 ms
  // gives 999 and passes, while 334 ms gives 1002 and is refused. The default interval is tested
  // as well, hence the fallback name in the message.
  if (v * 3 > w.Period * 1000L)
    return TFail{(Last(l, "interval") ? Last(l, "interval")->Origin : "--interval") + " of " +
                 std::to_string(v) + " ms is more than a third of the period (" +
                 std::to_string(w.Period) + " s)"};

  TCheckSettings& c = o.Checks;
  if (auto it = l.find("check"); it != l.end()) {
    for (const TRaw& r : it->second) {
      // Trimmed for the test only; the command is stored as it was given.
      if (Trim(r.Value).empty()) return TFail{r.Origin + " needs a command"};
      c.Commands.push_back(r.Value);
    }
  }
  v = c.Timeout.count();
  if (auto f = Ranged(l, "check-timeout", 1, 3600, "1 to 3600 seconds", v)) return f;
  c.Timeout = std::chrono::seconds(v);
  v = c.Interval.count();
  if (auto f = Ranged(l, "check-interval", 1, 86400, "1 to 86400 seconds", v)) return f;
  c.Interval = std::chrono::seconds(v);
  v = c.Retries;
  if (auto f = Ranged(l, "check-retries", 1, 1000, "1 to 1000 failures", v)) return f;
  c.Retries = static_cast<int>(v);

  // Must stay after the port and device are stored, as the test of the shares against the board's
  // own port reads both.
  if (auto f = BuildNetwork(l, o)) return f;
  if (auto f = BuildHttp(l, o.Http)) return f;
  if (auto f = BuildNames(l, o.Names)) return f;

  v = o.StopTimeout.count();
  if (auto f = Ranged(l, "stop-timeout", 1, 3600, "1 to 3600 seconds", v)) return f;
  o.StopTimeout = std::chrono::seconds(v);

  if (const TRaw* dir = Last(l, "state-dir")) {
    if (dir->Value.empty()) return TFail{dir->Origin + " needs a folder"};
    o.StateDir = dir->Value;
  }

  // The bare command line flag arrives here as "yes"; the other spellings come from the file,
  // where a plain "no" is possible too.
  if (const TRaw* stay = Last(l, "stay-armed-on-stop")) {
    const std::string& s = stay->Value;
    if (s == "yes" || s == "true" || s == "1" || s == "on")
      o.StayArmedOnStop = true;
    else if (s == "no" || s == "false" || s == "0" || s == "off")
      o.StayArmedOnStop = false;
    else
      return TFail{stay->Origin + " is yes or no"};
  }
  return std::nullopt;
}

}  // namespace

// The leading :: is needed: inside the class the member's own name hides the free function of the
// same name, and the call would not compile.
std::string TWatchdogSettings::ArmingText() const {
  return ::ArmingText(Period, Relay, LoadOff);
}

// A one-line summary for people. A period with two checks every 10 s ends in "; 2 checks every 10
// s", and with no checks the check interval is left out, as it has no meaning then.
std::string Describe(const TKeeperOptions& o) {
  const TWatchdogSettings& w = o.Watchdog;
  std::string t =
      w.ArmingText() + "; restarts every " + std::to_string(w.Interval.count()) + " ms; ";
  const size_t n = o.Checks.Commands.size();
  if (n == 0) return t + "no checks";
  return t + std::to_string(n) + (n == 1 ? " check" : " checks") + " every " +
         std::to_string(o.Checks.Interval.count()) + " s";
}

// u8string gives UTF-8 on every platform, whereas string() on Windows converts to the local code
// page. It is copied byte by byte because char8_t strings do not convert to std::string.
std::string PathText(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Reads the command line first, since it decides whether a file is needed at all and which one.
// Each failure returns at once with Error set, so a caller must look at Error before it uses the
// options.
TOptionsResult ParseOptions(const std::vector<std::string>& args, const fs::path& defaultConfig) {
  TOptionsResult result;
  TCommandLine cl;
  if (auto f = ReadArgs(args, cl)) {
    result.Error = f->Error;
    return result;
  }
  // Answered before any file is read, so help and version work even with a broken settings file.
  // Help wins when both are given.
  if (cl.Help || cl.Version) {
    result.What = cl.Help ? TOptionsResult::Help : TOptionsResult::Version;
    return result;
  }
  if (cl.Json && !cl.LastReset) {
    result.Error = "--json is for --last-reset";
    return result;
  }
  if (cl.LastReset) {
    // Only options from the command line are in this layer. A key is there only with at least one
    // value, so front() is valid, and its origin names the option to drop.
    for (const auto& [key, values] : cl.Layer)
      if (key != "state-dir") {
        result.Error = "--last-reset takes --state-dir, --config and --json only, not " +
                       values.front().Origin;
        return result;
      }
    if (cl.DryRun) {
      result.Error = "--last-reset takes --state-dir, --config and --json only, not --dry-run";
      return result;
    }
  }
  TLayer file;
  std::error_code ec;
  // A file named by --config is used without asking whether it exists, so a mistyped name is not
  // quietly passed over; the default file is used only when it is there.
  if (cl.Config)
    result.Options.ConfigFile = *cl.Config;
  else if (fs::exists(defaultConfig, ec))
    result.Options.ConfigFile = defaultConfig;
  if (!result.Options.ConfigFile.empty()) {
    if (auto f = ReadFile(result.Options.ConfigFile, file)) {
      result.Error = f->Error;
      return result;
    }
  }
  // Leaves before Build, so the record can be read without the required period and relay. The
  // file's lines were still parsed, so an unknown key in it is an error here as well.
  if (cl.LastReset) {
    // The settings file's other keys are the keeper's and not needed here.
    const TLayer merged = Merge(std::move(file), cl.Layer);
    if (const TRaw* dir = Last(merged, "state-dir")) {
      if (dir->Value.empty()) {
        result.Error = dir->Origin + " needs a folder";
        return result;
      }
      result.Options.StateDir = dir->Value;
    }
    result.Json = cl.Json;
    result.What = TOptionsResult::LastReset;
    return result;
  }
  if (auto f = Build(Merge(std::move(file), cl.Layer), result.Options)) {
    result.Error = f->Error;
    return result;
  }
  result.Options.DryRun = cl.DryRun;
  result.What = TOptionsResult::Run;
  return result;
}
