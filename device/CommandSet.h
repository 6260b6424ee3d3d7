// The board's command set: every command code, the request bytes each one carries and the taking
// apart of their answers. The window, the command-line tool and the simulated board use this one
// place; nothing else spells command bytes.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DateTimeValue.h"
#include "Description.h"

class TDovrix;

enum TDeviceCommand : uint8_t {
  cmdSetRelays = 1,
  cmdGetInputs = 2,
  cmdGetInfo = 3,
  cmdGetRelays = 4,
  cmdSetWDTPCReset = 90,
  cmdResetWDT = 91,
  cmdSetWDTLoadOff = 92,
  cmdGetDateTime = 97,
  cmdSetDateTime = 98,
  cmdCOMRead = 152,
  cmdCOMWrite = 153,
  cmdCOMClear = 154,
  cmdCOMSetRate = 155,
  cmdCOMReadClear = 156,
};

constexpr int MaxRelays = 8;
constexpr int MaxInputs = 10;
constexpr int MaxTemps = 4;
// Channel rate codes 0 … 7.
constexpr std::array<uint32_t, 8> ChannelRates = {1200,  2400,  4800,  9600,
                                                  19200, 38400, 57600, 115200};
// At most this many bytes go out of a board channel in one write command: the request must fit
// the board object's 1024-byte transmit buffer.
constexpr int MaxChannelWrite = 509;

using TRelayStates = std::array<bool, MaxRelays>;  // relay 1 first
using TInputStates = std::array<bool, MaxInputs>;  // input 1 first

// Relay-state frame length for a relay count: 4 for 1 … 4 relays, 6, 8; nothing for 0, 5, 7 and
// more than 8 (such boards get no relay-state command).
std::optional<int> RelayFrameLength(int relaysCount);
// Data bytes of cmdSetRelays: one byte per relay of the frame, 1 = on.
std::vector<uint8_t> RelayStateBytes(const TRelayStates& states, int frameLength);

// Which relays an action changes and what frame goes out.
using TByteSet = std::bitset<256>;  // relay numbers are 1-based
enum TRelayAction { acSet = 0, acClr = 1, acClrAll = 2, acInv = 3 };

struct TRelayPlan {
  enum TOutcome {
    Nothing,   // no relays on the board: nothing to do, counts as success
    NoneLeft,  // only the watchdog's relay was chosen: nothing changes, a failure
    NoFrame,   // relay count without a relay-state frame: nothing changes, a failure
    Send,      // send Bytes; States is the wanted state of relays 1 … 8
  } Outcome = Nothing;
  TRelayStates States{};
  std::vector<uint8_t> Bytes;
};

// chosen: the relays to act on (already resolved by the caller from its selection; with
// acClrAll every relay is added). wdtTimeout, wdtRelay: the watchdog's figures; while the
// time-out is not 0 its relay is left out.
TRelayPlan PlanRelays(int relaysCount, const TRelayStates& current, TByteSet chosen,
                      TRelayAction action, uint16_t wdtTimeout, uint8_t wdtRelay);

// Watchdog arming data (commands 90 and 92): period high, period low, relay.
std::array<uint8_t, 3> WDTArmBytes(uint16_t period, uint8_t relay);

// Clock bytes: day, month, year − 2000 kept modulo 256, hour, minute, second; milliseconds dropped.
std::array<uint8_t, 6> ClockBytes(const TDateTimeParts& t);

// Channel commands: channel number first (1-based), then the payload.
std::vector<uint8_t> ChannelWriteBytes(uint8_t channel, std::span<const uint8_t> payload);

// Answers, taken off the board object's queue after a successful SendCmd.
TRelayStates ReadRelayStates(TDovrix& board);  // 8 bytes, non-zero = on
TInputStates ReadInputStates(TDovrix& board);  // 10 bytes, non-zero = active
struct TChannelAnswer {
  uint8_t RateCode = 0;
  std::vector<uint8_t> Bytes;
};
// Answer of cmdCOMRead / cmdCOMReadClear: count, one unused byte, rate code, count bytes.
TChannelAnswer ReadChannelAnswer(TDovrix& board);

// The same, from an answer's data bytes taken as a value.
TRelayStates ReadRelayStates(TAnswerReader& in);
TInputStates ReadInputStates(TAnswerReader& in);
TChannelAnswer ReadChannelAnswer(TAnswerReader& in);

// What is wrong with an accepted answer's data bytes for the command they answer, empty when
// nothing is: relay states are 8 bytes, inputs 10, the clock 6, a channel read its count's worth
// after three bytes, a description whole (DescriptionWhole), and the commands that answer no data
// answer none. Commands outside the board's set are not judged. An answer of the wrong shape is
// another request's, come late, or a spoilt one.
//
// relays, inputs: the counts the board reports (0: not known). A board that reports fewer than 8
// relays may answer with as many bytes as it has, up to 8, and inputs likewise up to 10; what it
// leaves out reads as off (PadStates).
std::string AnswerShapeError(uint8_t cmd, std::span<const uint8_t> data, uint8_t relays = 0,
                             uint8_t inputs = 0);
// A relay-state or input answer taken with fewer bytes than 8 or 10, filled up with off states.
void PadStates(uint8_t cmd, std::vector<uint8_t>& data);

// Bytes as the console shows them: two upper-case hex digits each, no separators.
std::string BytesToHex(std::span<const uint8_t> bytes);
