// The captured board's answers by request, with its clock running on: see ReplayScript.h.
#include "ReplayScript.h"

#include <cstdio>

#include "CommandSet.h"
#include "Frame.h"

namespace {

constexpr size_t ClockSize = 6;
constexpr uint8_t ClockRecord = 2;

using namespace std::chrono;

// Where the clock's six bytes stand in an answer's data, if the answer carries them: all of an
// answer to 97, the clock record of a description (3). The description's records are walked as
// the window reads them: a clock takes 6 bytes, a watchdog 5, a channel count 1, any other
// record as many as its length byte says.
std::optional<size_t> ClockOffset(uint8_t cmd, const std::vector<uint8_t>& data) {
  if (cmd == cmdGetDateTime)
    return data.size() == ClockSize ? std::optional<size_t>(0) : std::nullopt;
  if (cmd != cmdGetInfo || data.size() < 3) return std::nullopt;
  size_t at = 3 + size_t{data[2]};
  while (at + 2 <= data.size()) {
    const uint8_t type = data[at];
    const size_t length = data[at + 1];
    at += 2;
    if (type == ClockRecord)
      return at + ClockSize <= data.size() ? std::optional(at) : std::nullopt;
    at += type == 5 ? 5 : type == 11 ? 1 : length;
  }
  return std::nullopt;
}

std::optional<sys_seconds> ClockValue(const uint8_t* c) {
  const year_month_day date{year(2000 + c[2]), month(c[1]), day(c[0])};
  if (!date.ok() || c[3] > 23 || c[4] > 59 || c[5] > 59) return std::nullopt;
  return sys_days(date) + hours(c[3]) + minutes(c[4]) + seconds(c[5]);
}

std::array<uint8_t, 6> ClockBytesOf(sys_seconds t) {
  const auto dayStart = floor<days>(t);
  const year_month_day date{dayStart};
  const hh_mm_ss<seconds> time{t - dayStart};
  return {
      static_cast<uint8_t>(unsigned(date.day())),    static_cast<uint8_t>(unsigned(date.month())),
      static_cast<uint8_t>(int(date.year()) - 2000), static_cast<uint8_t>(time.hours().count()),
      static_cast<uint8_t>(time.minutes().count()),  static_cast<uint8_t>(time.seconds().count())};
}

}  // namespace

TReplayScript::TReplayScript(const TCapture& capture) {
  for (const TCaptureExchange& e : capture.Exchanges) {
    const auto request = DecodeRequest(e.Request);
    if (!request) continue;  // the reader lets none such through
    FSequences[{request->Cmd, request->Data}].Answers.push_back(
        {e.Answer, e.Fault, milliseconds(e.Ms)});
    const TDecodedAnswer a = DecodeAnswer(e.Answer);
    if (e.Fault != TCaptureFault::None || a.Status != TAnswerStatus::Accepted) continue;
    const auto at = ClockOffset(request->Cmd, a.Data);
    if (!at) continue;
    if (request->Cmd == cmdGetInfo) FHasClock = true;
    if (!FClockBase) FClockBase = ClockValue(a.Data.data() + *at);
  }
}

std::optional<std::array<uint8_t, 6>> TReplayScript::ClockAt(milliseconds elapsed) const {
  if (!FClockBase) return std::nullopt;
  return ClockBytesOf(*FClockBase + floor<seconds>(elapsed));
}

std::string TReplayScript::WithClock(uint8_t cmd, const std::string& text,
                                     milliseconds elapsed) const {
  const TDecodedAnswer a = DecodeAnswer(text);
  if (a.Status != TAnswerStatus::Accepted) return text;
  const auto at = ClockOffset(cmd, a.Data);
  const auto clock = ClockAt(elapsed);
  // A clock captured as no valid date and time stays as it was: such a clock does not run.
  if (!at || !clock || !ClockValue(a.Data.data() + *at)) return text;
  // Data byte k stands after ":" and the marker's pair; the digits keep the case they came in.
  std::string out = text;
  const size_t first = out.find(':') + 3 + 2 * *at;
  for (size_t i = 0; i < ClockSize; ++i) {
    char digits[3];
    const bool lower = out[first + 2 * i] >= 'a' || out[first + 2 * i + 1] >= 'a';
    std::snprintf(digits, sizeof digits, lower ? "%02x" : "%02X", (*clock)[i]);
    out.replace(first + 2 * i, 2, digits);
  }
  return out;
}

TReplayScript::TReply TReplayScript::Answer(uint8_t cmd, const std::vector<uint8_t>& data,
                                            milliseconds elapsed) {
  const auto it = FSequences.find({cmd, data});
  if (it == FSequences.end()) {
    if (cmd == cmdGetDateTime && data.empty() && FHasClock)
      if (const auto clock = ClockAt(elapsed))
        return {EncodeAnswer(*clock), milliseconds(0), "the description's clock"};
    return {"", milliseconds(0), "never captured"};
  }
  TSequence& s = it->second;
  const TEntry* entry = nullptr;
  std::string why = "captured";
  if (s.Next < s.Answers.size()) {
    entry = &s.Answers[s.Next++];
  } else {
    why = "held";
    entry = &s.Answers.back();
    for (auto a = s.Answers.rbegin(); a != s.Answers.rend(); ++a)
      if (a->Fault == TCaptureFault::None) {
        entry = &*a;
        break;
      }
  }
  if (entry->Fault != TCaptureFault::None)
    why += ", " + std::string(CaptureFaultName(entry->Fault));
  return {WithClock(cmd, entry->Text, elapsed), entry->Took, why};
}
