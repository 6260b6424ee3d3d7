// The board's command set: request bytes and the taking apart of answers.
#include "CommandSet.h"

#include "Device.h"

std::optional<int> RelayFrameLength(int relaysCount) {
  if (relaysCount >= 1 && relaysCount <= 4) return 4;
  if (relaysCount == 6 || relaysCount == 8) return relaysCount;
  return std::nullopt;
}

std::vector<uint8_t> RelayStateBytes(const TRelayStates& states, int frameLength) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frameLength));
  for (int i = 0; i < frameLength; ++i) bytes[i] = states[i] ? 1 : 0;
  return bytes;
}

TRelayPlan PlanRelays(int relaysCount, const TRelayStates& current, TByteSet chosen,
                      TRelayAction action, uint16_t wdtTimeout, uint8_t wdtRelay) {
  TRelayPlan plan;
  plan.States = current;
  if (relaysCount == 0) return plan;  // Nothing
  if (action == acClrAll)
    for (int i = 1; i <= relaysCount; ++i) chosen.set(i);
  // The watchdog's relay is never switched while the watchdog is armed.
  if (wdtTimeout != 0) chosen.reset(wdtRelay);
  if (chosen.none()) {
    plan.Outcome = TRelayPlan::NoneLeft;
    return plan;
  }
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
  plan.Bytes = RelayStateBytes(plan.States, *frame);
  return plan;
}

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

std::vector<uint8_t> ChannelWriteBytes(uint8_t channel, std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes;
  bytes.reserve(payload.size() + 1);
  bytes.push_back(channel);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

TRelayStates ReadRelayStates(TDovrix& board) {
  TRelayStates s{};
  for (bool& r : s) r = board.ReadByte() != 0;
  return s;
}

TInputStates ReadInputStates(TDovrix& board) {
  TInputStates s{};
  for (bool& r : s) r = board.ReadByte() != 0;
  return s;
}

TChannelAnswer ReadChannelAnswer(TDovrix& board) {
  TChannelAnswer a;
  const uint8_t count = board.ReadByte();
  board.ReadByte();  // not used
  a.RateCode = board.ReadByte();
  a.Bytes.resize(count);
  for (uint8_t& b : a.Bytes) b = board.ReadByte();
  return a;
}

TRelayStates ReadRelayStates(TAnswerReader& in) {
  TRelayStates s{};
  for (bool& r : s) r = in.Byte() != 0;
  return s;
}

TInputStates ReadInputStates(TAnswerReader& in) {
  TInputStates s{};
  for (bool& r : s) r = in.Byte() != 0;
  return s;
}

TChannelAnswer ReadChannelAnswer(TAnswerReader& in) {
  TChannelAnswer a;
  const uint8_t count = in.Byte();
  in.Byte();  // not used
  a.RateCode = in.Byte();
  a.Bytes.resize(count);
  for (uint8_t& b : a.Bytes) b = in.Byte();
  return a;
}

std::string BytesToHex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 0x0F];
  }
  return s;
}
