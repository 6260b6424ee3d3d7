// The simulated board's faults: the spoilt and paced forms of its answers.
#include "SimFaults.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "Frame.h"

namespace {

constexpr uint8_t WrongAnswerMarker = 0x34;
constexpr std::string_view DripStart = ":33";
constexpr char DripDigit = '0';

// An answer whose first data pair (or, without data, whose only pair) is not hexadecimal.
void SpoilFirstPair(std::string& text) {
  // ":" + marker pair, then the data pairs, then ";".
  if (text.size() > 4)
    text.replace(3, 2, "3G");
  else
    text.insert(3, "3G");
}

}  // namespace

void TSimFaults::SetGarble(std::set<uint8_t> cmds, TSimGarble how) {
  FGarbleCmds = std::move(cmds);
  FGarble = how;
}

void TSimFaults::SetLate(int every, std::chrono::milliseconds delay) {
  // A negative count becomes 0, which turns holding back off.
  FLateEvery = std::max(0, every);
  FLateDelay = delay;
  // With every = 5, the fifth answer made after this call is the first one held back.
  FAnswers = 0;
}

// The checks run in order of precedence: silence, stream, drip and hang-up decide the reply even
// for a request the model does not answer, then a missing or lost answer ends it, and only what is
// left is encoded, spoilt and timed.
TSimReply TSimFaults::Reply(uint8_t cmd, const std::optional<std::vector<uint8_t>>& answer,
                            TimePoint now) {
  TSimReply r;
  switch (FFault) {
    case TSimFault::Silence:
      r.Note = "(silent)";
      return r;
    case TSimFault::EndlessStream:
      r.Kind = TSimReply::TKind::Stream;
      r.Note = "<- endless stream";
      return r;
    case TSimFault::Drip:
      r.Kind = TSimReply::TKind::Drip;
      r.Note = "<- drip";
      return r;
    case TSimFault::HangUp:
      return r;
    default:
      break;
  }
  if (!answer) {
    r.Note = "(no answer)";
    return r;
  }
  const TSimGarble garble = FGarbleCmds.contains(cmd) ? FGarble : TSimGarble::None;
  if (garble == TSimGarble::Lost) {
    r.Note = "(answer lost)";
    return r;
  }
  // The fault for all answers and the garbling of chosen ones add up, so one answer can carry
  // both.
  const bool wrongMarker = FFault == TSimFault::WrongMarker || garble == TSimGarble::WrongMarker;
  r.Text = EncodeAnswer(*answer, wrongMarker ? WrongAnswerMarker : FrameAnswerMarker,
                        FFault == TSimFault::LowerCase);
  if (FFault == TSimFault::BadHex || garble == TSimGarble::BadHex) SpoilFirstPair(r.Text);
  // The noise goes in after SpoilFirstPair, which counts its positions from the leading ":".
  if (FFault == TSimFault::Noise) r.Text = "xx" + r.Text;
  r.Kind = TSimReply::TKind::Answer;
  r.Slow = FFault == TSimFault::SlowDrip;
  // Silent, lost and missing answers have returned above, so they do not advance the count; at
  // every = 0 the division is not reached.
  if (FLateEvery > 0 && ++FAnswers % static_cast<uint64_t>(FLateEvery) == 0) {
    r.NotBefore = now + FLateDelay;
    r.Note = "(late) ";
  }
  r.Note += "<- " + r.Text;
  return r;
}

char TSimFaults::DripChar(size_t n) {
  return n < DripStart.size() ? DripStart[n] : DripDigit;
}

// At least 1 ms, so a zero or negative setting still leaves a pause between characters.
std::chrono::milliseconds TSimFaults::DripInterval(int dripMs) {
  return std::chrono::milliseconds(std::max(1, dripMs));
}

std::string TSimFaults::StreamChars(bool first, size_t size) {
  std::string chars(size, DripDigit);
  // Both lengths are cut to size, so the result keeps exactly size characters: size 2 gives ":3",
  // size 5 gives ":3300".
  if (first) chars.replace(0, std::min(size, DripStart.size()), DripStart.substr(0, size));
  return chars;
}
