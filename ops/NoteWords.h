// The board session's notes in the words dovrixctl and dovrixd use in their output and logs
// (English): what the board reported of its watchdog, how a line was lost, how a request failed.
// The window words the same facts in its own language.
#pragma once

#include <cstdint>
#include <string>

#include "BoardSession.h"

// The watchdog as armed: "period 60 s, relay 2, resets the computer" (or "…, cuts the load").
std::string ArmingText(uint16_t period, uint8_t relay, bool loadOff);
// "disarmed", or "armed with period 60 s, relay 2".
std::string ReportedWatchdogText(const TWDT& w);
// How the line of a LineGone note was lost, or empty for a plain hang-up: "no answer for 3 s",
// "no answer for 3 s, system error 5".
std::string LineFaultText(const TSessionNote& n);
// How a request failed, for ArmFailed and RestartsFailing: "no answer", "a malformed answer (…)".
std::string ReplyText(const TSessionNote& n);
// A MayHaveActed note: "no restart went out for 15.2 s, longer than the period of 10 s: the board
// may have acted at about 14:02:11", or that the board reports its count run out.
std::string MayHaveActedText(const TSessionNote& n);
