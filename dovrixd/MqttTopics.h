// What dovrixd publishes about the board over MQTT and what it takes, as pure functions: the
// state topics under the board's base topic, Home Assistant's discovery entries, the command a
// message on a command topic stands for, and how a failed command is told. No I/O here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BoardOps.h"
#include "BoardSession.h"
#include "KeeperRecord.h"
#include "Options.h"

using TMqttMessage = std::pair<std::string, std::string>;  // topic, payload

// Text for a Home Assistant state: well-formed UTF-8 (a byte that is not shown as \xNN), at most
// `max` characters (255, Home Assistant's limit for a state), cut with "…" within them.
std::string StateText(const std::string& text, size_t max = 255);

// Usable as one topic level and in Home Assistant's ids: lower case Latin letters, digits, _ and
// -. Russian letters are written in Latin ("Насос" nasos, ж zh, х kh, ц ts, ч ch, ш sh, щ shch, ю
// yu, я ya, й and ы y, ё and э e; ъ and ь leave nothing), № is "no"; every run of other characters
// (spaces, punctuation, letters of other scripts) becomes one _, and none is left at either end.
// "Насос №1" gives "nasos_no1"; text with nothing usable gives "board".
std::string TopicSafe(const std::string& text);
// The board's id when none is given: its name, the host's name and where the board is, each made
// topic-safe, e.g. "dovrix-sim_pc1_com1", so that boards of one name on two hosts differ.
std::string DefaultBoardId(const std::string& boardName, const std::string& host,
                           const std::string& portName);

// What the keeper adds to the board's own watchdog figures.
struct TKeeperView {
  bool LoadOff = false;                 // the mode dovrixd arms with
  bool ChecksPassing = true;            // no check has stopped the restarts
  uint8_t WatchdogRelay = 0;            // the relay of the watchdog dovrixd keeps armed: left alone
  uint16_t Period = 0;                  // the period dovrixd arms with
  int Resets = 0;                       // resets by the board the keeper's record has counted
  std::optional<TCheckStop> LastReset;  // the stop after which the board last reset the computer
};

// Every state topic for a poll the board answered: availability is not among them. Relays and
// inputs "ON"/"OFF"; temperatures in degrees, "None" for a sensor without a reading; the watchdog
// as dovrixctl's JSON object with "checks_passing", "resets" and "last_reset" ({"check", "how",
// "output", "at"} or null) added; the clock as ISO 8601 with this computer's offset from UTC then
// (none for a board without one).
std::vector<TMqttMessage> StateMessages(const std::string& base, const TPollSnapshot& poll,
                                        const TKeeperView& keeper);

// The board's clock, which keeps this computer's local time, as ISO 8601 with the offset from UTC
// that this computer has at that time: "2026-12-16T04:40:43+03:00".
std::string ClockWithOffset(TDateTime t);

// An input's change between two polls as Home Assistant's event entity takes it, not retained:
// <base>/input/N/event {"event_type": "on"} (or "off"), one per input that changed.
std::vector<TMqttMessage> InputEvents(const std::string& base, const TInputStates& before,
                                      const TInputStates& now, int count);

// What discovery says of the board besides what the board reports itself.
struct TDiscoveryContext {
  std::string Prefix = "homeassistant";  // Home Assistant's discovery prefix
  std::string Base, Id, Version;
  // Follows the board's name in brackets in the device's name ("Dovrix-SIM (rack1)"), so that two
  // boards of one name are two devices of different names: the id given, or the host and the port
  // the default id is made of.
  std::string Qualifier;
  uint8_t KeptRelay = 0;  // the watchdog's relay dovrixd keeps: never switched
  TBoardNames Names;
  std::string ConfigurationUrl;  // the device's web page; empty: none
};

// The device's web page for Home Assistant's configuration_url: the HTTP server's address (the
// host's name for one that listens on every address), https with a certificate; none for a server
// that listens on loopback only, which a browser elsewhere cannot reach.
std::string ConfigurationUrl(const THttpSettings& http, const std::string& host);

// Home Assistant discovery, from one table of entities: per relay a switch and a pulse button (a
// relay dovrixd never switches, keptRelay's or one of a count without a relay-state command, is a
// binary sensor instead), an "All relays off" button and the pulse length (a number, config) for
// the pulse buttons; per input a binary sensor (its device class from the settings) and an event
// entity of its changes (on, off); a sensor per temperature, a "Sync clock" button (config), the
// board's clock (a timestamp sensor), binary sensors for the watchdog being armed (its period,
// relay, mode and the keeper's last reset as attributes), the checks failing (problem) and the
// board link (connectivity), the watchdog's count and the last error as diagnostic sensors; names
// from the settings where given; all of one device, with an origin block and default_entity_id.
// Entries for what the board does not have (up to the most any board has) come with an empty
// payload, which removes them. The board has no serial number to tell.
std::vector<TMqttMessage> DiscoveryMessages(const TDiscoveryContext& context,
                                            const TBoardInfo& info);

// The pulse length a PULSE without one holds, until the pulse length is set (pulse/set).
inline constexpr std::chrono::milliseconds DefaultPulse{1500};

// A command taken on a command topic: relay/N/set with ON, OFF, TOGGLE, PULSE or PULSE <ms>
// (1 to 600000), relay/all/set with OFF (all relays but the kept watchdog's), pulse/set with the
// pulse length in ms (1 to 600000; "1500.0" too, as a number entity may send it), clock/set with
// SYNC; the payload's case and the whitespace around it do not matter.
struct TMqttCommand {
  enum TKind { Switch, Pulse, PulseLength, SyncClock } Kind = Switch;
  int Relay = 0;                // Switch (0 with acClrAll: all off), Pulse
  TRelayAction Action = acSet;  // Switch: acSet, acClr, acInv or acClrAll
  // Pulse: its length (none: the pulse length set); PulseLength: the new pulse length.
  std::optional<std::chrono::milliseconds> Hold;
};

// A pulse length as <base>/pulse and pulse/set carry it: 1 to 600000 ms, a whole number, perhaps
// with a fraction of zeros.
std::optional<std::chrono::milliseconds> PulseLengthOf(const std::string& text);

// The command a message on a topic under base stands for, or nothing with the reason, naming the
// topic (under the base) and quoting the payload.
std::optional<TMqttCommand> MqttCommand(const std::string& base, const std::string& topic,
                                        const std::string& payload, std::string& why);

// Why a board operation failed, for <base>/error after the topic ("the board did not answer").
// relay: the command's.
std::string OpFailureText(TOpStatus status, const TBoardInfo& info, const std::string& detail,
                          int relay);
