// The session's notes in English words.
#include "NoteWords.h"

#include <cstdio>

#include "LocalTime.h"

// std::to_string takes the uint8_t relay as an integer, so relay 2 comes out as the digit 2 and
// not as a control character.
std::string ArmingText(uint16_t period, uint8_t relay, bool loadOff) {
  return "period " + std::to_string(period) + " s, relay " + std::to_string(relay) + ", " +
         (loadOff ? "cuts the load" : "resets the computer");
}

std::string ReportedWatchdogText(const TWDT& w) {
  if (w.Timeout == 0) return "disarmed";
  return "armed with period " + std::to_string(w.Timeout) + " s, relay " + std::to_string(w.Relay);
}

std::string LineFaultText(const TSessionNote& n) {
  // A hang-up yields an empty string, so the caller must be ready to add nothing.
  if (n.Fault == TLineFault::HungUp) return {};
  std::string text = "no answer for " + std::to_string(n.Silence.count()) + " s";
  if (n.Fault == TLineFault::Errors) text += ", system error " + std::to_string(n.SystemError);
  return text;
}

std::string ReplyText(const TSessionNote& n) {
  switch (n.Answer) {
    case TReplyStatus::Malformed:
    case TReplyStatus::WrongLength:
      return "a malformed answer" + (n.Error.empty() ? std::string() : " (" + n.Error + ")");
    case TReplyStatus::Gone:
      return "the line went away";
    case TReplyStatus::Done:
    // Done has no wording of its own and ends in the same text as NoAnswer.
    case TReplyStatus::NoAnswer:
      break;
  }
  return "no answer";
}

std::string MayHaveActedText(const TSessionNote& n) {
  const std::string period = std::to_string(n.Period) + " s";
  // Zero Unfed selects the board's own report, which gives no time of action.
  if (n.Unfed.count() == 0)
    return "the board reports its watchdog's count run out (period " + period +
           "): it may have acted";
  // It acted, if at all, one period after the last restart that went out.
  const auto at = n.At - n.Unfed + std::chrono::seconds(n.Period);
  // With At 14:02:16.2, 15.2 s unfed and a period of 10 s, the last restart went out at 14:02:01
  // and the time shown is 14:02:11. The cast is there because to_time_t takes a time point in the
  // system clock's own duration.
  const std::tm local = LocalTime(std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(at)));
  char text[192];
  std::snprintf(text, sizeof text,
                "no restart went out for %.1f s, longer than the period of %s: the board may "
                "have acted at about %02d:%02d:%02d",
                n.Unfed.count() / 1000.0, period.c_str(), local.tm_hour, local.tm_min,
                local.tm_sec);
  return text;
}
