// dovrixd's settings: the command line over an INI file (keys are the option names without the
// leading dashes; `check` may repeat). Parsing and checking give a value, never an exception, and
// touch no port.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BoardNames.h"

// How the board's watchdog is armed and fed.
struct TWatchdogSettings {
  uint16_t Period = 0;   // seconds, 1 … 1800
  uint8_t Relay = 0;     // 1 … 8
  bool LoadOff = false;  // --mode load: cut the load (command 92) instead of resetting (90)
  std::chrono::milliseconds Interval{300};  // between restarts; at most a third of the period
  bool operator==(const TWatchdogSettings&) const = default;
  // Whether the board has to be armed anew to go from this to other.
  bool ArmingDiffers(const TWatchdogSettings& other) const {
    return Period != other.Period || Relay != other.Relay || LoadOff != other.LoadOff;
  }
  // "period 30 s, relay 4, resets the computer": the arming, as the log tells it.
  std::string ArmingText() const;
};

// The health checks: shell commands run in turn, a round every Interval.
struct TCheckSettings {
  std::vector<std::string> Commands;
  std::chrono::seconds Timeout{5};
  std::chrono::seconds Interval{10};
  int Retries = 3;  // failures in a row of one check before the restarts stop
  bool operator==(const TCheckSettings&) const = default;
};

// The MQTT broker and how dovrixd names the board there.
struct TMqttSettings {
  std::string Url;  // as given; empty: no MQTT
  std::string Host;
  int Port = 1883;
  bool Tls = false;                 // mqtts://
  std::filesystem::path Ca;         // --mqtt-ca: the certificate authority for mqtts://; empty:
                                    // the system's store
  std::filesystem::path Cert, Key;  // --mqtt-cert, --mqtt-key: this client's certificate
  std::string ClientId;             // --mqtt-client-id; empty: one the library makes up
  std::string Base;                 // --mqtt-base; empty: dovrix/<id>
  std::string Id;                   // --id; empty: the board's name and the COM number
  std::string User, Password;       // mqtt-user, mqtt-password: from the config file only
  bool PasswordCredential = false;  // the password came from the systemd credential
  std::string DiscoveryPrefix = "homeassistant";  // --discovery-prefix
  bool Discovery = true;                          // --discovery off: no Home Assistant entries
  bool operator==(const TMqttSettings&) const = default;
};

// The HTTP server: the page, the API and the metrics (off when Port is 0).
struct THttpSettings {
  std::string Listen;   // as given; empty: no server
  std::string Address;  // an IPv4 or IPv6 address; a bare port gives 127.0.0.1
  int Port = 0;
  bool Loopback = true;  // Address is a loopback address: reads need no token
  std::string Token;     // http-token: from the config file or the systemd credential only
  bool TokenCredential = false;
  std::filesystem::path Cert, Key;  // http-cert, http-key (PEM): TLS when both are given
  bool operator==(const THttpSettings&) const = default;
};

struct TKeeperOptions {
  // Where the board is: a COM number through the port folder of ConfigDir, or a device path.
  int Port = 1;
  std::string Device;
  std::filesystem::path ConfigDir;
  TWatchdogSettings Watchdog;
  TCheckSettings Checks;
  bool StayArmedOnStop = false;
  // How long a stop waits for the board to confirm the disarming, restarting it meanwhile.
  std::chrono::seconds StopTimeout{60};
  TMqttSettings Mqtt;
  THttpSettings Http;
  TBoardNames Names;
  std::vector<int> Shares;           // --share M: COM numbers of lines offered to other programs
  std::filesystem::path ConfigFile;  // the file read (empty: none), read again on SIGHUP
  bool DryRun = false;  // --dry-run (command line only): read the board, run the checks, act not
  // --state-dir: where the keeper's record is kept; empty: the system's (StateFolder()).
  std::filesystem::path StateDir;
};

struct TOptionsResult {
  // LastReset: `--last-reset` prints the keeper's record (Options.StateDir, Json) and ends.
  enum TWhat { Run, Help, Version, Usage, LastReset } What = Usage;
  TKeeperOptions Options;  // for Run; for LastReset StateDir only
  bool Json = false;       // --json, for LastReset
  std::string Error;       // for Usage: what is wrong, naming the option or the file's line
};

// The config file read when the command line names none, if it exists.
inline constexpr const char* DefaultConfigFile = "/etc/dovrix/dovrixd.conf";

// args: the command line without the program name. defaultConfig: read when no --config is given
// and it exists.
TOptionsResult ParseOptions(const std::vector<std::string>& args,
                            const std::filesystem::path& defaultConfig = DefaultConfigFile);

// The settings in a line for the log: "period 60 s, relay 2, resets the computer; restarts every
// 300 ms; 1 check every 10 s".
std::string Describe(const TKeeperOptions& o);

// A path as UTF-8 text (on Linux its bytes as they are).
std::string PathText(const std::filesystem::path& p);

// What --help says that differs between the systems. The parts of lines of their own end each
// line with a newline; DryRunOff, ConfigFile and Reread are words within a line.
struct THelpParts {
  const char* Usage;       // the usage lines after the first
  const char* Service;     // sections before the board's
  const char* Board;       // the options that name the board
  const char* Checks;      // the health checks' heading, --check and --check-timeout
  const char* Network;     // sections after the health checks
  const char* DryRunOff;   // what --dry-run leaves off or where it runs, said in brackets
  const char* ConfigFile;  // --config's default
  const char* StateDir;    // --state-dir's default
  const char* Reread;      // after "the command line wins": how the file is read again
  const char* Notes;       // paragraphs before the exit codes
};

// The option list for --help: the sections both systems share, with the system's own parts.
std::string OptionsHelp(const THelpParts& system);
