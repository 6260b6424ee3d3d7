// The board's command set: request bytes and the taking apart of answers.
#include "CommandSet.h"

#include <algorithm>

#include "Device.h"

// Turns wanted changes into request data bytes and answer bytes into states, and checks an
// answer's length against its command. PlanRelays only works out the new states and their frame;
// sending is left to the caller. Each answer layout is written once as a template and fed from the
// board object's queue or from a TAnswerReader. Both sources repeat their last byte once they run
// dry, so AnswerShapeError, then PadStates, belong before decoding.
std::optional<int> RelayFrameLength(int relaysCount) {
  if (relaysCount >= 1 && relaysCount <= 4) return 4;
  if (relaysCount == 6 || relaysCount == 8) return relaysCount;
  return std::nullopt;
}

// frameLength must not exceed MaxRelays, as states is indexed unchecked; RelayFrameLength's
// results keep to that.
std::vector<uint8_t> RelayStateBytes(const TRelayStates& states, int frameLength) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frameLength));
  for (int i = 0; i < frameLength; ++i) bytes[i] = states[i] ? 1 : 0;
  return bytes;
}

// The frame carries a state for unchosen relays too, taken from current, so an outdated current
// would switch relays nobody chose.
TRelayPlan PlanRelays(int relaysCount, const TRelayStates& current, TByteSet chosen,
                      TRelayAction action, uint16_t wdtTimeout, uint8_t wdtRelay) {
  TRelayPlan plan;
  plan.States = current;
  if (relaysCount == 0) return plan;  // Nothing
  // Must come before the watchdog's relay is taken out, or clearing all would put it back: with 4
  // relays and the watchdog armed on relay 2, relays 1, 3 and 4 remain.
  if (action == acClrAll)
    for (int i = 1; i <= relaysCount; ++i) chosen.set(i);
  // The watchdog's relay is never switched while the watchdog is armed.
  if (wdtTimeout != 0) chosen.reset(wdtRelay);
  if (chosen.none()) {
    plan.Outcome = TRelayPlan::NoneLeft;
    return plan;
  }
  // Looked up before any state is touched, so a NoFrame plan still holds the current states.
  const auto frame = RelayFrameLength(relaysCount);
  if (!frame) {
    plan.Outcome = TRelayPlan::NoFrame;
    return plan;
  }
  for (int i = 1; i <= relaysCount; ++i) {
    if (!chosen[i]) continue;
    bool& s = plan.States[i - 1];
    s = action == acSet ? true : action == acInv ? !s : false;
  }
  plan.Outcome = TRelayPlan::Send;
  // A board with 3 relays gets 4 bytes, the last being the fourth current state, unchanged.
  plan.Bytes = RelayStateBytes(plan.States, *frame);
  return plan;
}

// A period of 300 goes out as 1, 44 (1 × 256 + 44).
std::array<uint8_t, 3> WDTArmBytes(uint16_t period, uint8_t relay) {
  return {static_cast<uint8_t>(period >> 8), static_cast<uint8_t>(period & 0xFF), relay};
}

std::array<uint8_t, 6> ClockBytes(const TDateTimeParts& t) {
  return {static_cast<uint8_t>(t.Day),
          static_cast<uint8_t>(t.Month),
          static_cast<uint8_t>(((t.Year - 2000) % 256 + 256) % 256),
          static_cast<uint8_t>(t.Hour),
          static_cast<uint8_t>(t.Minute),
          static_cast<uint8_t>(t.Second)};
}

// The payload must keep to MaxChannelWrite: 509 bytes and the channel make 4 + 2 × 510 = 1024
// characters, exactly the transmit buffer.
std::vector<uint8_t> ChannelWriteBytes(uint8_t channel, std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes;
  bytes.reserve(payload.size() + 1);
  bytes.push_back(channel);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

namespace {

// The answers' layouts, over any source of bytes taken in order.
template <class TNext>
TRelayStates RelayStatesFrom(TNext next) {
  // Takes MaxRelays bytes whatever the board has; in a short answer left unpadded, the last byte
  // would stand for the missing relays.
  TRelayStates s{};
  for (bool& r : s) r = next() != 0;
  return s;
}

template <class TNext>
TInputStates InputStatesFrom(TNext next) {
  TInputStates s{};
  for (bool& r : s) r = next() != 0;
  return s;
}

template <class TNext>
TChannelAnswer ChannelAnswerFrom(TNext next) {
  TChannelAnswer a;
  const uint8_t count = next();
  // Still has to be taken, or it would be read as the rate code.
  next();  // not used
  a.RateCode = next();
  a.Bytes.resize(count);
  for (uint8_t& b : a.Bytes) b = next();
  return a;
}

}  // namespace

TRelayStates ReadRelayStates(TDovrix& board) {
  return RelayStatesFrom([&] { return board.ReadByte(); });
}

TInputStates ReadInputStates(TDovrix& board) {
  return InputStatesFrom([&] { return board.ReadByte(); });
}

TChannelAnswer ReadChannelAnswer(TDovrix& board) {
  return ChannelAnswerFrom([&] { return board.ReadByte(); });
}

TRelayStates ReadRelayStates(TAnswerReader& in) {
  return RelayStatesFrom([&] { return in.Byte(); });
}

TInputStates ReadInputStates(TAnswerReader& in) {
  return InputStatesFrom([&] { return in.Byte(); });
}

TChannelAnswer ReadChannelAnswer(TAnswerReader& in) {
  return ChannelAnswerFrom([&] { return in.Byte(); });
}

namespace {

// States for every one of count (when known and below the most) up to the most.
bool AtLeast(size_t n, uint8_t count, size_t most) {
  // An unknown count demands the full length; a count of 4 with most 8 accepts 4 to 8 bytes. The
  // minimum keeps a count above most from making every length fail.
  const size_t least = count == 0 ? most : std::min<size_t>(count, most);
  return n >= least && n <= most;
}

}  // namespace

// Call it after AnswerShapeError: padding first would make an empty answer look like eight relays
// off. For other commands most is 0, so their data stays as it is.
void PadStates(uint8_t cmd, std::vector<uint8_t>& data) {
  const size_t most = cmd == cmdGetRelays ? MaxRelays : cmd == cmdGetInputs ? MaxInputs : 0;
  if (data.size() < most) data.resize(most, 0);
}

std::string AnswerShapeError(uint8_t cmd, std::span<const uint8_t> data, uint8_t relays,
                             uint8_t inputs) {
  const size_t n = data.size();
  auto wrong = [&](const std::string& expected) {
    return "the answer to command " + std::to_string(cmd) + " carries " + std::to_string(n) +
           " data bytes, not " + expected;
  };
  switch (cmd) {
    case cmdGetRelays:
      return AtLeast(n, relays, MaxRelays) ? "" : wrong(std::to_string(MaxRelays));
    case cmdGetInputs:
      return AtLeast(n, inputs, MaxInputs) ? "" : wrong(std::to_string(MaxInputs));
    case cmdGetDateTime:
      return n == 6 ? "" : wrong("6");
    case cmdGetInfo:
      return DescriptionWhole(data) ? "" : wrong("a whole description");
    case cmdCOMRead:
    case cmdCOMReadClear:
      // The length test comes first because data[0] does not exist in an empty answer. A count of
      // 2 needs 5 bytes.
      return n >= 3 && n == 3 + size_t{data[0]} ? "" : wrong("3 and the count's worth");
    case cmdSetRelays:
    case cmdSetWDTPCReset:
    case cmdResetWDT:
    case cmdSetWDTLoadOff:
    case cmdSetDateTime:
    case cmdCOMWrite:
    case cmdCOMClear:
    case cmdCOMSetRate:
      return n == 0 ? "" : wrong("0");
    default:
      return "";
  }
}

std::string BytesToHex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High digit first, and a leading zero is kept: 10 gives "0A".
    s += digits[b >> 4];
    s += digits[b & 0x0F];
  }
  return s;
}
