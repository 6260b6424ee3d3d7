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
  bool LoadOff = false;       // the mode dovrixd arms with
  bool ChecksPassing = true;  // no check has stopped the restarts
  uint8_t WatchdogRelay = 0;  // the relay of the watchdog dovrixd keeps armed: left alone
  uint16_t Period = 0;        // the period dovrixd arms with
};

// Every state topic for a poll the board answered: availability is not among them. Relays and
// inputs "ON"/"OFF"; temperatures in degrees, "None" for a sensor without a reading; the watchdog
// as dovrixctl's JSON object with "checks_passing" added; the clock as ISO 8601 (none for a board
// without one).
std::vector<TMqttMessage> StateMessages(const std::string& base, const TPollSnapshot& poll,
                                        const TKeeperView& keeper);

// Home Assistant discovery, from one table of entities: per relay a switch and a pulse button (a
// relay dovrixd never switches, keptRelay's or one of a count without a relay-state command, is a
// binary sensor instead), a binary sensor per input, a sensor per temperature, a "Sync clock"
// button, binary sensors for the watchdog being armed, the checks failing (problem) and the board
// link (connectivity), the watchdog's count and the last error as diagnostic sensors; all of one
// device, with an origin block and default_entity_id. Entries for what the board does not have (up
// to the most any board has) come with an empty payload, which removes them. Topics are under
// prefix (Home Assistant's discovery prefix, "homeassistant").
std::vector<TMqttMessage> DiscoveryMessages(const std::string& prefix, const std::string& base,
                                            const std::string& id, const TBoardInfo& info,
                                            const std::string& version, uint8_t keptRelay);

// A command taken on a command topic: relay/N/set with ON, OFF, TOGGLE, PULSE or PULSE <ms>
// (1 to 600000), clock/set with SYNC; the payload's case and the whitespace around it do not
// matter.
struct TMqttCommand {
  enum TKind { Switch, Pulse, SyncClock } Kind = Switch;
  int Relay = 0;                         // Switch, Pulse
  TRelayAction Action = acSet;           // Switch: acSet, acClr or acInv
  std::chrono::milliseconds Hold{1500};  // Pulse
};

// The command a message on a topic under base stands for, or nothing with the reason, naming the
// topic (under the base) and quoting the payload.
std::optional<TMqttCommand> MqttCommand(const std::string& base, const std::string& topic,
                                        const std::string& payload, std::string& why);

// Why a board operation failed, for <base>/error after the topic ("the board did not answer").
// relay: the command's.
std::string OpFailureText(TOpStatus status, const TBoardInfo& info, const std::string& detail,
                          int relay);
