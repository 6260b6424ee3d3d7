// dovrixctl watch: polls the board at a steady pace and writes one line per poll (text, CSV or
// JSON), each flushed as it is written, until the user stops it or the rows asked for are out. A
// board that stops answering makes rows that say so; nothing on the line ends the command.
#pragma once

#include <chrono>
#include <string>

#include "CtlCommands.h"

// Runs the watch through the board's operations until io's stop request or the command's row
// count; with io.Json the rows are JSON objects.
int RunWatch(TBoardOps& ops, const TWatchCmd& command, TCtlOutput& io);

// The local time as ISO 8601 with the local offset ("2026-12-16T15:20:01+01:00"), with
// milliseconds ("…:01.250+01:00") when asked.
std::string IsoLocalTime(std::chrono::system_clock::time_point at, bool millis);
